// SPDX-License-Identifier: MIT
// The spatial panel's drawing costs with the program's pinned faces: a full draw of the
// Home page with nine clip tiles, an unchanged view, a hover-only frame, a one-row scroll,
// an invite QR code of a 60-byte link, and the way of one changed view through the drawing
// thread to its tiles handed over.
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/drawn_frame.h"
#include "app/vr/spatial/qr_code.h"
#include "app/vr/spatial/spatial_samples.h"
#include "core/draw/fonts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using namespace velmarin;
using namespace velmarin::vr;
namespace fs = std::filesystem;

/// The faces' folder of this run.
fs::path const& bench_folder()
{
    static fs::path const path = fs::temp_directory_path() / ("velmarin-spatial-bench-" + std::to_string(getpid()));
    return path;
}

/// Pins the faces with a configuration of this run, removed when the run ends.
void pin_faces()
{
    static bool const pinned = [] {
        fs::create_directories(bench_folder());
        (void)draw::install_font_config(bench_folder() / "fontconfig"); // without it the system's faces draw
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(bench_folder(), ignored);
        });
        return true;
    }();
    (void)pinned;
}

/// The Home page of a group log with nine people, each with a poster, in English.
SpatialView home_view()
{
    SpatialView view = samples::base_view(Lang::En);
    HomeScreenHome home;
    home.title = "Today 10/21";
    home.log_title = "Night Owls";
    home.is_group = true;
    home.can_prev_day = true;
    home.load = LoadState::Loaded;
    for (std::uint8_t i = 0; i < 9; ++i)
        home.tiles.push_back(samples::tile("Player " + std::to_string(i + 1), 1 + i % 3, "/media/sample" + std::to_string(i % 6), i == 0));
    view.screen = home;
    return view;
}

SpatialDrawer drawn_home(SpatialView const& view)
{
    pin_faces();
    auto drawer = spatial_drawer_new();
    (void)spatial_draw(*drawer, view);
    return std::move(*drawer);
}

void BM_SpatialDrawHomeFull(benchmark::State& state)
{
    SpatialView const view = home_view();
    SpatialDrawer drawer = drawn_home(view);
    std::uint64_t full = 0;
    for (auto _ : state) {
        // Forgetting what was painted makes the same view paint all of its parts again.
        drawer.last.reset();
        drawer.painted_lang.reset();
        auto const frame = spatial_draw(drawer, view);
        full += frame && frame->full ? 1 : 0;
    }
    state.counters["full"] = static_cast<double>(full) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SpatialDrawHomeFull)->Unit(benchmark::kMillisecond);

void BM_SpatialDrawUnchanged(benchmark::State& state)
{
    SpatialView const view = home_view();
    SpatialDrawer drawer = drawn_home(view);
    for (auto _ : state)
        benchmark::DoNotOptimize(spatial_draw(drawer, view));
}
BENCHMARK(BM_SpatialDrawUnchanged)->Unit(benchmark::kMicrosecond);

void BM_SpatialDrawHoverOnly(benchmark::State& state)
{
    SpatialView view = home_view();
    SpatialDrawer drawer = drawn_home(view);
    auto const& hits = *drawer.last->screen.hits;
    auto const button = std::find_if(hits.begin(), hits.end(),
        [](HitItem const& h) { return h.enabled && h.action.code() == static_cast<std::uint8_t>(PanelActionCode::CaptureNow); });
    std::optional<PanelAction> const target = button != hits.end() ? std::optional(button->action) : std::nullopt;
    std::size_t patches = 0;
    for (auto _ : state) {
        view.hover_action = view.hover_action ? std::nullopt : target;
        auto const frame = spatial_draw(drawer, view);
        patches += frame ? frame->highlight_patches.size() : 0;
    }
    state.counters["patches"] = static_cast<double>(patches) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SpatialDrawHoverOnly)->Unit(benchmark::kMicrosecond);

void BM_SpatialDrawScrollOneRow(benchmark::State& state)
{
    SpatialView view = home_view();
    view.content_scroll = 100;
    SpatialDrawer drawer = drawn_home(view);
    std::size_t patches = 0;
    for (auto _ : state) {
        view.content_scroll = view.content_scroll == 100 ? 101 : 100;
        auto const frame = spatial_draw(drawer, view);
        patches += frame ? frame->patches.size() : 0;
    }
    state.counters["patches"] = static_cast<double>(patches) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SpatialDrawScrollOneRow)->Unit(benchmark::kMillisecond);

void BM_DrawQrCode60Bytes(benchmark::State& state)
{
    pin_faces();
    std::string const link = "https://velmarin.example/join/Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op";
    auto canvas = draw::canvas_new(400, 400, Lang::En);
    for (auto _ : state) {
        draw_qr_code(*canvas, link, { 16, 16, 368, 368 });
        benchmark::DoNotOptimize(draw::canvas_pixels(*canvas).data());
    }
    state.SetLabel("bytes=" + std::to_string(link.size()));
}
BENCHMARK(BM_DrawQrCode60Bytes)->Unit(benchmark::kMicrosecond);

openvr::ErrorCode take_texture(openvr::Handle, openvr::Texture const*) { return 0; }

/// From one changed view (the status sentence; the previous pass more than 22 ms before) to
/// its tiles handed to the runtime: the panel's tick builds and sends the view, the
/// "vr-panel" thread draws it, the tick copies the frame's tiles into the picture and the
/// texture, and the device hands the texture over. The runtime is a table whose
/// SetOverlayTexture takes every texture at once; the tick runs without pause. Reported:
/// the median and the 95th percentile of the iterations.
void BM_ChangedViewToTilesHandedOver(benchmark::State& state)
{
    pin_faces();
    openvr::Slot slots[openvr::overlay_interface.slot_count] {};
    slots[openvr::overlay::set_overlay_texture.slot] = reinterpret_cast<openvr::Slot>(&take_texture);
    openvr::FnTable const table { slots, openvr::overlay_interface.slot_count };
    auto made = openvr::create_vr_gpu(std::nullopt);
    if (!std::holds_alternative<openvr::VrGpu>(made)) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    auto gpu = std::move(std::get<openvr::VrGpu>(made));
    openvr::OnceKeys once;
    PanelFrameSession session { &gpu, table, once, {}, [] { return std::nullopt; } };
    SpatialPanel panel;
    panel.overlay = 0x3000;
    panel.drawer = spawn_panel_drawer();
    VrStatusView status;
    status.lang = Lang::En;
    std::uint64_t now = 1'000'000;
    std::uint64_t sentences = 0;
    using Clock = std::chrono::steady_clock;
    std::vector<double> latencies;
    auto one_change = [&] {
        panel.model.status_line = "You can capture now (" + std::to_string(++sentences % 60 + 1) + " min left)";
        std::uint64_t const handed = panel.stats.submissions;
        auto const start = Clock::now();
        while (panel.stats.submissions == handed) {
            drawn_frame_step(session, panel, status, ++now);
            openvr::pump_overlay_textures(gpu, table);
            if (Clock::now() - start > std::chrono::seconds(5))
                return -1.0;
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    // The first picture is whole; the measured ones change one sentence each.
    for (int i = 0; i < 5; ++i) {
        (void)one_change();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    for (auto _ : state) {
        double const ms = one_change();
        if (ms < 0) {
            state.SkipWithError("no hand-over within 5 s");
            return;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(25)); // past the pass spacing
        state.ResumeTiming();
    }
    std::ranges::sort(latencies);
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p95_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
    state.counters["tiles_kib"] = static_cast<double>(panel.stats.uploaded_bytes) / 1024.0 / static_cast<double>(panel.stats.frames);
}
BENCHMARK(BM_ChangedViewToTilesHandedOver)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}
