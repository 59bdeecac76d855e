// SPDX-License-Identifier: MIT
#include "app/vr/panel_step/web_panel_mirror.h"

#include "app/vr/web_panel/web_pointer.h"
#include "core/diag.h"
#include "platform/time.h"
#include "platform/window_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace velmarin::vr {

namespace {

// Mirrors the picture of a hidden window into a VR overlay, one step per tick, and keeps timing
// figures on it. web_panel_step drives it: it tells the page whether it is seen, and while the
// panel is shown it starts a capture if there is none, sends the newest picture through
// panel_copy_bgra into the overlay upload and collects the submit results. The capture, its
// failure count, the pixel buffer and the figures live in session.mirror between ticks. Helpers
// hand error texts back to the step, which logs just the first per connection.
double ms_of(std::uint64_t us) { return static_cast<double>(us) / 1000.0; }

// The hidden window: the one found before while it is still there, else the shell's
// "vrpanel" window.
void find_window(WebPanelMirror& mirror, WebPanelApp const* app)
{
    // The handle is tested on each call because the window may be closed and made again; only then
    // is the shell asked for a new one.
    if (mirror.window_known && platform::window_exists(mirror.window))
        return;
    auto const snapshot = app && app->snapshot ? app->snapshot(vrpanel_label) : std::nullopt;
    // A handle of 0 stands for no window, so the next call searches again.
    mirror.window = snapshot ? snapshot->native_window : 0;
    mirror.window_known = mirror.window != 0;
}

// Starts the capture of the window; the error text of the step, if any.
std::optional<std::string> start_capture(VrConnection& c, WebPanelSession& session)
{
    auto& mirror = session.mirror;
    find_window(mirror, session.app());
    // A window that is not there yet is neither an error nor a counted attempt, so the search goes
    // on with later ticks.
    if (!mirror.window_known)
        return std::nullopt;
    // Without a graphics device the panel has no texture to take the picture.
    if (!c.gpu)
        return std::string("OpenGL が無いので試作の中身は出せません");
    auto capture = platform::create_capture_frame_pool(mirror.window);
    if (!capture) {
        // copy_frame raises the same count. web_panel_step starts a capture while it is at most 2,
        // so the third failure is the last.
        ++mirror.capture_attempts;
        diag_log(fmt::format("[vr] webpanel: 写し始められません（{}。{} 回目）", capture.error().full_text(), mirror.capture_attempts));
        return std::nullopt;
    }
    mirror.capture = std::move(*capture);
    diag_log("[vr] webpanel: 写し始めました（X11・GPU のまま）");
    return std::nullopt;
}

// Takes the newest picture into the panel's texture; the error text of the step, if any.
std::optional<std::string> copy_frame(VrConnection& c, WebPanelSession& session, SpatialPanel& panel, std::int64_t now)
{
    auto& mirror = session.mirror;
    auto frame = platform::read_capture_frame(mirror.capture);
    // The result is an error text, a picture, or neither when there is nothing new. An error drops
    // the capture, which makes the next shown tick start another if the count allows.
    if (auto* error = std::get_if<std::string>(&frame)) {
        mirror.capture.reset();
        ++mirror.capture_attempts;
        return fmt::format("コマを取れません（{}）。写し直します", *error);
    }
    auto* picture = std::get_if<platform::CapturePicture>(&frame);
    if (!picture)
        return std::nullopt;
    // Both times are in units of 100 ns, so dividing by 10 gives microseconds: 250000 units are
    // 25000 µs, or 25 ms. A difference below zero becomes 0, as the unsigned cast would turn it
    // into a huge latency.
    std::int64_t const waited = platform::monotonic_ns() / 100 - picture->time;
    std::uint64_t const latency_us = waited > 0 ? static_cast<std::uint64_t>(waited / 10) : 0;
    if (!c.gpu)
        return std::string("OpenGL が無いので試作の中身は出せません");

    std::uint64_t copy_us = 0;
    auto const size = panel_copy_bgra(picture->rgba, picture->width, picture->height, mirror.copy);
    if (size.width > 0 && size.height > 0) {
        std::vector<draw::PixelTile> tiles(1);
        // The buffer is lent to the tile by move and taken back before the result is checked, so
        // its memory serves the next picture even after a failed upload.
        tiles[0].pixels = std::move(mirror.copy);
        tiles[0].rect = { 0, 0, static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height) };
        auto uploaded = openvr::upload_texture_rects(*c.gpu, c.overlay_table, panel.overlay, tiles, {});
        mirror.copy = std::move(tiles[0].pixels);
        if (auto* error = std::get_if<std::string>(&uploaded))
            return fmt::format("板の土台へ写せません（{}）", *error);
        copy_us = std::get<std::uint64_t>(uploaded);
    }

    // A failed upload has returned above, so its picture does not enter the figures.
    auto& stats = mirror.stats;
    ++stats.frames;
    stats.latency_sum_us += latency_us;
    stats.latency_max_us = std::max(stats.latency_max_us, latency_us);
    stats.copy_sum_us += copy_us;
    stats.client_width = picture->width;
    stats.client_height = picture->height;
    // This flag lies outside the figures, so the reset at the end of a period does not bring the
    // message back.
    if (!mirror.first_frame_logged) {
        mirror.first_frame_logged = true;
        diag_log(fmt::format("[vr] webpanel: 最初のコマ（{}x{}・作ってから {} ms・写しの遅れ {:.1f} ms）", picture->width, picture->height,
            now - mirror.started_at, ms_of(latency_us)));
    }
    return std::nullopt;
}

}

// Cuts without scaling. Source rows are stepped by the full width and written rows are packed: a
// picture 1600 wide cut to 1440 reads every 6400 bytes and writes every 5760.
PanelCopySize panel_copy_bgra(std::span<std::uint8_t const> rgba, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out)
{
    std::uint32_t const w = std::min(width, openvr::panel_width);
    std::uint32_t const h = std::min(height, openvr::panel_height);
    // The length is checked against the uncut picture because the row offsets use its width.
    // Widening to size_t first keeps the product from wrapping at 32 bits.
    if (w == 0 || h == 0 || rgba.size() < std::size_t { width } * height * 4) {
        out.clear();
        return {};
    }
    out.resize(std::size_t { w } * h * 4);
    for (std::uint32_t row = 0; row < h; ++row) {
        auto const* from = rgba.data() + std::size_t { row } * width * 4;
        auto* to = out.data() + std::size_t { row } * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
    return { w, h };
}

std::string webpanel_stats_text(WebPanelStats const& stats, std::int64_t elapsed_ms)
{
    // 150 frames in 5000 ms give 30.0 fps; an elapsed time of 0 gives 0.0 instead of a division by
    // zero.
    double const fps = elapsed_ms > 0 ? static_cast<double>(stats.frames) * 1000.0 / static_cast<double>(elapsed_ms) : 0.0;
    // At least 1, so that a period without pictures prints averages of 0.
    double const frames = static_cast<double>(std::max<std::uint64_t>(stats.frames, 1));
    double const handover_avg = stats.handovers > 0 ? ms_of(stats.handover_sum_us) / static_cast<double>(stats.handovers) : 0.0;
    return fmt::format("{:.1f} fps（届いたコマ {}・中身が変わったときだけ届く）・写しの遅れ（DWM が組み立ててから板の土台へ写すまで）平均 {:.1f} ms・最大 {:.1f} "
                       "ms・GPU の写し {:.2f} ms・SteamVR に渡すまで 平均 {:.1f} ms（{} 回）・{}x{}",
        fps, stats.frames, ms_of(stats.latency_sum_us) / frames, ms_of(stats.latency_max_us), ms_of(stats.copy_sum_us) / frames, handover_avg,
        stats.handovers, stats.client_width, stats.client_height);
}

void web_panel_step(VrConnection& connection, WebPanelSession& session, SpatialPanel& panel, std::int64_t now)
{
    auto& mirror = session.mirror;
    std::optional<std::string> error;

    // 2. The page hears whether it is seen.
    auto const shown = static_cast<std::uint8_t>(panel.shown ? 1 : 0);
    if (shown != mirror.visibility_sent) {
        if (auto const* app = session.app())
            vrpanel_webview_message(*app, shown);
        mirror.visibility_sent = shown;
    }

    // 3. Hidden: a capture that gave the window a taskbar button goes, and the button with it.
    if (!panel.shown) {
        // Other captures are kept while hidden, so showing the panel again needs no new start.
        if (mirror.capture && mirror.capture->in_taskbar())
            mirror.capture.reset();
        return;
    }

    // 4, 5.
    if (!mirror.capture && mirror.capture_attempts <= webpanel_capture_attempts_max)
        error = start_capture(connection, session);
    // Runs in the same tick as a successful start. Overwriting the error loses nothing, since
    // start_capture returns a text only when it leaves no capture.
    if (mirror.capture)
        error = copy_frame(connection, session, panel, now);

    // 6. The hand-overs of the panel's texture; a call that could not be made (-1) fails
    // too, as the drawn panel counts it.
    if (connection.gpu) {
        std::vector<openvr::SubmitRecord> records;
        connection.gpu->take_submit_results(records);
        for (auto const& record : records) {
            // The results cover other overlays too; counting those would falsify the panel's
            // figures.
            if (record.handle != panel.overlay)
                continue;
            if (record.result != 0) {
                error = fmt::format("SetOverlayTexture が失敗しました（{}）", record.result);
                continue;
            }
            panel.frame_handed_over = true;
            ++mirror.stats.handovers;
            mirror.stats.handover_sum_us += record.waited_us;
        }
    }

    // 7. The period's figures.
    auto& stats = mirror.stats;
    if (!stats.since) {
        // The first shown tick only opens the period. The real elapsed time goes into the text,
        // because a tick seldom falls exactly on the period's end.
        stats.since = now;
    } else if (now - *stats.since >= webpanel_stats_period_ms) {
        diag_log("[vr] webpanel: " + webpanel_stats_text(stats, now - *stats.since));
        stats = WebPanelStats { .since = now };
    }

    // 8. The first error of the connection.
    if (error && connection.once_keys.insert("webpanel_err").second)
        diag_log("[vr] webpanel: " + *error);
}

}
