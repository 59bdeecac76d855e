// SPDX-License-Identifier: MIT
// One tick of the VR loop against the fake runtime library, as a player idles in VR: the
// headset worn, two hands tracked with their pointer, grip and trigger actions active and
// still, the small window shown, the spatial panel present, nothing changing in the engine.
// Each tick is timed on its own; reported are the median and the 99th percentile in
// microseconds, and the engine lock takings per second. (The fake runtime formats and
// records a text line for each of its calls; a real runtime's calls cost what its IPC costs.)
#include "app/vr/vr_loop.h"
#include "fake_vr_connection.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

using namespace velmarin;

static void BM_VrLoopTickIdleTwoHands(benchmark::State& state)
{
    fakes::FakeOpenVr fake;
    auto const dir = std::filesystem::temp_directory_path() / "velmarin-bench-vr-loop";
    auto opened = bench::open_fake_vr_connection(fake, dir);
    if (!opened.connection) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    auto& engine = opened.engine;
    auto& connection = *opened.connection;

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
    (void)openvr::call(connection.overlay_table, openvr::overlay::show_overlay, openvr::skipped, connection.popup);

    for (int i = 0; i < 100; ++i)
        (void)vr::vr_loop(connection, *engine, *engine->vr);
    auto const takings_before = connection.loop.engine_lock_takings;
    auto const started = std::chrono::steady_clock::now();
    std::vector<double> tick_us;
    tick_us.reserve(200'000);
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        auto const result = vr::vr_loop(connection, *engine, *engine->vr);
        auto const end = std::chrono::steady_clock::now();
        if (result.kind != VrTickKind::Continue) {
            state.SkipWithError("the tick did not continue");
            break;
        }
        tick_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // The fake keeps a line per call; emptied now and then as a long session's log would
        // not grow in the runtime.
        if (tick_us.size() % 1'000 == 0) {
            state.PauseTiming();
            fake.clear_calls();
            state.ResumeTiming();
        }
    }
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::ranges::sort(tick_us);
    if (!tick_us.empty()) {
        state.counters["median_us"] = tick_us[tick_us.size() / 2];
        state.counters["p99_us"] = tick_us[tick_us.size() * 99 / 100];
        state.counters["max_us"] = tick_us.back();
    }
    state.counters["engine_locks_per_s"] = static_cast<double>(connection.loop.engine_lock_takings - takings_before) / seconds;
    connection.runtime.shutdown();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VrLoopTickIdleTwoHands)->Iterations(100'000)->Unit(benchmark::kMicrosecond);
