// SPDX-License-Identifier: MIT
// The media of the VR pictures: a clip decoded through the four decoder threads, set
// against the ffmpeg command line doing the same work on the same file in the same run,
// and the look-ups of the media caches.
//
// The clip is made by the ffmpeg command line from its own test source (4 s of 1280×720
// at 30 frames a second, H.264). Each round, our side hands the bytes held in memory to a
// fresh set of decoder threads and waits for the decoded clip of 120 frames at 640×360;
// the command line decodes the same file and scales it to raw RGBA frames of 640×360 with
// the same filter (bilinear). Its start-up and set-up, timed on a clip of one such frame
// in the same rounds, is left out of "ratio_net" (goal: below 1.0).
#include "app/vr/feed/media_cache.h"
#include "app/vr/feed/video_shared.h"
#include "platform/fs.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace velmarin;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 7;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::filesystem::path work_dir()
{
    auto path = std::filesystem::temp_directory_path() / ("velmarin-media-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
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

// A clip of `seconds` of the command line's test source at 1280×720 and 30 a second.
bool make_clip(std::filesystem::path const& path, double seconds)
{
    run_cli("ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t " + std::to_string(seconds)
        + " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + path.string() + "'");
    return std::filesystem::exists(path);
}

// One clip through a fresh set of decoder threads: from the wanted list to the decoded
// clip in the videos cache. Gives the frames decoded (0 on failure).
std::uint32_t decode_through_threads(std::string const& bytes)
{
    auto shared = std::make_shared<vr::VideoShared>([&bytes](std::string const&) -> Result<std::string> { return bytes; });
    vr::VideoHandle handle = vr::start_video_decoders(shared);
    vr::replace_wanted(*shared, { vr::MediaRequest::video("/media/bench/main", 640, 360, true) });
    while (true) {
        if (shared->changed.exchange(false)) {
            if (auto clip = vr::use_video(*shared, "/media/bench/main", 640, 360))
                return clip->frame_count;
            if (!shared->failed.lock()->empty())
                return 0;
        }
        // A short sleep, not a spin: a spinning waiter at normal priority would take a
        // processor from the decoder threads below it.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void BM_DecodeClipThroughDecoderThreads(benchmark::State& state)
{
    auto const source = work_dir() / "clip-4s.mp4";
    auto const single = work_dir() / "clip-1frame.mp4";
    if (!make_clip(source, 4.0) || !make_clip(single, 1.0 / 30)) {
        state.SkipWithError("no clip (ffmpeg)");
        return;
    }
    auto const bytes = platform::read_file(source);
    if (!bytes) {
        state.SkipWithError("no clip");
        return;
    }
    auto const cli = [](std::filesystem::path const& input) {
        return run_cli("ffmpeg -hide_banner -v error -i '" + input.string() + "' -vf scale=640:360:flags=bilinear -pix_fmt rgba -f rawvideo -y /dev/null");
    };
    // Beside them, for reading the figures: the same decode on this thread at normal
    // priority, and the command line at the decoder threads' priority (nice 5).
    auto const cli_nice = [](std::filesystem::path const& input) {
        return run_cli("nice -n 5 ffmpeg -hide_banner -v error -i '" + input.string()
            + "' -vf scale=640:360:flags=bilinear -pix_fmt rgba -f rawvideo -y /dev/null");
    };
    std::span<std::uint8_t const> const clip(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size());
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> startups;
    std::vector<double> direct;
    std::vector<double> theirs_nice;
    std::vector<double> startups_nice;
    for (auto _ : state) {
        auto start = Clock::now();
        std::uint32_t const frames = decode_through_threads(*bytes);
        ours.push_back(ms_since(start));
        if (frames != 120)
            state.SkipWithError("not 120 frames");
        theirs.push_back(cli(source));
        startups.push_back(cli(single));
        start = Clock::now();
        benchmark::DoNotOptimize(vr::decode_mp4_frames(clip, 640, 360, true));
        direct.push_back(ms_since(start));
        theirs_nice.push_back(cli_nice(source));
        startups_nice.push_back(cli_nice(single));
        state.SetIterationTime(ours.back() / 1000.0);
    }
    state.counters["direct_ms"] = median(direct);
    state.counters["ratio_net_same_nice"] = median(ours) / std::max(median(theirs_nice) - median(startups_nice), 1.0);
    double const ours_ms = median(ours);
    double const theirs_ms = median(theirs);
    double const startup_ms = median(startups);
    state.counters["ours_ms"] = ours_ms;
    state.counters["ffmpeg_ms"] = theirs_ms;
    state.counters["ffmpeg_startup_ms"] = startup_ms;
    state.counters["ratio"] = ours_ms / theirs_ms;
    state.counters["ratio_net"] = ours_ms / std::max(theirs_ms - startup_ms, 1.0);
    state.counters["goal_ratio"] = 1.0;
    std::error_code error;
    std::filesystem::remove_all(source.parent_path(), error);
}
BENCHMARK(BM_DecodeClipThroughDecoderThreads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds);

// The caches as the drawing side and the decoders look into them, full to `entries`
// entries with keys shaped like theirs: a video by path and size (the key made for each
// look-up, as `use_video` does), a file by path, and a key that is not there. Goal: each
// under 1 µs.
void BM_MediaCacheLookup(benchmark::State& state)
{
    auto const entries = static_cast<std::size_t>(state.range(0));
    vr::MediaCache cache(std::uint64_t(1) << 40);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < entries; ++i) {
        paths.push_back("/media/clip-" + std::to_string(i * 7919 % 100'003) + "-abcdefgh/main");
        cache.put(vr::media_cache_video_key(paths.back(), 640, 360), std::make_shared<std::string const>("x"), 1);
        cache.put(paths.back(), std::make_shared<std::string const>("y"), 1);
    }
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        std::string const& path = paths[i++ % paths.size()];
        found += cache.use<std::string>(vr::media_cache_video_key(path, 640, 360)) != nullptr;
        found += cache.use<std::string>(path) != nullptr;
        found += cache.contains("/media/none/sub");
        benchmark::DoNotOptimize(found);
    }
    // Three look-ups an iteration: "items_per_second" counts look-ups.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3);
}
BENCHMARK(BM_MediaCacheLookup)->Arg(16)->Arg(2048)->ArgName("entries");

}
