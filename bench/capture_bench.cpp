// SPDX-License-Identifier: MIT
// The recorders' per-frame work and the end of a recording, against their budgets: one
// Spout fetch of a 1920 × 1080 sender scaled to 1280 × 720 (two receivers must fit a 33 ms
// tick with room for the encoder: goal under 4 ms), one 1280 × 720 window capture with its
// copy into the encoder's layout (goal under 4 ms), and the time from the last frame of a
// 3 s recording to its MP4 on disk with the software encoder on 2 cores (goal under 1 s).
// Each also reports a plain memory copy of the same picture as the floor it cannot beat,
// and the guard on reads of a sender's mapping is set against the same reads unguarded.
#include "core/capture/frame_pixels.h"
#include "core/capture/spout_texture.h"
#include "core/encoder/clip_encoder.h"
#include "fakes/fake_spout.h"
#include "fakes/fake_x11_window.h"
#include "platform/mapped_read.h"
#include "platform/shared_memory.h"
#include "platform/shared_texture.h"
#include "platform/window_capture.h"
#include "support/private_display.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

using namespace velmarin;
using Clock = std::chrono::steady_clock;

namespace {

// A Spout session of the benchmark's own, so a running program's senders never interfere.
void own_session() { ::setenv("XDG_SESSION_ID", ("velmarin_bench_" + std::to_string(::getpid())).c_str(), 1); }

void use_cores(int cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cores; ++i)
        CPU_SET(i, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void allow_all_cores() { use_cores(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN))); }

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
    for (auto _ : state) {
        auto frame = fetch_spout_frame(*opened, fixed, 1280);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["goal_ms"] = 4;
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

// A 3 s recording fed at 30 frames a second, as a receiver feeds it; timed from the last
// frame to the finished file.
void BM_FinishThreeSecondClip_Software_2Cores(benchmark::State& state)
{
    auto const dir = std::filesystem::temp_directory_path() / ("velmarin-capture-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t i = 0; i < 8; ++i)
        frames.push_back(moving_frame(i));
    use_cores(2);
    for (auto _ : state) {
        auto path = dir / "clip.mp4";
        auto encoder = open_clip_encoder(path, 1280, 720, EncoderOverride::Software);
        if (!encoder) {
            state.SkipWithError(encoder.error().full_text().c_str());
            break;
        }
        auto const started = Clock::now();
        for (std::int64_t i = 0; i < 90; ++i) {
            std::this_thread::sleep_until(started + std::chrono::milliseconds(33 * i));
            (void)submit_frame(*encoder, frames[static_cast<std::size_t>(i) % frames.size()], i * 330'000);
        }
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
    allow_all_cores();
    std::filesystem::remove_all(dir);
    state.counters["goal_ms"] = 1000;
}
BENCHMARK(BM_FinishThreeSecondClip_Software_2Cores)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}
