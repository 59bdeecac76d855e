// SPDX-License-Identifier: MIT
// A VR loop tick whose laser hover change makes the small window draw its picture again, on
// the loop's own thread: a capture prompt is open on the small window, and from one tick to
// the next the lasers come over its live button or leave it, so that every timed tick
// follows the lasers, compares the content, draws the 1024 x 560 card and hands it to the
// runtime. Against the fake runtime library without a GPU device (SetOverlayRaw). Reported
// are the median and the 99th percentile of the tick in microseconds.
#include "app/vr/thread/vr_loop.h"
#include "fake_vr_connection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>

using namespace velmarin;

static void BM_VrLoopTickRedrawsTheSmallWindowOnAHoverChange(benchmark::State& state)
{
    auto const dir = std::filesystem::temp_directory_path() / "velmarin-bench-small-window";
    fakes::FakeOpenVr fake;
    auto opened = bench::open_fake_vr_connection(fake, dir);
    if (!opened.connection) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    auto& engine = opened.engine;
    auto& connection = *opened.connection;
    lock_state(*engine)->session.vrchat_running = true;
    // No wrist card: the capture notice goes to the small window.
    connection.wrist.reset();
    // Both hands pointing ahead, triggers and grips resting.
    for (int hand = 0; hand < 2; ++hand) {
        std::string const side = hand == 0 ? "left" : "right";
        auto const pointer = bench::pose_at(hand == 0 ? -0.2F : 0.2F, 1.25F, -0.4F);
        fake.set_action("/actions/velmarin/in/pointer_" + side, true, false, 0, 0, pointer.data());
        fake.set_action("/actions/velmarin/in/trigger_" + side + "_value", true, false, 0.05F, 0, nullptr);
        fake.set_action("/actions/velmarin/in/trigger_" + side, true, false, 0, 0, nullptr);
        fake.set_action("/actions/velmarin/in/grab_" + side + "_value", true, false, 0.0F, 0, nullptr);
        fake.set_action("/actions/velmarin/in/grab_" + side, true, false, 0, 0, nullptr);
    }

    auto const open_prompt = [&] { engine->vr->main.lock()->notice_queue.push_back({ "いまの瞬間", "いまのワールドを 3 秒撮りましょう" }); };
    open_prompt();
    for (int i = 0; i < 20; ++i)
        (void)vr::vr_loop(connection, *engine, *engine->vr);
    auto const& zones = connection.small_window.zones;
    auto const live = std::ranges::find_if(zones, [](vr::HitZone const& zone) { return zone.enabled == 1; });
    if (!connection.small_window.shown || live == zones.end()) {
        state.SkipWithError("the small window did not show its prompt");
        return;
    }
    auto const button = *live;
    std::string const popup_key(vr::popup_key);

    std::vector<double> tick_us;
    tick_us.reserve(20'000);
    bool over = false;
    for (auto _ : state) {
        // The prompt closes after a minute on the small window: a slow run opens it again.
        if (!connection.popup_model.prompt) {
            state.PauseTiming();
            open_prompt();
            (void)vr::vr_loop(connection, *engine, *engine->vr);
            state.ResumeTiming();
        }
        over = !over;
        // The runtime reports the lasers on the button's centre, or off the small window.
        auto const x = static_cast<float>(button.x) + static_cast<float>(button.w) / 2;
        auto const y = static_cast<float>(button.y) + static_cast<float>(button.h) / 2;
        fake.set_overlay_hit(popup_key, over, x / 1024.0F, 0.5F + (280.0F - y) / 1024.0F, 0.8F);
        auto const start = std::chrono::steady_clock::now();
        auto const result = vr::vr_loop(connection, *engine, *engine->vr);
        auto const end = std::chrono::steady_clock::now();
        // A tick in which the prompt ran out draws nothing: not counted.
        if (result.kind == VrTickKind::Continue && !connection.popup_model.prompt)
            continue;
        if (result.kind != VrTickKind::Continue || !connection.small_window.drawn
            || connection.small_window.drawn->pressed_style.value != (over ? button.action.value : vr::PanelAction::none().value)) {
            state.SkipWithError("the tick did not redraw the small window");
            break;
        }
        tick_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::ranges::sort(tick_us);
    if (!tick_us.empty()) {
        state.counters["median_us"] = tick_us[tick_us.size() / 2];
        state.counters["p99_us"] = tick_us[tick_us.size() * 99 / 100];
        state.counters["max_us"] = tick_us.back();
    }
    connection.runtime.shutdown();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VrLoopTickRedrawsTheSmallWindowOnAHoverChange)->Iterations(5'000)->Unit(benchmark::kMicrosecond);
