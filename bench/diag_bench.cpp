// SPDX-License-Identifier: MIT
// The cost of one diag_log call with a log file set, and of its pure steps.
#include "core/diag.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace velmarin;

static void BM_DiagLogToFile(benchmark::State& state)
{
    auto folder = std::filesystem::temp_directory_path() / ("velmarin-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    set_diag_log_path(folder / "dual-recording.log");
    // The echo to standard error is part of the call; send it nowhere.
    std::FILE* null = std::freopen("/dev/null", "w", stderr);
    std::string const message = "[vrc] ワールドに入ります: wrld_0123456789abcdef /home/player/.steam/steamapps";
    for (auto _ : state)
        diag_log(message);
    if (null)
        std::freopen("/dev/tty", "w", stderr);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DiagLogToFile);

static void BM_FoldAndRedact(benchmark::State& state)
{
    std::string const message = "[api] サーバーの失敗 503 Service Unavailable: /home/player/x\r\nsecond line";
    for (auto _ : state)
        benchmark::DoNotOptimize(fold_log_text(redact_user_paths(message)));
}
BENCHMARK(BM_FoldAndRedact);
