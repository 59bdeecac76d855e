// SPDX-License-Identifier: MIT
// The VR graphics device on this machine's OpenGL (EGL without a window): one 1024 x 560
// whole picture uploaded and handed over, and one 1440 x 900 panel frame with a tenth of
// its tiles changed, copied and handed over once its fence is done. The runtime is a
// table whose SetOverlayTexture takes every texture at once, so the figures are the
// program's own. Reported per frame, after warm-up: the C++ allocations (this program's
// operator new) and every heap allocation of the process, the GL driver's included
// (this program's malloc).
#include "app/vr/openvr/vr_gpu.h"

#include "counted_new.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace velmarin;
using namespace velmarin::openvr;

namespace {

std::atomic<std::uint64_t> g_malloc_calls { 0 };

}

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size)
{
    g_malloc_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    g_malloc_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size)
{
    g_malloc_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

void free(void* block) { __libc_free(block); }
}

namespace {

ErrorCode take_texture(Handle, Texture const*) { return 0; }

// An overlay table whose only filled slot takes every texture.
struct TakingTable {
    Slot slots[overlay_interface.slot_count] {};
    TakingTable() { slots[overlay::set_overlay_texture.slot] = reinterpret_cast<Slot>(&take_texture); }
    FnTable table() const { return { slots, overlay_interface.slot_count }; }
};

VrGpu make_gpu()
{
    auto made = create_vr_gpu(std::nullopt);
    if (auto* error = std::get_if<std::string>(&made)) {
        std::fprintf(stderr, "no OpenGL device: %s\n", error->c_str());
        std::abort();
    }
    return std::move(std::get<VrGpu>(made));
}

std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, std::uint8_t seed)
{
    std::vector<std::uint8_t> pixels(std::size_t { width } * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return pixels;
}

struct Counts {
    std::uint64_t news { bench::new_calls.load() };
    std::uint64_t mallocs { g_malloc_calls.load() };
};

void report(benchmark::State& state, Counts const& before)
{
    auto const frames = static_cast<double>(state.iterations());
    state.counters["new_per_frame"] = static_cast<double>(bench::new_calls.load() - before.news) / frames;
    state.counters["malloc_per_frame"] = static_cast<double>(g_malloc_calls.load() - before.mallocs) / frames;
}

}

static void BM_WholePicture1024x560(benchmark::State& state)
{
    TakingTable const runtime;
    auto const table = runtime.table();
    auto gpu = make_gpu();
    std::vector<std::uint8_t> const pictures[2] = { picture(1024, 560, 1), picture(1024, 560, 2) };
    constexpr Handle popup = 0x1000;
    for (int i = 0; i < 8; ++i)
        (void)upload_texture_frame(gpu, table, popup, pictures[i % 2], 1024, 560);
    Counts const before;
    std::size_t frame = 0;
    for (auto _ : state) {
        auto result = upload_texture_frame(gpu, table, popup, pictures[frame++ % 2], 1024, 560);
        if (!std::holds_alternative<ErrorCode>(result) || std::get<ErrorCode>(result) != 0)
            state.SkipWithError("the upload failed");
    }
    report(state, before);
    state.counters["fence_timeouts"] = gpu.wait_timeouts();
}
BENCHMARK(BM_WholePicture1024x560)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PanelFrameTenthOfTiles(benchmark::State& state)
{
    TakingTable const runtime;
    auto const table = runtime.table();
    auto gpu = make_gpu();
    constexpr Handle panel = 0x2000;
    // The panel as 16 x 10 tiles of 90 x 90; a frame changes 16 of them, a different 16
    // each frame.
    constexpr std::int32_t side = 90;
    std::vector<PixelTile> all;
    for (std::int32_t y = 0; y < 10; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            PixelTile tile;
            tile.rect = { x * side, y * side, side, side };
            tile.pixels = picture(side, side, static_cast<std::uint8_t>(x + y));
            all.push_back(std::move(tile));
        }
    }
    std::vector<PixelTile> frames[10];
    for (std::size_t i = 0; i < all.size(); ++i)
        frames[i % 10].push_back(all[i]);
    std::vector<SubmitRecord> records;
    std::uint64_t handed = 0;
    auto run_frame = [&](std::size_t frame) {
        (void)upload_texture_rects(gpu, table, panel, frames[frame % 10], {});
        for (;;) {
            gpu.take_submit_results(records);
            if (!records.empty())
                break;
            pump_overlay_textures(gpu, table);
        }
        handed += records.size();
    };
    for (std::size_t i = 0; i < 10; ++i)
        run_frame(i);
    Counts const before;
    std::size_t frame = 0;
    for (auto _ : state)
        run_frame(frame++);
    report(state, before);
    state.counters["fence_timeouts"] = gpu.wait_timeouts();
    benchmark::DoNotOptimize(handed);
}
BENCHMARK(BM_PanelFrameTenthOfTiles)->Unit(benchmark::kMillisecond)->UseRealTime();
