// SPDX-License-Identifier: MIT
// The video work of a recording, of a small version and of a clip decoded for the VR
// pictures, each measured side by side with FFmpeg doing the same work on the same input
// in the same run: FFmpeg's libraries called in this process as its command line calls
// them (bench/ffmpeg_reference.h) for the recording, the small version and the decoded
// clip (both sides take the same bytes, already in memory or in the same file, and both
// write the index first), libswscale for one frame's conversion. Each iteration runs both
// sides one after the other; the counters are the medians of both times and their ratio
// (ours / FFmpeg's), so load on the machine hits both alike. Beside the times of whole
// files: both files' sizes and their PSNR against the same reference; beside a decoded
// clip's: the PSNR of our frames against FFmpeg's. (The decode through the decoder threads
// is still set against the ffmpeg command line, net of its start-up.)
// The pixel conversion is also set against libyuv's ARGBToNV12 (BT.601 where ours is BT.709:
// the same work, other weights), and its output against the plain formulas.
#include "app/vr/feed/mp4_frames.h"
#include "app/vr/feed/video_shared.h"
#include "core/encoder/hardware_engines.h"
#include "core/encoder/nv12.h"
#include "core/frame_pool.h"
#include "core/small_video/h264_writer.h"
#include "core/small_video/mp4_rewrite.h"
#include "core/small_video/small_maker.h"
#include "core/thread.h"
#include "cores.h"
#include "ffmpeg_reference.h"
#include "platform/fs.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <libyuv.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace velmarin;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t width = 1280;
constexpr std::uint32_t height = 720;
constexpr std::uint32_t frame_count = 90;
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

// Medians of both sides and the ratio of the medians; with the command line's start-up
// times also the ratio against the command line's work alone ("ratio_net").
//
// (The command line's side of the decoder threads' benchmark.)
void report(benchmark::State& state, std::vector<double> const& ours, std::vector<double> const& theirs,
    std::vector<double> const& startups = {})
{
    if (ours.empty() || theirs.empty())
        return;
    double const ours_ms = median(ours);
    double const theirs_ms = median(theirs);
    state.counters["ours_ms"] = ours_ms;
    state.counters["ffmpeg_ms"] = theirs_ms;
    state.counters["ratio"] = ours_ms / theirs_ms;
    if (!startups.empty()) {
        double const startup_ms = median(startups);
        state.counters["ffmpeg_startup_ms"] = startup_ms;
        state.counters["ratio_net"] = ours_ms / std::max(theirs_ms - startup_ms, 1.0);
    }
}

// The average PSNR (dB) of `video` against `reference` scaled to the video's size with
// the area filter, frame by frame in their order at 30 a second (whatever the files' time stamps), as
// ffmpeg's psnr filter measures it; 0 when it cannot be read.
double psnr_against(std::filesystem::path const& video, std::filesystem::path const& reference, std::string const& reference_input,
    std::uint32_t w, std::uint32_t h)
{
    std::string const command = "ffmpeg -hide_banner -nostats -i '" + video.string() + "' " + reference_input + " -i '"
        + reference.string() + "' -lavfi \"[0:v]setpts=N/(30*TB)[ours];[1:v]scale=" + std::to_string(w) + ":" + std::to_string(h)
        + ":flags=area,setpts=N/(30*TB)[ref];[ours][ref]psnr\" -f null - 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    std::string output;
    char buffer[4096];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, read);
    ::pclose(pipe);
    auto const at = output.rfind("average:");
    return at == std::string::npos ? 0 : std::atof(output.c_str() + at + 8);
}

// Sizes (KiB) and PSNR of both sides' files beside the times.
void report_files(benchmark::State& state, std::filesystem::path const& ours, std::filesystem::path const& theirs,
    std::filesystem::path const& reference, std::string const& reference_input, std::uint32_t w, std::uint32_t h)
{
    std::error_code error;
    state.counters["ours_kib"] = double(std::filesystem::file_size(ours, error)) / 1024;
    state.counters["ffmpeg_kib"] = double(std::filesystem::file_size(theirs, error)) / 1024;
    state.counters["ours_psnr"] = psnr_against(ours, reference, reference_input, w, h);
    state.counters["ffmpeg_psnr"] = psnr_against(theirs, reference, reference_input, w, h);
}

// 90 frames of 1280×720 through the writer thread at 3 Mbit/s, as a recording feeds it:
// each frame goes into a buffer of the encoder's pool. FFmpeg's side encodes the same
// frames from memory with libx264 as its command line does ("-preset veryfast -profile:v
// main -b:v 3000k -movflags +faststart", as many threads as the processors offer; so does
// ours), into a file with its index first, as ours.
void BM_EncodeClip(benchmark::State& state)
{
    int const cores = static_cast<int>(state.range(0));
    auto const& frames = nv12_frames();
    auto const raw = raw_nv12_input();
    bench::use_cores(cores);
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        auto const out = work_dir() / "ours.mp4";
        auto start = Clock::now();
        auto [frame_tx, frame_rx] = make_channel<CpuFrame>(24);
        auto [result_tx, result_rx] = make_channel<CpuWriteResult>();
        auto rx = std::make_shared<ChannelReceiver<CpuFrame>>(std::move(frame_rx));
        auto tx = std::make_shared<ChannelSender<CpuWriteResult>>(std::move(result_tx));
        auto buffers = std::make_shared<FramePool>(frames[0].size(), 26);
        H264WriterSettings settings { out, width, height, 30, 1, 3'000'000, buffers };
        auto thread = spawn_thread("velmarin-cpu-encoder", [settings, rx, tx] { cpu_writer_main(settings, std::move(*rx), std::move(*tx)); });
        for (std::uint32_t i = 0; i < frame_count; ++i) {
            auto nv12 = buffers->take();
            std::memcpy(nv12.data(), frames[i].data(), nv12.size());
            (void)frame_tx.send(CpuFrame { std::move(nv12), std::int64_t(i) * 333'333 });
        }
        frame_tx.close();
        auto result = result_rx.receive();
        thread.join();
        ours.push_back(ms_since(start));
        if (!result || !*result) {
            state.SkipWithError("the writer failed");
            break;
        }
        start = Clock::now();
        auto const failed = bench::ffmpeg::encode_nv12(frames, width, height, 3'000'000, work_dir() / "ffmpeg.mp4");
        theirs.push_back(ms_since(start));
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
        state.SetIterationTime(ours.back() / 1000.0);
    }
    bench::use_starting_cores();
    report(state, ours, theirs);
    report_files(state, work_dir() / "ours.mp4", work_dir() / "ffmpeg.mp4", raw, "-f rawvideo -pix_fmt nv12 -s 1280x720 -r 30", width, height);
}
BENCHMARK(BM_EncodeClip)->Arg(0)->Arg(2)->ArgName("cores")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds);

// A clip of `frames` frames at 1280×720, 30 a second, written by the program's own writer
// with its index first; false when it could not be.
bool write_source_clip(std::filesystem::path const& path, std::uint32_t frames)
{
    auto writer = open_h264_writer(path, width, height, 30, 1, 3'000'000);
    if (!writer)
        return false;
    for (std::uint32_t i = 0; i < frames; ++i)
        (void)write_nv12_sample(*writer, nv12_frame(i), std::int64_t(i) * 333'333, 333'333);
    (void)finalize_h264_writer(*writer);
    auto bytes = platform::read_file(path);
    return bytes && write_back_moov_first(path, *bytes);
}

// The small version of a 3-second 1280×720 clip kept as the program keeps it (index
// first). Both sides read the same file and write an index-first file; FFmpeg's side as its
// command line does it ("-vf scale=480:270:flags=area -frames:v 600 -c:v libx264 -preset
// veryfast -profile:v main -b:v 450k -movflags +faststart").
void BM_SmallVersion(benchmark::State& state)
{
    auto const source = work_dir() / "source.mp4";
    if (!write_source_clip(source, frame_count)) {
        state.SkipWithError("no source");
        return;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        auto start = Clock::now();
        auto stats = make_small_video(source, work_dir() / "ours-small.mp4");
        ours.push_back(ms_since(start));
        if (!stats) {
            state.SkipWithError(stats.error().full_text().c_str());
            break;
        }
        start = Clock::now();
        auto const failed = bench::ffmpeg::shrink_clip(source, work_dir() / "ffmpeg-small.mp4", 480, 270, 600, 450'000);
        theirs.push_back(ms_since(start));
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
        state.SetIterationTime(ours.back() / 1000.0);
    }
    report(state, ours, theirs);
    report_files(state, work_dir() / "ours-small.mp4", work_dir() / "ffmpeg-small.mp4", source, "", 480, 270);
}
BENCHMARK(BM_SmallVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds);

// Each round: 20 of our conversions of the bottom-up `bgra` frame, then 20 of `theirs`;
// the milliseconds of one conversion of each side, round by round.
template<typename Theirs>
std::pair<std::vector<double>, std::vector<double>> time_conversions(benchmark::State& state, std::vector<std::uint8_t> const& bgra,
    std::vector<std::uint8_t>& nv12, Theirs&& theirs_once)
{
    constexpr int per_round = 20;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < per_round; ++i) {
            bgra_to_nv12_into(bgra, width, height, RowOrder::BottomUp, nv12);
            benchmark::DoNotOptimize(nv12.data());
        }
        ours.push_back(ms_since(start) / per_round);
        start = Clock::now();
        for (int i = 0; i < per_round; ++i)
            theirs_once();
        theirs.push_back(ms_since(start) / per_round);
        state.SetIterationTime(ours.back() / 1000.0);
    }
    return { std::move(ours), std::move(theirs) };
}

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// One bottom-up 1280×720 BGRA frame to top-down NV12, ours against libswscale in this
// process on the same frame (its rows read upside down, as the command line's vflip does)
// with the given scaler flags (4: bicubic, the command line's default; 1: fast bilinear).
// Each round times 20 conversions of each.
void BM_BgraToNv12(benchmark::State& state)
{
    int const flags = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = static_cast<std::uint8_t>(i * 31 / 7);
    std::vector<std::uint8_t> nv12(std::size_t(width) * height * 3 / 2);
    std::vector<std::uint8_t> theirs_nv12(nv12.size());
    std::unique_ptr<SwsContext, SwsDeleter> sws(sws_getContext(static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_BGRA,
        static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_NV12, flags, nullptr, nullptr, nullptr));
    if (!sws) {
        state.SkipWithError("no libswscale context");
        return;
    }
    // The last row first, going up: the picture the right way round.
    std::uint8_t const* const source[1] = { bgra.data() + std::size_t(height - 1) * width * 4 };
    int const source_stride[1] = { -static_cast<int>(width * 4) };
    std::uint8_t* const target[2] = { theirs_nv12.data(), theirs_nv12.data() + std::size_t(width) * height };
    int const target_stride[2] = { static_cast<int>(width), static_cast<int>(width) };

    auto [ours, theirs] = time_conversions(state, bgra, nv12, [&] {
        sws_scale(sws.get(), source, source_stride, 0, static_cast<int>(height), target, target_stride);
        benchmark::DoNotOptimize(theirs_nv12.data());
    });
    report(state, ours, theirs);
}
BENCHMARK(BM_BgraToNv12)
    ->Arg(SWS_BICUBIC)
    ->Arg(SWS_FAST_BILINEAR)
    ->ArgName("sws_flags")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

// BGRA to NV12 written straight from the formulas, one pixel and one block at a time: the
// output every faster form must give.
std::vector<std::uint8_t> plain_bgra_to_nv12(std::vector<std::uint8_t> const& bgra, std::uint32_t w, std::uint32_t h)
{
    auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return int(bgra[(std::size_t(h - 1 - y) * w + x) * 4 + std::size_t(c)]); };
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            out[std::size_t(y) * w + x] = static_cast<std::uint8_t>(((16 * at(x, y, 0) + 157 * at(x, y, 1) + 47 * at(x, y, 2) + 128) >> 8) + 16);
    for (std::uint32_t y = 0; y < h; y += 2)
        for (std::uint32_t x = 0; x < w; x += 2) {
            int m[3];
            for (int c = 0; c < 3; ++c)
                m[c] = (at(x, y, c) + at(x + 1, y, c) + at(x, y + 1, c) + at(x + 1, y + 1, c) + 2) >> 2;
            std::size_t const uv = std::size_t(w) * h + std::size_t(y / 2) * w + x;
            out[uv] = static_cast<std::uint8_t>(std::clamp(((112 * m[0] - 26 * m[2] - 87 * m[1] + 128) >> 8) + 128, 16, 240));
            out[uv + 1] = static_cast<std::uint8_t>(std::clamp(((112 * m[2] - 102 * m[1] - 10 * m[0] + 128) >> 8) + 128, 16, 240));
        }
    return out;
}

// One bottom-up 1280×720 BGRA frame to top-down NV12, ours against libyuv's ARGBToNV12 on
// the same frame read bottom-up (a negative height), 20 conversions of each per round.
// "identical" is 1 when ours equals the plain formulas. Goal: ratio at most 1.2.
void BM_BgraToNv12_Libyuv(benchmark::State& state)
{
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    std::uint32_t seed = 47;
    for (auto& byte : bgra) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    std::vector<std::uint8_t> nv12(std::size_t(width) * height * 3 / 2);
    std::vector<std::uint8_t> theirs_nv12(nv12.size());
    bgra_to_nv12_into(bgra, width, height, RowOrder::BottomUp, nv12);
    state.counters["identical"] = nv12 == plain_bgra_to_nv12(bgra, width, height) ? 1 : 0;
    auto [ours, theirs] = time_conversions(state, bgra, nv12, [&] {
        libyuv::ARGBToNV12(bgra.data(), int(width * 4), theirs_nv12.data(), int(width), theirs_nv12.data() + std::size_t(width) * height,
            int(width), int(width), -int(height));
        benchmark::DoNotOptimize(theirs_nv12.data());
    });
    report(state, ours, theirs);
    state.counters["libyuv_ms"] = state.counters["ffmpeg_ms"];
    state.counters.erase("ffmpeg_ms");
    state.counters["goal_ratio"] = 1.2;
    auto sorted = ours;
    std::sort(sorted.begin(), sorted.end());
    state.counters["ours_ms_min"] = sorted.front();
    std::sort(theirs.begin(), theirs.end());
    state.counters["libyuv_ms_min"] = theirs.front();
}
BENCHMARK(BM_BgraToNv12_Libyuv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

// The software encoder with 1, 2, 3 and 4 threads on two processors, fed 90 frames of
// 1280×720 as fast as it takes them: the frames a second it manages (it keeps up with a
// recording at 30 or more) and the processor time of the 90 frames, searching as the clip
// encoders do. The clip encoders use the fewest threads that keep up.
void BM_EncoderThreads_2Cores(benchmark::State& state)
{
    auto const threads = static_cast<std::uint32_t>(state.range(0));
    auto const& frames = nv12_frames();
    bench::use_cores(2);
    std::vector<double> fps;
    std::vector<double> cpu_seconds;
    for (auto _ : state) {
        double const cpu_before = bench::process_cpu_seconds();
        auto [frame_tx, frame_rx] = make_channel<CpuFrame>(24);
        auto [result_tx, result_rx] = make_channel<CpuWriteResult>();
        auto rx = std::make_shared<ChannelReceiver<CpuFrame>>(std::move(frame_rx));
        auto tx = std::make_shared<ChannelSender<CpuWriteResult>>(std::move(result_tx));
        SoftwareEncoding const software { .threads = threads, .quick_search = clip_software_encoding.quick_search };
        H264WriterSettings settings { work_dir() / "threads.mp4", width, height, 30, 1, 3'000'000, {}, software };
        auto start = Clock::now();
        auto thread = spawn_thread("velmarin-cpu-encoder", [settings, rx, tx] { cpu_writer_main(settings, std::move(*rx), std::move(*tx)); });
        for (std::uint32_t i = 0; i < frame_count; ++i)
            (void)frame_tx.send(CpuFrame { frames[i], std::int64_t(i) * 333'333 });
        frame_tx.close();
        auto result = result_rx.receive();
        thread.join();
        double const ms = ms_since(start);
        if (!result || !*result)
            state.SkipWithError("the writer failed");
        fps.push_back(frame_count * 1000.0 / ms);
        cpu_seconds.push_back(bench::process_cpu_seconds() - cpu_before);
        state.SetIterationTime(ms / 1000.0);
    }
    bench::use_starting_cores();
    state.counters["cpu_s_median"] = median(cpu_seconds);
    std::sort(fps.begin(), fps.end());
    state.counters["fps_median"] = fps[fps.size() / 2];
    state.counters["fps_max"] = fps.back();
    state.counters["goal_fps"] = 30;
}
BENCHMARK(BM_EncoderThreads_2Cores)->DenseRange(1, 4)->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 90 frames of 1280×720 of one of the lavfi test sources as NV12, read from the command line
// into memory once; empty when it could not make them.
std::vector<std::uint8_t> const& lavfi_frames(std::string const& source)
{
    static std::map<std::string, std::vector<std::uint8_t>> made;
    auto [found, fresh] = made.try_emplace(source);
    if (!fresh)
        return found->second;
    std::string const command = "ffmpeg -hide_banner -v error -f lavfi -i '" + source
        + "=size=1280x720:rate=30' -frames:v 90 -pix_fmt nv12 -f rawvideo - 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe) {
        char buffer[65536];
        while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
            found->second.insert(found->second.end(), buffer, buffer + read);
        if (::pclose(pipe) != 0 || found->second.size() != std::size_t(frame_count) * width * height * 3 / 2)
            found->second.clear();
    }
    return found->second;
}

// The clip encoders' software settings against the preset they start from, one thread each:
// the same 90 frames of 1280×720, already NV12 in memory, encoded at 3 Mbit/s into a file in
// memory on a thread of its own, both sides in turn in every round. Per side the processor
// seconds of the encoding thread (median), the file's size and its PSNR against the frames;
// "cpu_ratio" is the clip settings' time over the preset's. Pictures: 0 the moving bands of
// the other benchmarks, 1 lavfi's testsrc2 (moving shapes and text), 2 its mandelbrot (a
// zoom of fine detail).
void BM_ClipSettingsAgainstThePreset(benchmark::State& state)
{
    std::vector<std::uint8_t> bands;
    if (state.range(0) == 0) {
        for (auto const& frame : nv12_frames())
            bands.insert(bands.end(), frame.begin(), frame.end());
    }
    auto const& all = state.range(0) == 0 ? bands : lavfi_frames(state.range(0) == 1 ? "testsrc2" : "mandelbrot");
    if (all.empty()) {
        state.SkipWithError("ffmpeg could not make the frames");
        return;
    }
    std::size_t const frame_bytes = std::size_t(width) * height * 3 / 2;
    auto const reference = raw_input("settings-" + std::to_string(state.range(0)) + ".nv12", all);
    struct Side {
        char const* name;
        SoftwareEncoding software;
        std::vector<double> seconds;
        std::string file;
    };
    std::array sides { Side { "preset", { .threads = 1 }, {}, {} }, Side { "clip", clip_software_encoding, {}, {} } };
    for (auto _ : state) {
        for (auto& side : sides) {
            Result<std::string> file = fail("not run");
            double seconds = 0;
            std::thread encoder([&] {
                double const before = bench::thread_cpu_seconds();
                file = [&]() -> Result<std::string> {
                    auto writer = TRY(open_h264_memory_writer(width, height, 30, 1, 3'000'000, side.software));
                    for (std::uint32_t i = 0; i < frame_count; ++i)
                        TRY(write_nv12_sample(writer, std::span(all).subspan(i * frame_bytes, frame_bytes), std::int64_t(i) * 333'333, 333'333));
                    return finalize_h264_memory_writer(writer);
                }();
                seconds = bench::thread_cpu_seconds() - before;
            });
            encoder.join();
            if (!file) {
                state.SkipWithError(file.error().full_text().c_str());
                return;
            }
            side.seconds.push_back(seconds);
            side.file = std::move(*file);
        }
        state.SetIterationTime(sides[1].seconds.back());
    }
    for (auto const& side : sides) {
        auto const path = work_dir() / (std::string(side.name) + "-settings.mp4");
        std::ofstream(path, std::ios::binary).write(side.file.data(), static_cast<std::streamsize>(side.file.size()));
        state.counters[std::string(side.name) + "_cpu_s"] = median(side.seconds);
        state.counters[std::string(side.name) + "_kib"] = double(side.file.size()) / 1024;
        state.counters[std::string(side.name) + "_psnr"]
            = psnr_against(path, reference, "-f rawvideo -pix_fmt nv12 -s 1280x720 -r 30", width, height);
    }
    state.counters["cpu_ratio"] = median(sides[1].seconds) / median(sides[0].seconds);
}
BENCHMARK(BM_ClipSettingsAgainstThePreset)->DenseRange(0, 2)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds);

// The PSNR (dB) of the RGB channels of `ours` against `theirs`, frames of RGBA bytes of the
// same size taken pairwise (0 when they differ in number; 100 when equal).
double rgba_psnr(std::span<std::uint8_t const> ours, bench::ffmpeg::RgbaFrames const& theirs)
{
    std::size_t const frame_bytes = theirs.frame_bytes;
    if (theirs.frames.empty() || ours.size() != theirs.frames.size() * frame_bytes)
        return 0;
    double squared = 0;
    std::size_t samples = 0;
    for (std::size_t f = 0; f < theirs.frames.size(); ++f) {
        for (std::size_t i = 0; i < frame_bytes; ++i) {
            if (i % 4 == 3)
                continue;
            double const d = double(ours[f * frame_bytes + i]) - double(theirs.frames[f][i]);
            squared += d * d;
            ++samples;
        }
    }
    if (squared == 0)
        return 100;
    return 10 * std::log10(255.0 * 255.0 / (squared / double(samples)));
}

// A 4-second 1280×720 clip held in memory decoded into 120 frames of 640×360, as the VR
// pictures ask for clips, against FFmpeg's libraries decoding the same bytes from memory
// and scaling each frame to RGBA 640×360 with the same filter (bilinear), as its command
// line's "-vf scale=640:360:flags=bilinear -pix_fmt rgba" does, every frame kept. Both on
// the same processors (0: all) with as many decoder threads as they offer. Beside the
// times: the PSNR of our frames against FFmpeg's.
void BM_DecodeClipInMemory(benchmark::State& state)
{
    auto const source = work_dir() / "decode-source.mp4";
    if (!write_source_clip(source, 120)) {
        state.SkipWithError("no source");
        return;
    }
    auto const bytes = platform::read_file(source);
    if (!bytes) {
        state.SkipWithError("no source");
        return;
    }
    std::span<std::uint8_t const> const clip(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size());
    bench::use_cores(static_cast<int>(state.range(0)));
    std::vector<double> ours;
    std::vector<double> theirs;
    double psnr = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto decoded = vr::decode_mp4_frames(clip, 640, 360, true);
        ours.push_back(ms_since(start));
        if (!decoded || decoded->frame_count != 120) {
            state.SkipWithError(decoded ? "not 120 frames" : decoded.error().full_text().c_str());
            break;
        }
        start = Clock::now();
        auto reference = bench::ffmpeg::decode_rgba(clip, 640, 360);
        theirs.push_back(ms_since(start));
        if (auto const* failed = std::get_if<std::string>(&reference)) {
            state.SkipWithError(failed->c_str());
            break;
        }
        psnr = rgba_psnr(std::span<std::uint8_t const>(decoded->pixels), std::get<0>(reference));
        state.SetIterationTime(ours.back() / 1000.0);
    }
    bench::use_starting_cores();
    report(state, ours, theirs);
    state.counters["psnr_ours_vs_ffmpeg"] = psnr;
    state.counters["goal_ratio"] = 1.0;
}
BENCHMARK(BM_DecodeClipInMemory)->Arg(2)->Arg(0)->ArgName("cores")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds);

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

// The same clip work through the four decoder threads of the VR pictures, on a clip the
// command line makes from its own test source (4 s of 1280×720 at 30 a second): each
// round hands the bytes held in memory to a fresh set of decoder threads and waits for the
// decoded clip of 120 frames at 640×360 in their cache. The threads run below normal
// priority, as the program runs them; "direct_ms" is the same decode on this thread at
// normal priority and "ratio_net_same_nice" sets ours against the command line at the
// threads' priority (nice 5), for reading the figures on a busy machine.
void BM_DecodeClipThroughDecoderThreads(benchmark::State& state)
{
    auto const source = work_dir() / "testsrc-4s.mp4";
    auto const single = work_dir() / "testsrc-1frame.mp4";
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
    report(state, ours, theirs, startups);
    state.counters["goal_ratio"] = 1.0;
}
BENCHMARK(BM_DecodeClipThroughDecoderThreads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds);

// Removes the work folder when the program ends.
struct Cleanup {
    ~Cleanup()
    {
        std::error_code error;
        std::filesystem::remove_all(work_dir_path(), error);
    }
} const cleanup;

}
