// SPDX-License-Identifier: MIT
// The video work of a recording and of a small version, each measured side by side with
// the ffmpeg command line doing the same work on the same input in the same run. The
// counters give both times, the ffmpeg start-up alone, and ours / ffmpeg ("ratio", and
// "ratio_net" against ffmpeg without its start-up).
#include "core/encoder/nv12.h"
#include "core/small_video/h264_writer.h"
#include "core/small_video/small_maker.h"
#include "core/thread.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace velmarin;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t width = 1280;
constexpr std::uint32_t height = 720;
constexpr std::uint32_t frame_count = 90;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::filesystem::path work_dir_path()
{
    return std::filesystem::temp_directory_path() / ("velmarin-video-bench-" + std::to_string(::getpid()));
}

std::filesystem::path work_dir()
{
    auto path = work_dir_path();
    std::filesystem::create_directories(path);
    return path;
}

std::vector<std::uint8_t> nv12_frame(std::uint32_t index)
{
    std::vector<std::uint8_t> out(std::size_t(width) * height * 3 / 2);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            out[std::size_t(y) * width + x] = static_cast<std::uint8_t>(16 + ((x / 3 + y / 2 + index * 5) % 200));
    for (std::size_t i = std::size_t(width) * height; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(96 + (i / 7 + index) % 64);
    return out;
}

std::vector<std::vector<std::uint8_t>> const& nv12_frames()
{
    static auto const frames = [] {
        std::vector<std::vector<std::uint8_t>> out;
        for (std::uint32_t i = 0; i < frame_count; ++i)
            out.push_back(nv12_frame(i));
        return out;
    }();
    return frames;
}

std::filesystem::path raw_input(std::string const& name, std::vector<std::uint8_t> const& bytes_of_all)
{
    auto path = work_dir() / name;
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<char const*>(bytes_of_all.data()), static_cast<std::streamsize>(bytes_of_all.size()));
    }
    return path;
}

std::filesystem::path raw_nv12_input()
{
    std::vector<std::uint8_t> all;
    for (auto const& frame : nv12_frames())
        all.insert(all.end(), frame.begin(), frame.end());
    return raw_input("frames.nv12", all);
}

double run_cli(std::string const& command)
{
    auto start = Clock::now();
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    double elapsed = ms_since(start);
    if (status != 0)
        std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
    return elapsed;
}

double cli_startup_ms()
{
    static double const startup = [] {
        double best = 1e9;
        for (int i = 0; i < 3; ++i)
            best = std::min(best, run_cli("ffmpeg -hide_banner -v error -f lavfi -i nullsrc=s=16x16 -frames:v 1 -f null -"));
        return best;
    }();
    return startup;
}

void restrict_to_cores(int cores)
{
    if (cores <= 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cores; ++i)
        CPU_SET(i, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void allow_all_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i)
        CPU_SET(static_cast<int>(i), &set);
    sched_setaffinity(0, sizeof set, &set);
}

void report(benchmark::State& state, double ours_total, double cli_total, std::int64_t iterations)
{
    double const ours = ours_total / double(iterations);
    double const cli = cli_total / double(iterations);
    double const startup = cli_startup_ms();
    state.counters["ours_ms"] = ours;
    state.counters["ffmpeg_ms"] = cli;
    state.counters["ffmpeg_startup_ms"] = startup;
    state.counters["ratio"] = ours / cli;
    state.counters["ratio_net"] = ours / std::max(cli - startup, 1.0);
}

// 90 frames of 1280×720 through the writer thread at 3 Mbit/s, as a recording feeds it.
void BM_EncodeClip(benchmark::State& state)
{
    int const cores = static_cast<int>(state.range(0));
    auto const& frames = nv12_frames();
    auto const raw = raw_nv12_input();
    cli_startup_ms();
    restrict_to_cores(cores);
    double ours_total = 0;
    double cli_total = 0;
    for (auto _ : state) {
        auto const out = work_dir() / "ours.mp4";
        auto start = Clock::now();
        auto [frame_tx, frame_rx] = make_channel<CpuFrame>(24);
        auto [result_tx, result_rx] = make_channel<CpuWriteResult>();
        auto rx = std::make_shared<ChannelReceiver<CpuFrame>>(std::move(frame_rx));
        auto tx = std::make_shared<ChannelSender<CpuWriteResult>>(std::move(result_tx));
        H264WriterSettings settings { out, width, height, 30, 1, 3'000'000 };
        auto thread = spawn_thread("velmarin-cpu-encoder", [settings, rx, tx] { cpu_writer_main(settings, std::move(*rx), std::move(*tx)); });
        for (std::uint32_t i = 0; i < frame_count; ++i)
            (void)frame_tx.send(CpuFrame { frames[i], std::int64_t(i) * 333'333 });
        frame_tx.close();
        auto result = result_rx.receive();
        thread.join();
        double const ours = ms_since(start);
        if (!result || !*result)
            state.SkipWithError("the writer failed");
        double const cli = run_cli("ffmpeg -hide_banner -v error -y -f rawvideo -pix_fmt nv12 -s 1280x720 -r 30 -i '"
            + raw.string() + "' -c:v libx264 -preset veryfast -profile:v main -b:v 3000k -f mp4 '"
            + (work_dir() / "cli.mp4").string() + "'");
        ours_total += ours;
        cli_total += cli;
        state.SetIterationTime(ours / 1000.0);
    }
    allow_all_cores();
    report(state, ours_total, cli_total, state.iterations());
    state.counters["realtime_x"] = 3000.0 / (ours_total / double(state.iterations()));
}
BENCHMARK(BM_EncodeClip)->Arg(0)->Arg(2)->ArgName("cores")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The small version of a 3-second 1280×720 clip.
void BM_SmallVersion(benchmark::State& state)
{
    auto const source = work_dir() / "source.mp4";
    {
        auto writer = open_h264_writer(source, width, height, 30, 1, 3'000'000);
        if (!writer) {
            state.SkipWithError("no source");
            return;
        }
        auto const& frames = nv12_frames();
        for (std::uint32_t i = 0; i < frame_count; ++i)
            (void)write_nv12_sample(*writer, frames[i], std::int64_t(i) * 333'333, 333'333);
        (void)finalize_h264_writer(*writer);
    }
    cli_startup_ms();
    double ours_total = 0;
    double cli_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto stats = make_small_video(source, work_dir() / "ours-small.mp4");
        double const ours = ms_since(start);
        if (!stats)
            state.SkipWithError(stats.error().full_text().c_str());
        double const cli = run_cli("ffmpeg -hide_banner -v error -y -i '" + source.string()
            + "' -vf scale=480:270:flags=area -frames:v 600 -c:v libx264 -preset veryfast -profile:v main -b:v 450k "
              "-movflags +faststart '"
            + (work_dir() / "cli-small.mp4").string() + "'");
        ours_total += ours;
        cli_total += cli;
        state.SetIterationTime(ours / 1000.0);
    }
    report(state, ours_total, cli_total, state.iterations());
}
BENCHMARK(BM_SmallVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One 1280×720 BGRA frame to NV12; the ffmpeg side converts 90 frames and is divided.
void BM_BgraToNv12(benchmark::State& state)
{
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = static_cast<std::uint8_t>(i * 31 / 7);
    std::vector<std::uint8_t> nv12(std::size_t(width) * height * 3 / 2);
    for (auto _ : state) {
        bgra_to_nv12_into(bgra, width, height, RowOrder::BottomUp, nv12);
        benchmark::DoNotOptimize(nv12.data());
    }
    std::vector<std::uint8_t> all;
    for (std::uint32_t i = 0; i < frame_count; ++i)
        all.insert(all.end(), bgra.begin(), bgra.end());
    auto const raw = raw_input("frames.bgra", all);
    double const cli = run_cli("ffmpeg -hide_banner -v error -y -f rawvideo -pix_fmt bgra -s 1280x720 -i '" + raw.string()
        + "' -vf vflip -pix_fmt nv12 -f rawvideo '" + (work_dir() / "cli.nv12").string() + "'");
    state.counters["ffmpeg_ms_per_frame"] = (cli - cli_startup_ms()) / frame_count;
}
BENCHMARK(BM_BgraToNv12)->Unit(benchmark::kMillisecond);

// Removes the work folder when the program ends.
struct Cleanup {
    ~Cleanup()
    {
        std::error_code error;
        std::filesystem::remove_all(work_dir_path(), error);
    }
} const cleanup;

}
