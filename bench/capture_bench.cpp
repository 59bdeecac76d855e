// SPDX-License-Identifier: MIT
// The recorders' per-frame work and the end of a recording, against their budgets: one
// Spout fetch of a 1920 × 1080 sender scaled to 1280 × 720 (two receivers must fit a 33 ms
// tick with room for the encoders: goal under 2 ms, with the output the plain rules give), one 1280 × 720 window capture with its
// copy into the encoder's layout (goal under 4 ms), and the time from the last frame of a
// 3 s recording to its MP4 on disk with the software encoder on 2 cores (goal under 1 s), and
// the processor time of a whole 3 s recording with one and with two encoders.
// Each also reports a plain memory copy of the same picture as the floor it cannot beat,
// and the guard on reads of a sender's mapping is set against the same reads unguarded.
#include "core/capture/frame_pixels.h"
#include "core/capture/spout_texture.h"
#include "core/encoder/clip_encoder.h"
#include "core/encoder/encoder_verdict.h"
#include "core/encoder/hardware_engines.h"
#include "core/encoder/nv12.h"
#include "cores.h"
#include "fakes/fake_spout.h"
#include "fakes/fake_x11_window.h"
#include "fakes/frame_pattern.h"
#include "platform/mapped_read.h"
#include "platform/shared_memory.h"
#include "platform/shared_texture.h"
#include "platform/window_capture.h"
#include "support/pixel_reference.h"
#include "support/private_display.h"
#include "support/thread_nice.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace velmarin;
using Clock = std::chrono::steady_clock;

namespace {

// A Spout session of the benchmark's own, so a running program's senders never interfere.
void own_session() { ::setenv("XDG_SESSION_ID", ("velmarin_bench_" + std::to_string(::getpid())).c_str(), 1); }

void BM_FetchSpoutFrame_1080To720(benchmark::State& state)
{
    own_session();
    fakes::FakeSpoutSender sender("VRCSender1", fakes::FakeTextureShape { 1920, 1080 });
    sender.texture().draw(42, fakes::PatternLook::Lens);
    auto info = read_sender_info("VRCSender1");
    auto opened = info ? open_spout_texture("VRCSender1", *info) : Result<ReceiverState>(fail("no record"));
    if (!opened) {
        state.SkipWithError(opened.error().full_text().c_str());
        return;
    }
    FrameSizeRequest const fixed { true, 1280, 720 };
    // The frame must be the one the plain rules give, pixel for pixel.
    auto view = platform::SharedMemoryView::open(platform::shared_texture_object_name(info->share_handle),
        platform::shared_texture_header_size);
    auto first = fetch_spout_frame(*opened, fixed, 1280);
    if (!view || !first) {
        state.SkipWithError("no frame");
        return;
    }
    auto const picture = view->bytes().subspan(platform::shared_texture_header_size, std::size_t(1920) * 4 * 1080);
    state.counters["identical"] = first->pixels == velmarin::testing::plain_box_sampling(picture, 1920 * 4, false, 1920, 1080, 1280, 720) ? 1 : 0;
    for (auto _ : state) {
        auto frame = fetch_spout_frame(*opened, fixed, 1280);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["goal_ms"] = 2;
}
BENCHMARK(BM_FetchSpoutFrame_1080To720)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor under a fetch: one plain copy of the 1920 × 1080 picture.
void BM_CopyOf1080Picture(benchmark::State& state)
{
    std::vector<std::uint8_t> from(std::size_t(1920) * 1080 * 4, 7);
    std::vector<std::uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyOf1080Picture)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The guard a reader puts around its read of a sender's mapping, against the same read
// unguarded: a plain copy of the 1920 × 1080 picture (argument 0) and its scaling to
// 1280 × 720 (argument 1), both straight from one mapping. The two alternate in every
// iteration, so they meet the same machine; goal: the guarded one at most 1.1 times the other.
void BM_GuardedReadOf1080Mapping(benchmark::State& state)
{
    own_session();
    fakes::FakeSpoutTexture texture(fakes::next_share_handle(), fakes::FakeTextureShape { 1920, 1080 });
    texture.draw(42, fakes::PatternLook::Lens);
    auto view = platform::SharedMemoryView::open(platform::shared_texture_object_name(texture.handle()),
        platform::shared_texture_header_size);
    if (!view) {
        state.SkipWithError(view.error().full_text().c_str());
        return;
    }
    std::size_t const row_pitch = std::size_t(1920) * 4;
    auto const picture = view->bytes().subspan(platform::shared_texture_header_size, row_pitch * 1080);
    bool const scaling = state.range(0) == 1;
    FrameScaler const scaler(1920, 1080, 1280, 720);
    std::vector<std::uint8_t> out(scaling ? std::size_t(1280) * 720 * 4 : picture.size());
    auto read = [&] {
        if (scaling)
            (void)scaler.scale(out, picture, static_cast<std::uint32_t>(row_pitch), false); // fits: sizes fixed above
        else
            std::memcpy(out.data(), picture.data(), picture.size());
    };
    auto timed = [&](bool guarded) {
        auto const started = Clock::now();
        if (guarded) {
            if (!platform::guarded_read(picture, read))
                state.SkipWithError("the mapping shrank");
        } else {
            read();
        }
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - started).count();
    };
    double plain = 0;
    double guarded = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        bool const guarded_first = round++ % 2 == 0;
        double const first = timed(guarded_first);
        double const second = timed(!guarded_first);
        plain += guarded_first ? second : first;
        guarded += guarded_first ? first : second;
    }
    auto const rounds = static_cast<double>(std::max<std::int64_t>(round, 1));
    state.counters["plain_ms"] = plain / rounds * 1000;
    state.counters["guarded_ms"] = guarded / rounds * 1000;
    state.counters["ratio"] = plain > 0 ? guarded / plain : 0;
    state.counters["goal_ratio"] = 1.1;
    state.SetLabel(scaling ? "scale to 1280x720" : "memcpy");
}
BENCHMARK(BM_GuardedReadOf1080Mapping)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WindowCapture_720(benchmark::State& state)
{
    velmarin::testing::PrivateDisplay display;
    if (display.name().empty()) {
        state.SkipWithError(("no X display: " + display.why()).c_str());
        return;
    }
    fakes::FakeX11Window window(fakes::FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 1280, 720 });
    window.start_frames();
    auto grabber = platform::WindowGrabber::open(window.id());
    if (!grabber) {
        state.SkipWithError(grabber.error().full_text().c_str());
        return;
    }
    (void)grabber->grab(); // makes the buffers for the window's size
    for (auto _ : state) {
        auto outcome = grabber->grab();
        if (!outcome || *outcome != platform::GrabOutcome::Frame) {
            state.SkipWithError("no frame");
            return;
        }
        auto const& frame = grabber->frame();
        auto pixels = copy_frame_rows(frame.pixels, frame.row_pitch, frame.format != 87, frame.width, frame.height);
        benchmark::DoNotOptimize(pixels);
    }
    state.SetLabel(grabber->method());
    state.counters["goal_ms"] = 4;
}
BENCHMARK(BM_WindowCapture_720)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::vector<std::uint8_t> moving_frame(std::uint32_t index)
{
    std::vector<std::uint8_t> out(std::size_t(1280) * 720 * 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((i / 7 + index * 5) & 0xFF);
    return out;
}

// Feeds 90 frames (3 s) to `encoder` 33 ms apart, as a receiver does, cycling through
// `frames`; calls `half_way` once after the 45th.
template<typename HalfWay>
void feed_three_seconds(ClipEncoder& encoder, std::vector<std::vector<std::uint8_t>> const& frames, HalfWay&& half_way)
{
    auto const started = Clock::now();
    for (std::int64_t i = 0; i < 90; ++i) {
        std::this_thread::sleep_until(started + std::chrono::milliseconds(33 * i));
        (void)submit_frame(encoder, frames[static_cast<std::size_t>(i) % frames.size()], i * 330'000); // a refused frame shows in the result
        if (i == 45)
            half_way();
    }
}

// A 3 s recording fed at 30 frames a second, as a receiver feeds it; timed from the last
// frame to the finished file.
void BM_FinishThreeSecondClip_Software_2Cores(benchmark::State& state)
{
    auto const dir = std::filesystem::temp_directory_path() / ("velmarin-capture-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t i = 0; i < 8; ++i)
        frames.push_back(moving_frame(i));
    bench::use_cores(2);
    for (auto _ : state) {
        auto path = dir / "clip.mp4";
        auto encoder = open_clip_encoder(path, 1280, 720, EncoderOverride::Software);
        if (!encoder) {
            state.SkipWithError(encoder.error().full_text().c_str());
            break;
        }
        feed_three_seconds(*encoder, frames, [] {});
        auto const last_frame = Clock::now();
        auto finished = finish_clip_encoder(std::move(*encoder));
        auto const seconds = std::chrono::duration<double>(Clock::now() - last_frame).count();
        if (!finished) {
            state.SkipWithError(finished.error().full_text().c_str());
            break;
        }
        state.SetIterationTime(seconds);
        std::filesystem::remove(finished->path);
    }
    bench::use_starting_cores();
    std::filesystem::remove_all(dir);
    state.counters["goal_ms"] = 1000;
}
BENCHMARK(BM_FinishThreeSecondClip_Software_2Cores)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The processor time of one 3 s recording of 1280 × 720 at 30 frames a second, from the
// encoder's opening until every engine of it has ended: argument 0 with the verdict known
// (the hardware road alone, which here runs the software encoder: one encoder), 1 on the
// first recording of a PC (that road and the insurance copy: two encoders), 2 with the
// software road alone. The recorder's own work (capture) is not in it: the frames are made
// beforehand. Also reads from /proc the nice value of the encoders' threads against the
// recorder's (the game runs at the same normal priority as the recorder).
// The process's page faults that found the page in memory (a first touch of new memory).
std::uint64_t minor_faults()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

// The process's resident memory.
std::uint64_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The encoder library alone: the same frames, already NV12 in memory, encoded with the clip
// encoders' settings into a file kept in memory, on a thread of its own as the encoders run.
// Its processor seconds, or the error that stopped it.
Result<double> library_only(std::vector<std::vector<std::uint8_t>> const& nv12_frames)
{
    Result<double> outcome = fail("not run");
    std::thread encoder([&] {
        outcome = [&]() -> Result<double> {
            double const before = bench::thread_cpu_seconds();
            auto writer = TRY(open_h264_memory_writer(1280, 720, 30, 1, 3'000'000, clip_software_encoding));
            for (std::int64_t i = 0; i < 90; ++i)
                TRY(write_nv12_sample(writer, nv12_frames[static_cast<std::size_t>(i) % nv12_frames.size()], i * 333'333, 333'333));
            auto const file = TRY(finalize_h264_memory_writer(writer));
            benchmark::DoNotOptimize(file.data());
            return bench::thread_cpu_seconds() - before;
        }();
    });
    encoder.join();
    return outcome;
}

void BM_RecordingProcessorTime_720(benchmark::State& state)
{
    auto const dir = std::filesystem::temp_directory_path() / ("velmarin-cpu-time-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The frames: bytes that change every few pixels (hard to encode), or the fake VRChat's
    // picture of flat areas with a moving bar (easy), both stored bottom-up like a capture.
    bool const flat = state.range(1) == 1;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t i = 0; i < (flat ? 90u : 8u); ++i) {
        if (!flat) {
            frames.push_back(moving_frame(i));
            continue;
        }
        std::vector<std::uint8_t> top_down(std::size_t(1280) * 720 * 4);
        fakes::draw_pattern(top_down, 1280, 720, 1280 * 4, i, fakes::PatternLook::Lens);
        std::vector<std::uint8_t> bottom_up(top_down.size());
        for (std::size_t row = 0; row < 720; ++row)
            std::memcpy(bottom_up.data() + (719 - row) * 1280 * 4, top_down.data() + row * 1280 * 4, 1280 * 4);
        frames.push_back(std::move(bottom_up));
    }
    std::vector<std::vector<std::uint8_t>> nv12_frames;
    for (auto const& frame : frames)
        nv12_frames.push_back(bgra_to_nv12(frame, 1280, 720));
    auto const value = std::array { EncoderOverride::Hardware, EncoderOverride::None, EncoderOverride::Software }[std::size_t(state.range(0))];
    int encoder_nice = 100;
    int recorder_nice = 0;
    std::vector<double> faults;
    std::vector<double> recorder_seconds;
    // One recording: its processor seconds, or the error that stopped it.
    auto record = [&]() -> Result<double> {
        testing_hooks::reset_encoder_verdict();
        auto path = dir / "clip.mp4";
        double const cpu_before = bench::process_cpu_seconds();
        double const recorder_before = bench::thread_cpu_seconds();
        auto const faults_before = minor_faults();
        auto encoder = TRY(open_clip_encoder(path, 1280, 720, value));
        feed_three_seconds(encoder, frames, [&] {
            for (std::string const prefix : { "velmarin-gpu-tr", "velmarin-cpu-en" }) {
                for (int nice : velmarin::testing::nice_of_threads(prefix))
                    encoder_nice = std::min(encoder_nice, nice);
            }
            recorder_nice = velmarin::testing::own_nice();
        });
        auto finished = TRY(finish_clip_encoder(std::move(encoder)));
        // The insurance copy is finished and removed in the background: wait for it.
        auto const side = cpu_output_path(path);
        for (int i = 0; i < 400 && std::filesystem::exists(side); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        double const used = bench::process_cpu_seconds() - cpu_before;
        recorder_seconds.push_back(bench::thread_cpu_seconds() - recorder_before);
        faults.push_back(double(minor_faults() - faults_before));
        std::filesystem::remove(finished.path);
        return used;
    };
    // The process's first recording also loads the codec libraries and lets the allocator
    // settle on its sizes: reported on its own, the timed ones are a running program's.
    auto const resident_before = resident_bytes();
    auto const first = record();
    if (!first) {
        state.SkipWithError(first.error().full_text().c_str());
        return;
    }
    std::vector<double> seconds;
    std::vector<double> library_seconds;
    for (auto _ : state) {
        auto const used = record();
        // Right after it, so both meet the machine in the same state.
        auto const library = used ? library_only(nv12_frames) : Result<double>(fail("recording failed"));
        if (!used || !library) {
            state.SkipWithError((used ? library : used).error().full_text().c_str());
            break;
        }
        seconds.push_back(*used);
        library_seconds.push_back(*library);
        state.SetIterationTime(*used);
    }
    std::filesystem::remove_all(dir);
    if (seconds.empty())
        return;
    std::sort(seconds.begin(), seconds.end());
    // What the recordings leave in memory once they are finished.
    state.counters["resident_kept_mb"] = (double(resident_bytes()) - double(resident_before)) / 1'048'576.0;
    state.counters["cpu_s_first"] = *first;
    // Pages the recordings touched for the first time (the first recording's left out).
    std::sort(faults.begin() + 1, faults.end());
    state.counters["page_faults_median"] = faults[1 + (faults.size() - 1) / 2];
    // The recorder's share (converting and handing on each frame); the rest is the encoders'.
    std::sort(recorder_seconds.begin() + 1, recorder_seconds.end());
    state.counters["recorder_cpu_s_median"] = recorder_seconds[1 + (recorder_seconds.size() - 1) / 2];
    state.counters["cpu_s_min"] = seconds.front();
    state.counters["cpu_s_median"] = seconds[seconds.size() / 2];
    // One encoder of the library alone, right after each recording: what a recording adds to
    // it is the conversion, the hand-over and the threads (the first recording runs two).
    std::sort(library_seconds.begin(), library_seconds.end());
    state.counters["library_cpu_s_median"] = library_seconds[library_seconds.size() / 2];
    state.counters["goal_cpu_s"] = state.range(0) == 1 ? 1.2 : 0.6;
    state.counters["encoder_nice"] = encoder_nice;
    state.counters["recorder_nice"] = recorder_nice;
    state.SetLabel(std::string(state.range(0) == 0 ? "verdict known: hardware road (software encoder)" : state.range(0) == 1 ? "first recording: hardware road and insurance copy" :
                                                                                                                               "software road")
        + (flat ? ", fake VRChat picture" : ", busy bytes"));
}
BENCHMARK(BM_RecordingProcessorTime_720)
    ->ArgsProduct({ { 0, 1, 2 }, { 0, 1 } })
    ->ArgNames({ "road", "flat" })
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}
