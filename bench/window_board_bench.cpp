// SPDX-License-Identifier: MIT
// The tool-window board's mirror: one new picture of a 1280 × 800 window read back and
// copied into the board's R, G, B, A texture (goal: under 6 ms a frame), against the
// whole-window grab of the clip recorder with the same conversion, in the same run on the
// same window. Only reads that follow a new frame of the window are timed.
#include "fakes/fake_x11_window.h"
#include "platform/window_capture.h"
#include "platform/window_tools.h"
#include "support/private_display.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace velmarin;

namespace {

constexpr std::int32_t board_width = 1280;
constexpr std::int32_t board_height = 800;

// Waits (untimed) until the window shows a frame after `seen`.
bool next_frame(fakes::FakeX11Window& window, std::uint32_t& seen)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (window.frame() == seen) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    seen = window.frame();
    return true;
}

// Copies a picture into the board's texture row by row (the texture is the board's size).
void copy_into_texture(std::vector<std::uint8_t>& texture, std::uint8_t const* rgba, std::uint32_t width, std::uint32_t height)
{
    std::size_t const row = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < height && y < static_cast<std::uint32_t>(board_height); ++y)
        std::memcpy(texture.data() + std::size_t(y) * board_width * 4, rgba + y * row, std::min<std::size_t>(row, board_width * 4));
}

// A private display with the board's window drawing its frames.
struct Scene {
    testing::PrivateDisplay display;
    std::optional<fakes::FakeX11Window> window;

    bool open(benchmark::State& state)
    {
        if (display.name().empty()) {
            state.SkipWithError("no X display");
            return false;
        }
        window.emplace(fakes::FakeX11WindowLook { "Velmarin", "velmarin", 0, 0, board_width, board_height });
        window->start_frames();
        return true;
    }
};

void BM_BoardMirrorFrame(benchmark::State& state)
{
    Scene scene;
    if (!scene.open(state))
        return;
    fakes::FakeX11Window& window = *scene.window;
    auto made = platform::create_capture_frame_pool(window.id());
    if (!made) {
        state.SkipWithError(made.error().full_text().c_str());
        return;
    }
    std::optional<platform::WindowCapture> capture(std::move(*made));
    std::vector<std::uint8_t> texture(std::size_t(board_width) * board_height * 4);
    std::uint32_t seen = window.frame();
    std::int64_t pictures = 0;
    for (auto _ : state) {
        if (!next_frame(window, seen)) {
            state.SkipWithError("the window stopped drawing");
            return;
        }
        auto const started = std::chrono::steady_clock::now();
        auto frame = platform::read_capture_frame(capture);
        if (auto const* picture = std::get_if<platform::CapturePicture>(&frame)) {
            copy_into_texture(texture, picture->rgba.data(), picture->width, picture->height);
            ++pictures;
        } else if (std::holds_alternative<std::string>(frame)) {
            state.SkipWithError(std::get<std::string>(frame).c_str());
            return;
        }
        benchmark::DoNotOptimize(texture.data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.counters["pictures"] = static_cast<double>(pictures);
}
BENCHMARK(BM_BoardMirrorFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WholeWindowGrabAndConvert(benchmark::State& state)
{
    Scene scene;
    if (!scene.open(state))
        return;
    fakes::FakeX11Window& window = *scene.window;
    auto grabber = platform::WindowGrabber::open(window.id());
    if (!grabber) {
        state.SkipWithError(grabber.error().full_text().c_str());
        return;
    }
    std::vector<std::uint8_t> texture(std::size_t(board_width) * board_height * 4);
    std::vector<std::uint8_t> rgba;
    std::uint32_t seen = window.frame();
    for (auto _ : state) {
        if (!next_frame(window, seen)) {
            state.SkipWithError("the window stopped drawing");
            return;
        }
        auto const started = std::chrono::steady_clock::now();
        auto outcome = grabber->grab();
        if (outcome && *outcome == platform::GrabOutcome::Frame) {
            auto const& f = grabber->frame();
            if (platform::frame_bgra_to_rgba_into(f.pixels, f.row_pitch, f.width, f.height, rgba))
                copy_into_texture(texture, rgba.data(), f.width, f.height);
        }
        benchmark::DoNotOptimize(texture.data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
}
BENCHMARK(BM_WholeWindowGrabAndConvert)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}
