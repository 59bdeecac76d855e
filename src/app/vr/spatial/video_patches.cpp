// SPDX-License-Identifier: MIT
#include "app/vr/spatial/video_patches.h"

#include "app/vr/openvr/vr_gpu.h"

#include <algorithm>
#include <cmath>

namespace velmarin::vr {

namespace {

// Picks the clip frame due for each of the leading picture layers and turns it into opaque pixels
// for the panel. `compose_video_patches` does the gating and bookkeeping, `frame_due` maps time to
// a frame index, and `compose` samples, blends and rounds. State between calls lives in the panel:
// one record per layer in `video_last_frames` and one start time per media name in
// `video_started_at`. A record spares the clip lookup until its time runs out, and it suppresses
// the patch when the index has not moved.
std::uint8_t mixed(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0F, 255.0F)); }

/// The frame of `clip` due at `now_ms` for a clip first found at `start_ms`, standing from
/// `now_ms` until the clip's next frame is due.
LayerFrame frame_due(DecodedClip const& clip, std::uint64_t start_ms, std::uint64_t now_ms)
{
    // A clock behind the start counts as zero elapsed; the unsigned subtraction would otherwise
    // wrap to a huge step.
    std::uint64_t const elapsed = now_ms >= start_ms ? now_ms - start_ms : 0;
    std::uint64_t const interval = std::max<std::uint64_t>(1, clip.interval_ms);
    std::uint64_t const step = elapsed / interval;
    // With start 1000, interval 40 and now 1100 the step is 2, so frame 2 of a ten-frame clip
    // stands until 1120. `frame_count` must not be zero here.
    return { static_cast<std::uint32_t>(step % clip.frame_count), now_ms, start_ms + (step + 1) * interval };
}

PicturePatch compose(PictureLayer const& layer, DecodedClip const& clip, std::uint32_t index,
    std::vector<std::uint8_t> const& picture)
{
    PixelRect const rect = layer.rect;
    PixelRect const cut = layer.clip;
    auto const frame = clip.frame(index);
    auto const frame_w = static_cast<std::int64_t>(clip.width);
    auto const frame_h = static_cast<std::int64_t>(clip.height);

    // The source columns are the same for each row, so they are worked out once. A 640 px wide
    // frame in a layer at x 100, 320 px wide and cut at x 110, starts at column 10 * 640 / 320 =
    // 20.
    std::vector<std::int64_t> columns(static_cast<std::size_t>(cut.w));
    for (std::int32_t i = 0; i < cut.w; ++i) {
        std::int64_t const sx = (static_cast<std::int64_t>(cut.x) + i - rect.x) * frame_w / rect.w;
        columns[static_cast<std::size_t>(i)] = std::clamp<std::int64_t>(sx, 0, frame_w - 1);
    }
    // Overlay pixels are addressed one to one by layer coordinates, so an overlay of another size
    // is left out.
    LayerOverlay const* overlay
        = layer.overlay && layer.overlay->width == rect.w && layer.overlay->height == rect.h ? layer.overlay.get() : nullptr;
    float const r = static_cast<float>(layer.radius);
    float const w = static_cast<float>(rect.w);
    float const h = static_cast<float>(rect.h);
    auto const panel_w = static_cast<std::int64_t>(openvr::panel_width);
    auto const panel_h = static_cast<std::int64_t>(openvr::panel_height);
    bool const has_picture = picture.size() >= static_cast<std::size_t>(panel_w * panel_h * 4);

    PicturePatch patch { std::vector<std::uint8_t>(static_cast<std::size_t>(cut.w) * static_cast<std::size_t>(cut.h) * 4),
        cut.x, cut.y, cut.w, cut.h };
    for (std::int32_t j = 0; j < cut.h; ++j) {
        std::int64_t const y = static_cast<std::int64_t>(cut.y) + j;
        std::int64_t const ry = y - rect.y;
        std::int64_t const sy = std::clamp<std::int64_t>(ry * frame_h / rect.h, 0, frame_h - 1);
        std::uint8_t const* source_row = frame.data() + static_cast<std::size_t>(sy * frame_w * 4);
        bool const overlay_row = overlay && ry >= 0 && ry < overlay->height && static_cast<std::size_t>(ry) < overlay->row_flags.size()
            && overlay->row_flags[static_cast<std::size_t>(ry)] != 0;
        float const fry = static_cast<float>(ry);
        bool const corner_row = fry < r || fry >= h - r;
        std::uint8_t* out = patch.pixels.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(cut.w) * 4;
        for (std::int32_t i = 0; i < cut.w; ++i, out += 4) {
            std::uint8_t const* s = source_row + columns[static_cast<std::size_t>(i)] * 4;
            std::uint8_t c[3] = { s[2], s[1], s[0] };
            std::int64_t const x = static_cast<std::int64_t>(cut.x) + i;
            std::int64_t const rx = x - rect.x;
            if (overlay_row && rx >= 0 && rx < overlay->width) {
                std::size_t const at = (static_cast<std::size_t>(ry) * static_cast<std::size_t>(overlay->width) + static_cast<std::size_t>(rx)) * 4;
                if (at + 3 <= overlay->on_black.size() && at + 3 <= overlay->on_white.size()) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        std::uint32_t const lo = overlay->on_black[at + k];
                        std::uint32_t const hi = overlay->on_white[at + k];
                        // The overlay is known by its look on black and on white; the difference
                        // is the share of the video that shows through. With lo 50, hi 178 and a
                        // video value of 200, 128 * 200 / 255 rounds to 100 and the result is 150.
                        std::uint32_t const through = hi > lo ? hi - lo : 0;
                        c[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, lo + (through * c[k] + 127) / 255));
                    }
                }
            }
            if (corner_row) {
                // `d` is the distance from the layer shrunk by the radius, so `a` falls from 1 to
                // 0 across the rounded edge. In a 200 × 100 layer of radius 24, the first pixel
                // has dx = dy = 23.5, d about 33.2 and a = 0: only the panel picture shows.
                // Mid-row at the top, d is 23.5 and a is 1.
                float const dx = std::fabs(static_cast<float>(rx) + 0.5F - w / 2) - (w / 2 - r);
                float const dy = std::fabs(fry + 0.5F - h / 2) - (h / 2 - r);
                float const d = std::min(std::max(dx, dy), 0.0F) + std::hypot(std::max(dx, 0.0F), std::max(dy, 0.0F));
                float const a = std::clamp(r - d + 0.5F, 0.0F, 1.0F);
                if (a < 1.0F && has_picture && x >= 0 && x < panel_w && y >= 0 && y < panel_h) {
                    std::uint8_t const* p = picture.data() + static_cast<std::size_t>((y * panel_w + x) * 4);
                    for (std::size_t k = 0; k < 3; ++k) {
                        c[k] = mixed(static_cast<float>(c[k]) * a + static_cast<float>(p[k]) * (1.0F - a));
                    }
                }
            }
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
            out[3] = 255;
        }
    }
    return patch;
}

}

std::pair<std::uint32_t, std::uint32_t> layer_decode_size(PictureLayer const& layer)
{
    if (layer.full_size) {
        return { 640, 360 };
    }
    auto const half = [](std::int32_t side) {
        std::int32_t const value = side / 2;
        return value < 3 ? 2U : static_cast<std::uint32_t>(value);
    };
    return { half(layer.rect.w), half(layer.rect.h) };
}

std::vector<PicturePatch> compose_video_patches(SpatialPanel& panel, std::uint64_t now_ms, bool force)
{
    std::vector<PicturePatch> patches;
    if (!panel.placed || panel.dashboard_open || panel.hand_lowered || panel.headset_removed || !panel.frame_handed_over
        || panel.raw_mode || !panel.decoded_clips || !panel.full_picture) {
        return patches;
    }
    if (panel.video_last_frames.size() != panel.picture_layers.size()) {
        panel.video_last_frames.assign(panel.picture_layers.size(), std::nullopt);
    }
    std::size_t const count = std::min(panel.picture_layers.size(), animated_layers);
    for (std::size_t i = 0; i < count; ++i) {
        PictureLayer const& layer = panel.picture_layers[i];
        auto& last = panel.video_last_frames[i];
        // The frame composed last stands until the clip's next one is due: the clip is not
        // looked up again before (a clock set back looks at once).
        if (!force && last && now_ms >= last->from_ms && now_ms < last->until_ms) {
            continue;
        }
        auto const [decode_w, decode_h] = layer_decode_size(layer);
        auto const clip = panel.decoded_clips(layer.media, decode_w, decode_h);
        if (!clip) {
            // Forgetting the record makes the layer compose again once its clip is back, even at
            // the same index.
            last.reset();
            continue;
        }
        // An empty clip would make `frame_due` divide by zero.
        if (clip->frame_count == 0) {
            continue;
        }
        // The first time a media name's clip is found is kept, so layers sharing that name stay in
        // step.
        std::uint64_t const start = panel.video_started_at.try_emplace(layer.media, now_ms).first->second;
        LayerFrame const due = frame_due(*clip, start, now_ms);
        // The index can repeat, as in a clip of one frame; only the record's time window is
        // renewed then.
        if (!force && last && last->index == due.index) {
            last = due;
            continue;
        }
        // `compose` relies on these checks for its divisions, clamps and frame reads. The record
        // stays as it was.
        if (layer.clip.w < 1 || layer.clip.h < 1 || layer.rect.w < 1 || layer.rect.h < 1 || clip->width == 0 || clip->height == 0
            || clip->pixels.size() < (static_cast<std::size_t>(due.index) + 1) * clip->frame_bytes()) {
            continue;
        }
        patches.push_back(compose(layer, *clip, due.index, *panel.full_picture));
        last = due;
    }
    return patches;
}

}
