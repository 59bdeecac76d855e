// SPDX-License-Identifier: MIT
#include "app/vr/spatial/drawn_frame.h"

#include "app/vr/spatial/grab_bar.h"
#include "app/vr/spatial/home_view.h"
#include "app/vr/spatial/video_patches.h"
#include "core/diag.h"
#include "core/draw/canvas.h"
#include "core/draw/png_file.h"
#include "core/thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace velmarin::vr {

namespace {

using openvr::panel_height;
using openvr::panel_width;

// Runs one tick of the panel: finds the hovered action, builds the view if its inputs changed,
// hands it to the drawer and takes in the frames that are ready. Each frame's patches go into
// full_picture and, with the video tiles, to the panel texture, while hover and press tiles are
// kept apart. If there is no GPU session or the texture fails, raw_mode is set and the whole
// picture goes through SetOverlayRaw. Submission results are read after the uploads and can cause
// the same switch, and a picture dump comes last.
constexpr PixelRect whole_panel { 0, 0, static_cast<std::int32_t>(panel_width), static_cast<std::int32_t>(panel_height) };

/// Logs `line` unless the connection logged `key` already.
void log_once(openvr::OnceKeys& once_keys, std::string const& key, std::string const& line)
{
    if (once_keys.insert(key).second) {
        diag_log(line);
    }
}

/// The part of a patch inside the panel picture, as a tile; none when nothing is inside.
std::optional<draw::PixelTile> clipped_tile(PicturePatch&& patch)
{
    PixelRect const rect { patch.x, patch.y, patch.w, patch.h };
    // A buffer too short for the stated size is refused before anything is read from it. Negative
    // sizes count as 0 here and in the product.
    if (patch.pixels.size() < static_cast<std::size_t>(std::max(patch.w, 0)) * static_cast<std::size_t>(std::max(patch.h, 0)) * 4) {
        return std::nullopt;
    }
    auto const inside = draw::rect_intersect(rect, whole_panel);
    if (!inside) {
        return std::nullopt;
    }
    // A patch that lies wholly inside keeps its buffer and is moved, which saves a copy in the
    // usual case.
    if (*inside == rect) {
        return draw::PixelTile { std::move(patch.pixels), rect };
    }
    draw::PixelTile tile { std::vector<std::uint8_t>(static_cast<std::size_t>(inside->w) * static_cast<std::size_t>(inside->h) * 4), *inside };
    for (std::int32_t row = 0; row < inside->h; ++row) {
        // Skips the rows above and the pixels left of the panel. A patch at x -10 that is 100 wide
        // keeps 90 pixels, and each row is read from 40 bytes in.
        auto const* from = patch.pixels.data()
            + (static_cast<std::size_t>(inside->y - rect.y + row) * static_cast<std::size_t>(rect.w) + static_cast<std::size_t>(inside->x - rect.x)) * 4;
        std::copy_n(from, static_cast<std::size_t>(inside->w) * 4, tile.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(inside->w) * 4);
    }
    return tile;
}

void append_tiles(std::vector<draw::PixelTile>& tiles, std::vector<PicturePatch>&& patches)
{
    for (auto& patch : patches) {
        if (auto tile = clipped_tile(std::move(patch))) {
            tiles.push_back(std::move(*tile));
        }
    }
}

/// The whole picture through SetOverlayRaw from now on.
void go_raw(PanelFrameSession& session, SpatialPanel& panel)
{
    // With the mode set, upload comes straight here. The highlight tiles are handed on as layers,
    // since full_picture does not contain them.
    panel.raw_mode = true;
    panel.layers = panel.highlight_tiles;
    panel_setraw(session.overlays, session.once_keys, panel);
}

/// Hands the tiles to the panel texture, or the whole picture through SetOverlayRaw.
void upload(PanelFrameSession& session, SpatialPanel& panel, std::vector<draw::PixelTile> const& tiles)
{
    if (panel.raw_mode || session.gpu == nullptr) {
        go_raw(session, panel);
        return;
    }
    // The result holds a string when the upload failed. The frame is not lost then: its patches
    // are already in full_picture, and go_raw sends the whole picture at once.
    auto result = openvr::upload_texture_rects(*session.gpu, session.overlays, panel.overlay, tiles, panel.highlight_tiles);
    if (auto const* error = std::get_if<std::string>(&result)) {
        log_once(session.once_keys, "panel_d3d", fmt::format("[vr] パネルのテクスチャを作れません（{}）。SetOverlayRaw に切り替えます", *error));
        go_raw(session, panel);
    }
}

void take_frame(PanelFrameSession& session, SpatialPanel& panel, SpatialFrame&& frame, std::uint64_t now_ms)
{
    if (!frame.overflow.empty()) {
        log_once(session.once_keys, "panel_clip", fmt::format("[vr] パネルの文字が入りきりません: {}", draw::quoted_list(frame.overflow)));
    }
    // The first frame is expected to be a full one, so a full repaint is logged from the second
    // frame on.
    if (frame.full && panel.frames_received > 0) {
        diag_log(fmt::format("[vr] パネル: 絵を全部描き直しました（{} 枚目。言語が替わった・描き手を作り直した）", frame.generation));
    }
    panel.hit_zones = std::move(frame.hit_zones);
    panel.list_max = frame.list_range;
    panel.content_max = frame.content_range;
    ++panel.frames_received;
    panel.frame_number = frame.generation;

    auto const started = std::chrono::steady_clock::now();
    // Made at the first frame and filled with zeros. Later frames write their patches into the
    // same buffer, so it adds up to the whole panel picture.
    if (!panel.full_picture) {
        panel.full_picture = std::vector<std::uint8_t>(std::size_t { panel_width } * panel_height * 4);
    }
    std::vector<draw::PixelTile> tiles;
    tiles.reserve(frame.patches.size() + animated_layers);
    panel.frame_rects.clear();
    for (auto& patch : frame.patches) {
        if (auto tile = clipped_tile(std::move(patch))) {
            // The blit and the rect must come before the move, which empties the tile.
            draw::blit_rgba(*panel.full_picture, static_cast<std::int32_t>(panel_width), static_cast<std::int32_t>(panel_height), *tile);
            panel.frame_rects.push_back(tile->rect);
            tiles.push_back(std::move(*tile));
        }
    }
    // The feedback is replaced as a whole, so an empty list removes what was shown. It stays out
    // of full_picture, and removing it therefore needs no repaint of the regions below.
    panel.highlight_tiles.clear();
    append_tiles(panel.highlight_tiles, std::move(frame.highlight_patches));

    // The kept video frames belong to the layers at their old places. They are dropped when the
    // number of layers changes or when a layer's medium, rect or clip does; a new overlay alone
    // does not drop them.
    if (frame.layers.size() != panel.picture_layers.size()
        || !std::ranges::equal(frame.layers, panel.picture_layers, [](PictureLayer const& a, PictureLayer const& b) {
               return a.media == b.media && a.rect == b.rect && a.clip == b.clip;
           })) {
        panel.video_last_frames.clear();
    }
    panel.picture_layers = std::move(frame.layers);
    // Comes after full_picture and picture_layers are up to date, as the composing works on the
    // panel's state. The video tiles follow the region tiles in the list.
    append_tiles(tiles, compose_video_patches(panel, now_ms, true));

    std::uint64_t bytes = 0;
    for (auto const& tile : tiles) {
        bytes += tile.pixels.size();
    }
    for (auto const& tile : panel.highlight_tiles) {
        bytes += tile.pixels.size();
    }
    upload(session, panel, tiles);

    // Counted from before the patches are blitted, so it includes composing the video tiles as
    // well as the upload.
    auto const upload_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    auto& stats = panel.stats;
    if (!stats.first_frame_ms) {
        stats.first_frame_ms = now_ms;
    }
    ++stats.frames;
    stats.longest_draw_us = std::max(stats.longest_draw_us, frame.draw_us);
    stats.total_draw_us += frame.draw_us;
    stats.longest_upload_us = std::max(stats.longest_upload_us, upload_us);
    stats.total_upload_us += upload_us;
    // raw_mode is read after upload, which may just have switched it. In that mode a whole picture
    // counts, 5184000 bytes at 1440 × 900, however small the patches were.
    stats.uploaded_bytes += panel.raw_mode ? std::uint64_t { panel_width } * panel_height * 4 : bytes;
    panel.dump_pending = true;
}

void take_submissions(PanelFrameSession& session, SpatialPanel& panel)
{
    if (session.gpu == nullptr) {
        return;
    }
    std::vector<openvr::SubmitRecord> records;
    // The records can belong to other overlays of the session, so those with another handle are
    // passed over below.
    session.gpu->take_submit_results(records);
    for (auto const& record : records) {
        if (record.handle != panel.overlay) {
            continue;
        }
        // A failed submission does not count as handed over. Several failures in one batch switch
        // to raw mode once, because the first one sets the flag.
        if (record.result != 0) {
            log_once(session.once_keys, "panel_settexture",
                fmt::format("[vr] パネルの SetOverlayTexture が失敗しました（{}）。SetOverlayRaw に切り替えます", record.result));
            if (!panel.raw_mode) {
                go_raw(session, panel);
            }
            continue;
        }
        // A slow submission is logged and counted, but it did not fail: it goes on to count as
        // handed over. A wait of 12500 µs is logged as 12 ms.
        if (record.timed_out) {
            log_once(session.once_keys, "panel_gpu_slow",
                fmt::format("[vr] パネルのテクスチャの書き込みが {} ms で終わりませんでした（GPU が詰まっている見込み）", record.waited_us / 1000));
            ++panel.stats.slow_submissions;
        }
        panel.frame_handed_over = true;
        ++panel.stats.submissions;
        panel.stats.longest_submit_us = std::max(panel.stats.longest_submit_us, record.waited_us);
    }
}

void dump_picture(PanelFrameSession& session, SpatialPanel& panel, std::uint64_t now_ms)
{
    if (!panel.dump_pending) {
        return;
    }
    // The first dump does not wait. Later ones keep their distance, and dump_pending stays set so
    // that a later tick writes the picture. A clock that went back counts as no time passed, since
    // the unsigned difference would otherwise wrap to a huge value.
    if (panel.dumped_once && (now_ms >= panel.last_dump ? now_ms - panel.last_dump : 0) < dump_spacing_ms) {
        return;
    }
    auto const folder = session.dump_dir ? session.dump_dir() : std::nullopt;
    if (folder && !panel.dump_writers.has_room()) {
        // Every writer is still busy: a later tick writes the picture it has then.
        return;
    }
    // Cleared before the folder test, so without a folder the request ends here and is not tried
    // again on each tick.
    panel.dump_pending = false;
    if (!folder || !panel.full_picture) {
        return;
    }
    panel.dumped_once = true;
    panel.last_dump = now_ms;
    std::vector<draw::ImageLayer> layers;
    for (auto const& tile : panel.highlight_tiles) {
        layers.push_back({ tile.pixels, tile.rect.x, tile.rect.y, tile.rect.w, tile.rect.h });
    }
    // Lays the highlight tiles over the picture and gives the result as a new buffer, so the swap
    // below does not touch full_picture.
    auto picture = draw::compose_layers(*panel.full_picture, static_cast<std::int32_t>(panel_width), static_cast<std::int32_t>(panel_height), layers);
    for (std::size_t i = 0; i + 4 <= picture.size(); i += 4) {
        // The panel's bytes are in B, G, R, alpha order and the writer takes R, G, B, alpha. Bytes
        // 10, 20, 30, 255 become 30, 20, 10, 255.
        std::swap(picture[i], picture[i + 2]);
    }
    // Frame 42 at 5000 ms gives panel-000042-5000.png. The time keeps names apart when frame
    // numbers start again with a new drawer.
    auto path = *folder / fmt::format("panel-{:06}-{}.png", panel.frame_number, now_ms);
    // A thread that cannot start ends the dump of this picture.
    (void)panel.dump_writers.try_start("vr-dump", [picture = std::move(picture), path = std::move(path)] {
        // The picture and the path were moved into the thread, so it reads nothing of the panel
        // while later ticks change it.
        if (auto written = draw::write_png_rgba(path, picture, panel_width, panel_height); !written) {
            diag_log(fmt::format("[vr] 試験用の絵を残せません: {}", written.error().text()));
        }
    });
}

}

// Meant to be called again and again with a rising time. The order matters: frames are taken in
// before the video step, which runs only when none came, and the dump sees the picture as this
// tick left it.
void drawn_frame_step(PanelFrameSession& session, SpatialPanel& panel, VrStatusView const& status, std::uint64_t now_ms)
{
    // 1-2. The view of this tick.
    std::optional<PanelAction> hovered;
    // The first hover on this panel with a real action wins. Hovers on other overlays and those
    // with an empty action are skipped.
    for (auto const& hover : session.hovers) {
        if (hover.overlay == panel.overlay && hover.action && !hover.action->is_none()) {
            hovered = hover.action;
            break;
        }
    }
    // Built only when something it is built from has changed: the view handed over stands
    // while its inputs do.
    if (!panel.last_view) {
        // Without a last view the remembered inputs are forgotten too, so that unchanged inputs
        // cannot keep a new view from being built.
        panel.view_inputs.reset();
    }
    // The width goes in as whole centimetres: 1.2 m becomes 120. Changes too small to alter the
    // rounded number do not alter this input.
    auto view = changed_home_view(panel.view_inputs, panel.home, panel.feed_copy, status.lang, panel.follow,
        round_to_i32(panel.width_m * 100.0F), panel.model, hovered, panel.pressed, panel.poster_pictures, now_ms);

    // 3-4. Handed over only when it changed.
    if (view && (!panel.last_view || !(*panel.last_view == *view))) {
        // A send that fails is logged once. The view is recorded as the last one either way, so
        // the same view is not sent again on each tick.
        if (panel.drawer && !panel.drawer->send(*view)) {
            log_once(session.once_keys, "panel_render_gone", "[vr] パネルを描くスレッドが止まっています");
        }
        panel.last_view = std::move(*view);
    }

    // 5. The frames already there.
    bool any_frame = false;
    // Takes all waiting frames, in order. A frame holds just the regions that changed, so skipping
    // to the newest would lose the patches of those before it.
    while (panel.drawer) {
        auto frame = panel.drawer->take_frame();
        if (!frame) {
            break;
        }
        any_frame = true;
        take_frame(session, panel, std::move(*frame), now_ms);
    }

    // 6. Video frames alone, at most every 15 ms.
    if (!any_frame && (now_ms >= panel.last_video_upload ? now_ms - panel.last_video_upload : 0) >= video_upload_spacing_ms) {
        std::vector<draw::PixelTile> tiles;
        append_tiles(tiles, compose_video_patches(panel, now_ms, false));
        if (!tiles.empty()) {
            // The time moves on only when there was something to upload, so a tick without new
            // video frames does not delay the next one.
            panel.last_video_upload = now_ms;
            if (session.gpu != nullptr) {
                auto result = openvr::upload_texture_rects(*session.gpu, session.overlays, panel.overlay, tiles, panel.highlight_tiles);
                // A failure here is logged and the panel stays in its mode. The switch to raw is
                // left to upload and take_submissions.
                if (auto const* error = std::get_if<std::string>(&result)) {
                    log_once(session.once_keys, "panel_video_up", fmt::format("[vr] パネルの動画のコマを上げられません（{}）", *error));
                }
            }
        }
    }

    // 7-8.
    take_submissions(session, panel);
    dump_picture(session, panel, now_ms);
}

}
