// SPDX-License-Identifier: MIT
// The cost of the VRChat watch while VRChat idles: one pass over a log that did not
// grow, and the five-second process check that every fifth pass adds.
#include "app/engine/log_watch.h"
#include "app/update/self_update.h"
#include "core/diag.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <stop_token>
#include <unistd.h>

using namespace velmarin;

namespace {

// Jobs the watch starts (nearby presence, probes) are dropped: the figure is the watch's own.
class DroppedTasks final : public Tasks {
public:
    void spawn(std::string, std::function<void()>) override { }
    // Nothing ever runs, so the end of the service is already reached.
    std::stop_token close() override
    {
        std::stop_source done;
        done.request_stop();
        return done.get_token();
    }
};

// A 4 MiB log of ordinary lines in a folder of its own.
std::filesystem::path make_log_folder()
{
    auto folder = std::filesystem::temp_directory_path() / ("velmarin-watch-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "output_log_2026-12-16_03-30-00.txt", std::ios::binary);
    std::string const line = "2026.12.16 03:30:00 Log        -  [Behaviour] Something ordinary happened in the world\n\n";
    for (std::size_t written = 0; written < (4u << 20); written += line.size())
        out << line;
    return folder;
}

void run_passes(benchmark::State& state, bool with_process_check)
{
    auto folder = make_log_folder();
    auto time = std::make_shared<ManualTimeSource>();
    Engine::Parts parts;
    parts.paths = EnginePaths::in(folder / "data");
    parts.time = time;
    parts.tasks = std::make_shared<DroppedTasks>();
    Settings settings = default_settings();
    settings.log_dir = folder.string();
    parts.self_update = std::make_shared<SelfUpdate>();
    auto engine = std::make_shared<Engine>(std::move(parts), EngineState(std::move(settings)));
    LogWatchSystem system;
    if (!with_process_check)
        system.processes = []() -> Result<std::vector<platform::ProcessInfo>> { return std::vector<platform::ProcessInfo> {}; };
    LogWatch watch(engine, system);
    if (!watch.start())
        state.SkipWithError("no log folder");
    (void)watch.pass(); // the catch-up pass
    for (auto _ : state) {
        // One second per pass, as the watch runs while VRChat idles: every fifth pass
        // also looks at the process list.
        time->advance(1000);
        benchmark::DoNotOptimize(watch.pass());
    }
    std::filesystem::remove_all(folder);
}

}

static void BM_WatchPassUnchangedLog(benchmark::State& state) { run_passes(state, false); }
BENCHMARK(BM_WatchPassUnchangedLog);

static void BM_WatchPassWithProcessCheck(benchmark::State& state) { run_passes(state, true); }
BENCHMARK(BM_WatchPassWithProcessCheck);

static void BM_ProcessList(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::list_processes());
}
BENCHMARK(BM_ProcessList);
