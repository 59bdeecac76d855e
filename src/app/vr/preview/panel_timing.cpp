// SPDX-License-Identifier: MIT
#include "app/vr/preview/panel_timing.h"

#include "app/vr/openvr/tables.h"
#include "app/vr/openvr/vr_gpu.h"
#include "app/vr/phone/phone_pictures.h"
#include "app/vr/phone/phone_samples.h"
#include "app/vr/preview/preview_samples.h"
#include "app/vr/spatial/drawer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace velmarin::vr {

namespace {

using Clock = std::chrono::steady_clock;

// A negative span counts as 0 before the conversion to unsigned. The split keeps nanoseconds below
// one second, which lets the member-wise comparison of Duration sort by time in timing_stats:
// 1,500,000,000 ns becomes { 1, 500,000,000 }.
Duration duration_of(Clock::duration elapsed)
{
    auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    auto const total = static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0));
    return { total / 1'000'000'000U, static_cast<std::uint32_t>(total % 1'000'000'000U) };
}

double milliseconds(Duration const& d)
{
    return (static_cast<double>(d.seconds) + static_cast<double>(d.nanoseconds) / 1e9) * 1000.0;
}

// Counts both patch lists, because both are handed to the texture upload.
std::uint64_t frame_bytes(SpatialFrame const& frame)
{
    std::uint64_t bytes = 0;
    for (auto const& patch : frame.patches)
        bytes += patch.pixels.size();
    for (auto const& patch : frame.highlight_patches)
        bytes += patch.pixels.size();
    return bytes;
}

#ifdef NDEBUG
constexpr std::string_view build_kind = "release ビルド";
#else
constexpr std::string_view build_kind = "debug ビルド";
#endif

constexpr std::uint64_t perf_default = 30;
constexpr std::uint64_t perf_most = 100'000;

// The overlay table of the timing: every entry empty but SetOverlayTexture, which takes
// the texture and answers no error.
openvr::ErrorCode accept_texture(openvr::Handle, openvr::Texture const*) { return 0; }

// accept_texture ignores its handle, so these numbers need not name an existing overlay.
constexpr openvr::Handle rects_texture = 7;
constexpr openvr::Handle frame_texture = 8;
// 1440 × 900 × 4 / 1024 is 5062.5, cut to 5062 by the integer division. The p1_style lines report
// this fixed figure, not a size measured from the picture.
constexpr std::uint64_t whole_picture_kib = 1440U * 900U * 4U / 1024U;

std::vector<draw::PixelTile> tiles_of(std::vector<PicturePatch> const& patches)
{
    std::vector<draw::PixelTile> tiles;
    tiles.reserve(patches.size());
    for (auto const& patch : patches)
        tiles.push_back({ patch.pixels, { patch.x, patch.y, patch.w, patch.h } });
    return tiles;
}

// The lines that copy drawn parts or whole pictures into textures, as the VR thread does;
// none when the graphics device or the drawer cannot be made or the first draw gives
// nothing.
void time_uploads(std::uint64_t n, SpatialView const& base, std::vector<TimingStats>& stats)
{
    // The table points into this array, so it must live as long as the uploads below. An upload
    // that needs another overlay function needs that slot filled here as well.
    std::array<openvr::Slot, openvr::overlay_interface.slot_count> entries {};
    entries[openvr::overlay::set_overlay_texture.slot] = reinterpret_cast<openvr::Slot>(&accept_texture);
    openvr::FnTable const table { entries.data(), entries.size() };
    auto made = openvr::create_vr_gpu(std::nullopt);
    auto* gpu = std::get_if<openvr::VrGpu>(&made);
    if (gpu == nullptr)
        return;
    auto drawer = spatial_drawer_new();
    if (!drawer)
        return;
    // Drawn once, outside any timing; its patches are then uploaded again in every repetition of
    // the upload_full lines.
    auto const full = spatial_draw(*drawer, base);
    if (!full)
        return;
    auto const full_tiles = tiles_of(full->patches);
    auto const full_overlay = tiles_of(full->highlight_patches);
    std::uint64_t const full_kib = frame_bytes(*full) / 1024;
    // Alternating tiles 0 and 1 makes consecutive draws within a loop differ, so that the drawer
    // has something to repaint.
    auto hovering = [&](std::uint64_t i) {
        SpatialView view = base;
        view.hover_action = PanelAction::page(PageAction::Tile, static_cast<std::uint8_t>(i % 2));
        return view;
    };
    // The first pass times the upload call alone. The second adds the time drain_until_ready
    // reports, so the two lines show the cost of the call and the cost up to the hand-over.
    for (bool const wait : { false, true }) {
        std::vector<Duration> durations;
        durations.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            auto const at = Clock::now();
            (void)openvr::upload_texture_rects(*gpu, table, rects_texture, full_tiles, full_overlay);
            auto elapsed = Clock::now() - at;
            if (wait)
                elapsed += drain_until_ready(*gpu, table);
            durations.push_back(duration_of(elapsed));
        }
        stats.push_back(timing_stats(wait ? "upload_full_until_handed_over" : "upload_full", std::move(durations), full_kib));
    }
    // Same two passes for small changes. The draw and the building of the tiles stay outside the
    // measured span, which begins only just before the upload.
    for (bool const wait : { false, true }) {
        std::vector<Duration> durations;
        durations.reserve(n);
        std::uint64_t kib = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            auto const frame = spatial_draw(*drawer, hovering(i));
            // A draw that gives nothing to upload leaves no sample, so the line's n can be lower
            // than asked. With n = 3 the first pass ends on tile 0 and the second begins on tile 0
            // again, a view the drawer has already drawn.
            if (!frame || (frame->patches.empty() && frame->highlight_patches.empty()))
                continue;
            auto const tiles = tiles_of(frame->patches);
            auto const overlay = tiles_of(frame->highlight_patches);
            auto const at = Clock::now();
            (void)openvr::upload_texture_rects(*gpu, table, rects_texture, tiles, overlay);
            auto elapsed = Clock::now() - at;
            if (wait)
                elapsed += drain_until_ready(*gpu, table);
            durations.push_back(duration_of(elapsed));
            // The size of the last upload is kept, not the largest as in time_spatial_draws.
            kib = frame_bytes(*frame) / 1024;
        }
        stats.push_back(timing_stats(wait ? "upload_hover_until_handed_over" : "upload_hover", std::move(durations), kib));
    }
    std::vector<Duration> drawn;
    std::vector<Duration> submitted;
    drawn.reserve(n);
    submitted.reserve(n);
    // For comparison, the whole picture is rendered anew and uploaded as one frame, without the
    // patches. Drawing and submitting are timed apart, and a failed render adds to neither list,
    // so both keep the same count.
    for (std::uint64_t i = 0; i < n; ++i) {
        auto const at = Clock::now();
        auto const picture = render_spatial_preview(hovering(i));
        auto const drawn_at = Clock::now();
        if (!picture)
            continue;
        drawn.push_back(duration_of(drawn_at - at));
        auto const submit_at = Clock::now();
        (void)openvr::upload_texture_frame(*gpu, table, frame_texture, picture->pixels, static_cast<std::uint32_t>(picture->width),
            static_cast<std::uint32_t>(picture->height));
        submitted.push_back(duration_of(Clock::now() - submit_at));
    }
    stats.push_back(timing_stats("p1_style_full_redraw_rgba", std::move(drawn), whole_picture_kib));
    stats.push_back(timing_stats("p1_style_submit_and_wait", std::move(submitted), whole_picture_kib));
}

}

// The untimed draw of view_a takes the cost of the drawer's first picture out of the samples.
// Since the timed draws start with view_b, each one measures a change from the other view: a to b,
// b to a, and so on.
TimingRun time_spatial_draws(std::uint64_t count, SpatialView const& view_a, SpatialView const& view_b)
{
    TimingRun run;
    auto drawer = spatial_drawer_new();
    if (!drawer)
        return run;
    (void)spatial_draw(*drawer, view_a);
    run.durations.reserve(count);
    std::uint64_t most = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto const started = Clock::now();
        auto frame = spatial_draw(*drawer, i % 2 == 0 ? view_b : view_a);
        // A draw that fails still leaves its duration; only its size is left out of the maximum.
        run.durations.push_back(duration_of(Clock::now() - started));
        if (frame)
            most = std::max(most, frame_bytes(*frame));
    }
    run.kib = most / 1024;
    return run;
}

// The list is taken by value because it is sorted here. With 30 samples the median is index 15
// (the upper of the two middle ones), p95 is index 28 (30 × 95 / 100 = 28.5, cut) and the maximum
// is index 29. A single sample serves as all three.
TimingStats timing_stats(std::string name, std::vector<Duration> durations, std::uint64_t kib)
{
    TimingStats stats;
    stats.name = std::move(name);
    stats.kib = kib;
    stats.n = durations.size();
    if (durations.empty())
        return stats;
    std::sort(durations.begin(), durations.end());
    std::size_t const n = durations.size();
    stats.median = milliseconds(durations[n / 2]);
    stats.p95 = milliseconds(durations[std::min(n - 1, n * 95 / 100)]);
    stats.max = milliseconds(durations[n - 1]);
    return stats;
}

// "+5" gives 5, "007" gives 7 and "0" gives 0, while "", "+", "-1", "12x" and "100001" all fall
// back to 30. Too large a number is thus not cut to the limit but replaced by the default.
std::uint64_t perf_repetitions(std::optional<std::string_view> value)
{
    if (!value)
        return perf_default;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return perf_default;
    std::uint64_t n = 0;
    for (char const c : digits) {
        if (c < '0' || c > '9')
            return perf_default;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps n at 100,000 or less before the next multiplication, so
        // a digit string of any length cannot overflow.
        if (n > perf_most)
            return perf_default;
    }
    return n;
}

// The name is appended outside the fixed buffer, so its length cannot cut the figures off. The
// casts match %llu, since std::uint64_t is not the same type on every platform.
std::string perf_report_text(std::uint64_t n, std::vector<TimingStats> const& stats, double total_seconds)
{
    std::string text = "# 空間のパネルの速さ（n=" + std::to_string(n) + "・" + std::string(build_kind)
        + "）。描く = 描くスレッド、upload = VR のスレッド、p1_style = P1 の形（どちらも VR のスレッド）\n";
    for (auto const& line : stats) {
        char figures[200];
        std::snprintf(figures, sizeof figures, " median=%.3fms p95=%.3fms max=%.3fms n=%llu kib=%llu\n", line.median, line.p95,
            line.max, static_cast<unsigned long long>(line.n), static_cast<unsigned long long>(line.kib));
        text += "BENCH " + line.name + figures;
    }
    char total[64];
    std::snprintf(total, sizeof total, "# 全体 %.1f 秒\n", total_seconds);
    return text + total;
}

void write_perf_report(std::filesystem::path const& folder, std::uint64_t n)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "出力先を作れません: %s\n", error.message().c_str());
        return;
    }
    // Tries a drawer once and drops it, so that a missing one is reported here instead of giving a
    // report full of zeros.
    if (!spatial_drawer_new()) {
        std::fprintf(stderr, "描き手を作れません（GDI）\n");
        return;
    }
    // Started before the sample pictures load, so the report's total also covers loading and the
    // untimed draws.
    auto const started = Clock::now();
    SpatialView base = home_sample_view(Lang::Ja, 9, 5);
    base.picture_ids = load_sample_media(std::move(base.picture_ids));
    // Each variant starts from a fresh copy of base, so changes do not add up from one line to the
    // next.
    auto with = [&](auto change) {
        SpatialView view = base;
        change(view);
        return view;
    };
    auto const tile = [](std::uint8_t k) { return PanelAction::page(PageAction::Tile, k); };
    auto const capture_now = PanelAction::of(PanelActionCode::CaptureNow);

    std::vector<TimingStats> stats;
    {
        std::vector<Duration> durations;
        durations.reserve(n);
        std::uint64_t last_bytes = 0;
        // Creating the drawer, its first draw and its destruction all count here. The reset stands
        // before the clock is read for that reason, and the byte count after it.
        for (std::uint64_t i = 0; i < n; ++i) {
            auto const at = Clock::now();
            auto drawer = spatial_drawer_new();
            std::optional<SpatialFrame> frame;
            if (drawer)
                frame = spatial_draw(*drawer, base);
            drawer.reset();
            durations.push_back(duration_of(Clock::now() - at));
            last_bytes = frame ? frame_bytes(*frame) : 0;
        }
        stats.push_back(timing_stats("draw_full_first", std::move(durations), last_bytes / 1024));
    }
    // The order matters: `a` is the view drawn untimed first, and `b` is the first one timed.
    auto timed = [&](std::string name, SpatialView const& a, SpatialView const& b) {
        auto run = time_spatial_draws(n, a, b);
        stats.push_back(timing_stats(std::move(name), std::move(run.durations), run.kib));
    };
    timed("draw_full_redraw", base, with([](SpatialView& v) { v.lang = Lang::En; }));
    SpatialView const hover_tile = with([&](SpatialView& v) { v.hover_action = tile(0); });
    timed("draw_hover", with([&](SpatialView& v) { v.hover_action = capture_now; }), hover_tile);
    // The hover stays on tile 0 in both views, so only the press changes between the draws.
    timed("draw_press", hover_tile, with([&](SpatialView& v) { v.hover_action = v.press_action = tile(0); }));
    timed("draw_status_line", base, with([](SpatialView& v) { v.status_text = "21:30"; }));
    // std::get throws unless the sample's screen is a HomeScreenHome, so base must stay a home
    // view. Flipping is_new on the first tile changes the grid; without tiles both views would be
    // equal.
    timed("draw_grid", base, with([](SpatialView& v) {
        auto& tiles = std::get<HomeScreenHome>(v.screen).tiles;
        if (!tiles.empty())
            tiles.front().is_new = !tiles.front().is_new;
    }));
    timed("draw_scroll_step", base, with([](SpatialView& v) { v.content_scroll = 172; }));
    time_uploads(n, base, stats);

    double const total = std::chrono::duration<double>(Clock::now() - started).count();
    std::string const text = perf_report_text(n, stats, total);
    // Binary mode keeps each line end a single "\n", so the file holds the text byte for byte on
    // Windows too.
    std::ofstream(folder / "perf.txt", std::ios::binary) << text;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}
