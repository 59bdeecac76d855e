// SPDX-License-Identifier: MIT
// The drawing kit's costs on the VR side's frame budget: the cover scale of a video frame,
// a popup-sized picture with six fitted labels made from scratch, and the redraw of an
// unchanged picture on a kept canvas, which must make no font, surface or scaled copy
// (counted).
#include "core/draw/canvas.h"
#include "core/draw/fonts.h"
#include "core/draw/pixels.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace velmarin;
using namespace velmarin::draw;

// Times three drawing jobs on fixed input made before the timed loops: scaling a video-sized
// frame, building a popup picture from nothing, and drawing that popup again on a canvas that
// stays alive. The two popup benchmarks share one poster and one drawing routine, so they differ
// in whether the canvas is new in each pass and finished into an image. The redraw benchmark also
// reads the drawing counters before and after its loop.
void BM_ScaleFrameCover(benchmark::State& state)
{
    std::vector<std::uint8_t> frame(1920 * 1080 * 4);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i * 7);
    }
    for (auto _ : state) {
        auto scaled = scale_frame_cover(frame, 1920, 1080, 1920 * 4, 540, 960);
        benchmark::DoNotOptimize(scaled.data());
    }
}
BENCHMARK(BM_ScaleFrameCover)->Unit(benchmark::kMillisecond);

std::shared_ptr<Picture const> poster()
{
    Picture picture { 320, 180, std::vector<std::uint8_t>(320 * 180 * 3) };
    // The period of 253 does not divide the 960 bytes of a row, so neighbouring rows differ: row 1
    // starts at 960 % 253 = 201, row 0 at 0.
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
        picture.rgb[i] = static_cast<std::uint8_t>(i % 253);
    }
    return std::make_shared<Picture const>(std::move(picture));
}

/// A popup-like picture: background, a poster, two buttons and six fitted labels.
void draw_popup_like(GdiCanvas& canvas, std::shared_ptr<Picture const> const& picture)
{
    // Clearing comes first, so a redraw on a kept canvas covers what the last pass left there.
    canvas_clear(canvas, colour_from_hex(0x12151D));
    canvas_fill_round_rect(canvas, { 24, 24, 976, 512 }, 28, colour_from_hex(0x1E222C));
    canvas_draw_image(canvas, picture, { 640, 60, 320, 180 }, 18);
    canvas_draw_label(canvas, "いまの瞬間を撮りましょう", { 60, 50, 560, 90 }, 56, 40, 30, colour_from_hex(0xF3F4F6));
    canvas_draw_text(canvas, "ワールドの様子を 10 秒だけ残して、グループのみんなと日記にしよう。", { 60, 150, 560, 120 }, 34, 24,
        false, colour_from_hex(0xAAB1C0), TextAlign::Left, true);
    canvas_draw_text(canvas, "あと 12 分", { 60, 280, 560, 50 }, 32, 24, true, colour_from_hex(0xFBBF24), TextAlign::Left, false);
    canvas_fill_round_rect(canvas, { 60, 400, 420, 110 }, 22, colour_from_hex(0xF59E0B));
    // The text box sits 14 inside the button on both sides: 60 + 14 = 74, and 420 - 28 = 392.
    canvas_draw_text(canvas, "撮る", { 74, 400, 392, 110 }, 40, 24, true, colour_from_hex(0x1A1204), TextAlign::Centre, false);
    canvas_fill_round_rect(canvas, { 520, 400, 420, 110 }, 22, colour_from_hex(0x2F374A));
    canvas_draw_text(canvas, "あとで", { 534, 400, 392, 110 }, 40, 24, true, colour_from_hex(0xF3F4F6), TextAlign::Centre, false);
    canvas_draw_label(canvas, "Velma 2026 · 金曜日の夜", { 640, 260, 320, 100 }, 36, 28, 22, colour_from_hex(0xF3F4F6));
}

void BM_PictureWithSixLabels(benchmark::State& state)
{
    register_panel_font();
    auto const picture = poster();
    for (auto _ : state) {
        auto canvas = canvas_new(1024, 560, Lang::Ja);
        canvas->display_font = true;
        draw_popup_like(*canvas, picture);
        // Finishing moves the canvas away, so each pass has to make its own.
        CanvasImage image = canvas_finish(std::move(*canvas), 36);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_PictureWithSixLabels)->Unit(benchmark::kMillisecond);

void BM_UnchangedRedraw(benchmark::State& state)
{
    register_panel_font();
    auto const picture = poster();
    auto canvas = canvas_new(1024, 560, Lang::Ja);
    canvas->display_font = true;
    draw_popup_like(*canvas, picture);
    // The snapshot follows a first full draw, so what that draw had to make is not counted.
    DrawCounters const before = draw_counters();
    for (auto _ : state) {
        draw_popup_like(*canvas, picture);
    }
    DrawCounters const after = draw_counters();
    // The differences cover the whole run, not one pass: a single font made per redraw would show
    // as the number of iterations.
    state.counters["new_fonts"] = static_cast<double>(after.fonts - before.fonts);
    state.counters["new_surfaces"] = static_cast<double>(after.surfaces - before.surfaces);
    state.counters["new_scaled_pictures"] = static_cast<double>(after.scaled_pictures - before.scaled_pictures);
}
BENCHMARK(BM_UnchangedRedraw)->Unit(benchmark::kMillisecond);

}
