// SPDX-License-Identifier: MIT
// One tick of the VR loop against the fake runtime library, as a player idles in VR: the
// headset worn, two hands tracked with their pointer, grip and trigger actions active and
// still, the small window shown, the spatial panel present, nothing changing in the engine;
// and the same with both lasers resting on the small window. Each tick is timed on its own;
// reported are the median and the 99th percentile in microseconds, and the engine lock
// takings per second. (The fake runtime formats a text line for each of its calls and
// keeps none; a real runtime's calls cost what its IPC costs.)
#include "app/engine/engine_state.h"
#include "app/update/self_update.h"
#include "app/vr/pointing/pointing.h"
#include "app/vr/thread/vr_loop.h"
#include "fake_vr_connection.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velmarin;

namespace {

// The connection of an idle player, set up by the program's own set-up on the fake.
struct IdleVr {
    std::filesystem::path dir { std::filesystem::temp_directory_path() / "velmarin-bench-vr-loop" };
    fakes::FakeOpenVr fake;
    std::shared_ptr<Engine> engine;
    std::optional<VrConnection> connection;
    std::string error;

    IdleVr()
    {
        auto opened = bench::open_fake_vr_connection(fake, dir);
        engine = std::move(opened.engine);
        connection = std::move(opened.connection);
        error = std::move(opened.error);
        if (!connection)
            return;
        for (int hand = 0; hand < 2; ++hand) {
            char const* side = hand == 0 ? "left" : "right";
            auto pointer = bench::pose_at(hand == 0 ? -0.2F : 0.2F, 1.25F, -0.4F);
            fake.set_action(fmt::format("/actions/velmarin/in/pointer_{}", side), true, false, 0, 0, pointer.data());
            fake.set_action(fmt::format("/actions/velmarin/in/trigger_{}_value", side), true, false, 0.05F, 0, nullptr);
            fake.set_action(fmt::format("/actions/velmarin/in/trigger_{}", side), true, false, 0, 0, nullptr);
            fake.set_action(fmt::format("/actions/velmarin/in/grab_{}_value", side), true, false, 0.0F, 0, nullptr);
            fake.set_action(fmt::format("/actions/velmarin/in/grab_{}", side), true, false, 0, 0, nullptr);
        }
        fake.set_compositor_stats(77, 100);
        (void)openvr::call(connection->overlay_table, openvr::overlay::show_overlay, openvr::skipped, connection->popup);
    }

    ~IdleVr()
    {
        if (connection)
            connection->runtime.shutdown();
        std::filesystem::remove_all(dir);
    }

    /// The fake's key of the overlay `handle`.
    std::string key_of(std::uint64_t handle)
    {
        for (auto const& key : fake.overlay_keys()) {
            if (fake.overlay_handle(key) == handle)
                return key;
        }
        return {};
    }

    /// Ticks the loop once per iteration and reports the ticks' figures.
    void time_ticks(benchmark::State& state)
    {
        auto& c = *connection;
        for (int i = 0; i < 100; ++i)
            (void)vr::vr_loop(c, *engine, *engine->vr);
        auto const takings_before = c.loop.engine_lock_takings;
        auto const started = std::chrono::steady_clock::now();
        std::vector<double> tick_us;
        tick_us.reserve(200'000);
        for (auto _ : state) {
            auto const start = std::chrono::steady_clock::now();
            auto const result = vr::vr_loop(c, *engine, *engine->vr);
            auto const end = std::chrono::steady_clock::now();
            if (result.kind != VrTickKind::Continue) {
                state.SkipWithError("the tick did not continue");
                break;
            }
            tick_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::ranges::sort(tick_us);
        if (!tick_us.empty()) {
            state.counters["median_us"] = tick_us[tick_us.size() / 2];
            state.counters["p99_us"] = tick_us[tick_us.size() * 99 / 100];
            state.counters["max_us"] = tick_us.back();
        }
        state.counters["engine_locks_per_s"] = static_cast<double>(c.loop.engine_lock_takings - takings_before) / seconds;
    }
};

}

static void BM_VrLoopTickIdleTwoHands(benchmark::State& state)
{
    IdleVr vr;
    if (!vr.error.empty()) {
        state.SkipWithError(vr.error.c_str());
        return;
    }
    vr.time_ticks(state);
}
BENCHMARK(BM_VrLoopTickIdleTwoHands)->Iterations(100'000)->Unit(benchmark::kMicrosecond);

// Both lasers rest on a button of the small window: every tick tests the targets, keeps the
// hits and the hover, and places both laser beams; nothing is drawn or sized again.
static void BM_VrLoopTickLasersOnTheSmallWindow(benchmark::State& state)
{
    IdleVr vr;
    if (!vr.error.empty()) {
        state.SkipWithError(vr.error.c_str());
        return;
    }
    auto& c = *vr.connection;
    // A capture prompt on the small window (no wrist card, VRChat running): the loop shows
    // and draws it; the warm-up ticks draw it once more with the lasers' button.
    c.wrist.reset();
    lock_state(*vr.engine)->session.vrchat_running = true;
    vr.engine->vr->main.lock()->notice_queue.push_back({ "いまの瞬間", "撮りましょう" });
    vr.fake.set_overlay_hit(vr.key_of(c.popup), true, 0.7F, 0.5F, 0.8F);
    vr.time_ticks(state);
    if (!c.pointing.hits[0].hit || !c.pointing.hits[1].hit || !c.pointing.lasers[0].shown || !c.pointing.lasers[1].shown)
        state.SkipWithError("the lasers are not on the small window");
}
BENCHMARK(BM_VrLoopTickLasersOnTheSmallWindow)->Iterations(100'000)->Unit(benchmark::kMicrosecond);
