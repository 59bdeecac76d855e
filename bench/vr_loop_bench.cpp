// SPDX-License-Identifier: MIT
// One tick of the VR loop against the fake runtime library, as a player idles in VR: the
// headset worn, two hands tracked with their pointer, grip and trigger actions active and
// still, the small window shown, the spatial panel present, nothing changing in the engine;
// and the same with both lasers resting on the small window. Each tick is timed on its own;
// reported are the median and the 99th percentile in microseconds, and the engine lock
// takings per second. (The fake runtime formats and records a text line for each of its
// calls; a real runtime's calls cost what its IPC costs.)
#include "app/engine/engine_state.h"
#include "app/update/self_update.h"
#include "app/vr/pointing.h"
#include "app/vr/vr_loop.h"
#include "app/vr/vr_session.h"
#include "fakes/openvr/fake_openvr.h"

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

std::array<float, 12> pose_at(float x, float y, float z) { return { 1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z }; }

// The connection of an idle player, set up by the program's own set-up on the fake.
struct IdleVr {
    std::filesystem::path dir { std::filesystem::temp_directory_path() / "velmarin-bench-vr-loop" };
    fakes::FakeOpenVr fake;
    std::shared_ptr<Engine> engine;
    std::optional<VrConnection> connection;
    std::string error;

    IdleVr()
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Engine::Parts parts;
        parts.paths = EnginePaths::in(dir / "data");
        parts.self_update = std::make_shared<SelfUpdate>();
        engine = std::make_shared<Engine>(std::move(parts), EngineState(default_settings()));

        auto loaded = openvr::OpenVrRuntime::load(fakes::FakeOpenVr::library_dir() / "libopenvr_api.so");
        auto runtime = std::move(std::get<openvr::OpenVrRuntime>(loaded));
        if (runtime.init() != 0) {
            error = "the fake runtime does not start";
            return;
        }
        vr::VrSessionSystem system {
            .spatial = true,
            .executable = std::filesystem::path("/opt/velmarin/velmarin"),
            .capture_supported = [] { return false; },
            .create_gpu = [](std::optional<std::int32_t>) -> vr::VrGpuResult { return std::string("no device"); },
        };
        std::vector<std::filesystem::path> const dirs { VELMARIN_VR_RESOURCES };
        auto opened = vr::open_vr_session(std::move(runtime), dirs, dir / "vr", 4242, system);
        if (!std::holds_alternative<VrConnection>(opened)) {
            error = "the set-up failed";
            return;
        }
        connection.emplace(std::move(std::get<VrConnection>(opened)));
        connection->process_name = [](std::uint32_t pid, std::span<char> out) -> std::size_t {
            constexpr std::string_view name = "vrserver";
            if (pid != 4242 || out.size() < name.size())
                return 0;
            std::ranges::copy(name, out.begin());
            return name.size();
        };
        connection->opened_ms = engine->time->monotonic_ms();

        auto head = pose_at(0, 1.6F, 0);
        fake.set_device(0, true, head.data(), 1, 0);
        for (int hand = 0; hand < 2; ++hand) {
            char const* side = hand == 0 ? "left" : "right";
            auto controller = pose_at(hand == 0 ? -0.2F : 0.2F, 1.2F, -0.3F);
            fake.set_device(static_cast<std::uint32_t>(hand + 1), true, controller.data(), 1, hand + 1);
            auto pointer = pose_at(hand == 0 ? -0.2F : 0.2F, 1.25F, -0.4F);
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
