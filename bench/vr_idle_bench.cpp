// SPDX-License-Identifier: MIT
// The thread "vr" while SteamVR is absent, as on most players' machines all day: the real
// thread body with the machine's processes (a "vrserver" found left out, so that a
// stand-in of a test running beside it does not count) for 60 s of the machine's clock. Reported:
// the process-list looks per 3 s and the thread's processor time as a share of one core:
// all of it, and after its first pass (all, and that of the looks alone).
#include "app/update/self_update.h"
#include "app/vr/thread/vr_thread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <thread>

using namespace velmarin;

namespace {

constexpr auto run_time = std::chrono::seconds(60);

std::int64_t thread_cpu_ns()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}

static void BM_VrThreadIdleWithoutSteamVr(benchmark::State& state)
{
    for (auto _ : state) {
        Engine::Parts parts;
        parts.paths = EnginePaths::in("/nonexistent/velmarin-bench");
        parts.self_update = std::make_shared<SelfUpdate>();
        auto engine = std::make_shared<Engine>(std::move(parts), EngineState(default_settings()));
        engine->vr->vr_enabled.store(true);
        std::atomic<int> looks { 0 };
        std::atomic<std::int64_t> cpu_ns { 0 };
        std::atomic<std::int64_t> look_ns { 0 };
        // After the first look: the thread's start (the loader resolving its first calls,
        // the first page faults) is behind it.
        std::atomic<std::int64_t> steady_cpu_start_ns { 0 };
        std::chrono::steady_clock::time_point steady_start;
        auto system = real_vr_thread_system();
        system.processes = [&]() -> Result<std::vector<platform::ProcessInfo>> {
            auto const start = thread_cpu_ns();
            auto found = platform::list_processes_named(steamvr_process_names);
            if (found)
                std::erase_if(*found, [](auto const& p) { return p.name == "vrserver"; });
            auto const end = thread_cpu_ns();
            if (++looks == 1) {
                steady_cpu_start_ns = end;
                steady_start = std::chrono::steady_clock::now();
            } else {
                look_ns += end - start;
            }
            return found;
        };
        std::stop_source stop;
        std::thread body([&] {
            auto const start = thread_cpu_ns();
            vr_thread_main(VrThreadArgs { { "/nonexistent/velmarin-bench/openvr" }, "/nonexistent/velmarin-bench/vr" }, engine,
                stop.get_token(), system);
            auto const end = thread_cpu_ns();
            cpu_ns = end - start;
            steady_cpu_start_ns = end - steady_cpu_start_ns;
        });
        std::this_thread::sleep_for(run_time);
        stop.request_stop();
        body.join();
        auto const seconds = std::chrono::duration<double>(run_time).count();
        state.counters["looks_per_3s"] = looks.load() * 3.0 / seconds;
        state.counters["cpu_percent_of_core"] = static_cast<double>(cpu_ns.load()) / (seconds * 1e9) * 100.0;
        auto const steady_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - steady_start).count();
        state.counters["steady_cpu_percent_of_core"] = static_cast<double>(steady_cpu_start_ns.load()) / (steady_seconds * 1e9) * 100.0;
        state.counters["steady_looks_cpu_percent_of_core"] = static_cast<double>(look_ns.load()) / (steady_seconds * 1e9) * 100.0;
    }
}
BENCHMARK(BM_VrThreadIdleWithoutSteamVr)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One look of the not-connected pass: the named processes out of the whole list.
static void BM_SteamVrLook(benchmark::State& state)
{
    ProcessLister const lister = [] { return platform::list_processes_named(steamvr_process_names); };
    for (auto _ : state)
        benchmark::DoNotOptimize(steamvr_running(lister));
}
BENCHMARK(BM_SteamVrLook)->Unit(benchmark::kMillisecond);

// The same look through the whole process list, for comparison.
static void BM_SteamVrLookWholeList(benchmark::State& state)
{
    ProcessLister const lister = [] { return platform::list_processes(); };
    for (auto _ : state)
        benchmark::DoNotOptimize(steamvr_running(lister));
}
BENCHMARK(BM_SteamVrLookWholeList)->Unit(benchmark::kMillisecond);
