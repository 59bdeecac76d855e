// SPDX-License-Identifier: MIT
// The cover scale of a decoded video frame, and the clip decoder's whole cost per frame.
//
// BM_CoverScaleAgainstLibyuv: one 1920×1080 B, G, R, X frame held in memory, scaled to
// cover 540×960 (the centre cut out) by `scale_frame_cover` and, in the same iteration on
// the same frame, by libyuv doing the same job: its box filter over the same source window
// into a picture of the target size, then its byte swizzle into R, G, B, A. Both write into
// buffers made beforehand. The counters are the medians of both times and their ratio
// (ours / libyuv's), and how far libyuv's pixels lie from ours on average (the filters
// differ at the window's edges, not in kind).
//
// BM_DecodeClipFrameCost: a clip such as the recorder writes (1280×720 H.264, 4 s at 30 a
// second) decoded from memory the way the decoder threads do it, at the sizes the VR
// pictures ask for (a clip page's 640×360, a tile of a day of six clips, a phone tile), on
// two processors. The counters are the time and the processor time per decoded frame.
#include "app/vr/feed/mp4_frames.h"
#include "app/vr/spatial/ui_list.h"
#include "app/vr/spatial/video_patches.h"
#include "core/draw/pixels.h"
#include "cores.h"
#include "platform/fs.h"

#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

using namespace velmarin;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A frame of smooth gradients with some texture, so that neither side meets only flat
// colour: B, G, R, 255.
std::vector<std::uint8_t> test_frame(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[(std::size_t(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x >> 3));
            p[3] = 255;
        }
    }
    return frame;
}

void BM_CoverScaleAgainstLibyuv(benchmark::State& state)
{
    constexpr std::uint32_t source_width = 1920;
    constexpr std::uint32_t source_height = 1080;
    constexpr std::uint32_t target_width = 540;
    constexpr std::uint32_t target_height = 960;
    auto const frame = test_frame(source_width, source_height);
    // The source window the cover takes: the full height, target_width / scale columns
    // about the centre (607.5 of them, from column 656.25).
    float const scale = std::max(float(target_width) / source_width, float(target_height) / source_height);
    float const window = float(target_width) / scale;
    auto const window_x = static_cast<int>((float(source_width) - window) / 2);
    auto const window_width = static_cast<int>(std::lround(window));

    std::vector<std::uint8_t> ours_out(std::size_t(target_width) * target_height * 4);
    std::vector<std::uint8_t> scaled(ours_out.size());
    std::vector<std::uint8_t> theirs_out(ours_out.size());
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        auto start = Clock::now();
        draw::scale_frame_cover_into(frame, source_width, source_height, std::int32_t(source_width * 4), target_width,
            target_height, ours_out);
        benchmark::DoNotOptimize(ours_out.data());
        ours.push_back(ms_since(start));

        start = Clock::now();
        libyuv::ARGBScale(frame.data() + std::size_t(window_x) * 4, int(source_width * 4), window_width, int(source_height),
            scaled.data(), int(target_width * 4), int(target_width), int(target_height), libyuv::kFilterBox);
        libyuv::ARGBToABGR(scaled.data(), int(target_width * 4), theirs_out.data(), int(target_width * 4), int(target_width),
            int(target_height));
        benchmark::DoNotOptimize(theirs_out.data());
        theirs.push_back(ms_since(start));
        state.SetIterationTime(ours.back() / 1000.0);
    }
    double difference = 0;
    for (std::size_t i = 0; i < ours_out.size(); ++i)
        difference += std::abs(int(ours_out[i]) - int(theirs_out[i]));
    state.counters["ours_ms"] = median(ours);
    state.counters["libyuv_ms"] = median(theirs);
    state.counters["ratio"] = median(ours) / median(theirs);
    state.counters["goal_ratio"] = 1.5;
    state.counters["mean_abs_difference"] = difference / double(ours_out.size());
}
BENCHMARK(BM_CoverScaleAgainstLibyuv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(101);

std::filesystem::path clip_path()
{
    return std::filesystem::temp_directory_path() / ("velmarin-cover-bench-" + std::to_string(::getpid()) + ".mp4");
}

// The clip of the benchmark, made once by the command line; empty when it cannot be.
std::string const& recorded_clip()
{
    static std::string const bytes = [] {
        auto const path = clip_path();
        std::string const command = "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 4 "
                                    "-c:v libx264 -preset veryfast -pix_fmt yuv420p '"
            + path.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return std::string {};
        auto read = platform::read_file(path);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return read ? std::string(*read) : std::string {};
    }();
    return bytes;
}

struct DecodeSize {
    std::uint32_t width;
    std::uint32_t height;
    bool smooth;
};

// 0: a clip page (640×360 at 30 a second); 1: a tile of a day of six clips, at half its
// size; 2: a phone tile.
DecodeSize decode_size(std::int64_t which)
{
    if (which == 0)
        return { 640, 360, true };
    if (which == 1) {
        vr::PictureLayer layer;
        layer.rect = vr::choose_tile_grid(6).rects.at(0);
        auto const [width, height] = vr::layer_decode_size(layer);
        return { width, height, false };
    }
    return { 316, 177, false };
}

void BM_DecodeClipFrameCost(benchmark::State& state)
{
    auto const& clip = recorded_clip();
    if (clip.empty()) {
        state.SkipWithError("no clip (ffmpeg)");
        return;
    }
    DecodeSize const size = decode_size(state.range(0));
    std::span<std::uint8_t const> const bytes(reinterpret_cast<std::uint8_t const*>(clip.data()), clip.size());
    bench::use_cores(2);
    std::vector<double> wall;
    std::vector<double> processor;
    std::uint32_t frames = 0;
    for (auto _ : state) {
        double const cpu_start = bench::cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        auto const start = Clock::now();
        auto decoded = vr::decode_mp4_stream(bytes, size.width, size.height, size.smooth);
        double const elapsed = ms_since(start);
        double const cpu_ms = (bench::cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start) * 1000;
        if (!decoded || decoded->frame_count == 0) {
            state.SkipWithError(decoded ? "no frames" : decoded.error().full_text().c_str());
            break;
        }
        frames = decoded->frame_count;
        wall.push_back(elapsed / frames);
        processor.push_back(cpu_ms / frames);
        state.SetIterationTime(elapsed / 1000.0);
    }
    bench::use_starting_cores();
    if (wall.empty())
        return;
    state.counters["width"] = size.width;
    state.counters["height"] = size.height;
    state.counters["frames"] = frames;
    state.counters["ms_per_frame"] = median(wall);
    state.counters["cpu_ms_per_frame"] = median(processor);
}
BENCHMARK(BM_DecodeClipFrameCost)->DenseRange(0, 2)->ArgName("size")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The size of the process's resident memory (its "VmRSS" or "VmHWM", the peak), in bytes.
std::uint64_t resident_bytes(char const* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    std::uint64_t kib = 0;
    std::size_t const length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kib = std::strtoull(line + length + 1, nullptr, 10);
    }
    std::fclose(status);
    return kib * 1024;
}

// Lets the peak of the resident memory start again from what is resident now.
void reset_peak()
{
    ::malloc_trim(0);
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// Clips of extreme shapes within the sizes a clip may have, one of the largest (8192×4880,
// 40 megapixels) and one of the recorder's size (the last), 30 frames each, decoded from
// memory the way the decoder threads do it (with their 160 MiB limit) at the sizes the VR
// pictures ask for and at an upright size: the most the process's resident memory rose
// above what it held before a decode (its peak, from the kernel), and the longest decode.
// Every decode must give frames.
void BM_DecodeExtremeShapesMemory(benchmark::State& state)
{
    static char const* const shapes[] = { "4x8192", "8192x4", "2x8192", "16x16", "8192x4880", "1280x720" };
    std::string const shape = shapes[state.range(0)];
    auto const path = clip_path();
    std::string const command = "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=size=" + shape
        + ":rate=30 -frames:v 30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + path.string() + "' >/dev/null 2>&1";
    auto const read = std::system(command.c_str()) == 0 ? platform::read_file(path) : Result<std::string>(fail("no clip"));
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (!read) {
        state.SkipWithError("no clip (ffmpeg)");
        return;
    }
    std::span<std::uint8_t const> const bytes(reinterpret_cast<std::uint8_t const*>(read->data()), read->size());
    std::vector<DecodeSize> sizes = { decode_size(0), decode_size(1), decode_size(2), { 540, 960, false } };
    std::uint64_t most_rise = 0;
    double longest_ms = 0;
    for (auto _ : state) {
        for (DecodeSize const size : sizes) {
            reset_peak();
            std::uint64_t const before = resident_bytes("VmRSS");
            auto const start = Clock::now();
            auto decoded = vr::decode_mp4_stream(bytes, size.width, size.height, size.smooth, 160ULL << 20);
            double const elapsed = ms_since(start);
            std::uint64_t const peak = resident_bytes("VmHWM");
            if (!decoded || decoded->frame_count == 0) {
                state.SkipWithError(decoded ? "no frames" : decoded.error().full_text().c_str());
                return;
            }
            most_rise = std::max(most_rise, peak - std::min(peak, before));
            longest_ms = std::max(longest_ms, elapsed);
            state.SetIterationTime(elapsed / 1000.0);
        }
    }
    state.counters["peak_rise_mib"] = double(most_rise) / (1 << 20);
    state.counters["longest_ms"] = longest_ms;
}
BENCHMARK(BM_DecodeExtremeShapesMemory)->DenseRange(0, 5)->ArgName("shape")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}
