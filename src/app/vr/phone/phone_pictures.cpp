// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_pictures.h"

#include "app/vr/spatial/ui_list.h"
#include "base/panic.h"
#include "core/draw/canvas.h"
#include "core/draw/fonts.h"
#include "core/draw/png_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sched.h>

namespace velmarin::vr {

namespace {

namespace st = phone_style;

// Corner radius shared by the poster boxes and the pasted video frames, so a frame covers its
// poster exactly. The row test against 20 in paste_video_frame depends on the same value; change
// both together.
constexpr std::int32_t tile_corner = 20;

struct SampleClipFile {
    std::string_view id;
    std::string_view name;
};

// The ids match the clips of phone_sample_timeline; an id that isn't listed gets no frame, and its
// tile keeps the poster or placeholder already painted.
constexpr std::array<SampleClipFile, 5> sample_clip_files { {
    { "c1", "aquarium" },
    { "c2", "beach" },
    { "c3", "cafeday" },
    { "c4", "lake" },
    { "c9", "lanterns" },
} };

// Gives none when the file cannot be opened; an empty file gives an empty vector, which goes on to
// the decoder.
std::optional<std::vector<std::uint8_t>> read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The parentheses around the first argument keep the line from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

/// Whether a poster holds the pixels its size promises (an empty one is drawn as missing).
bool usable(std::shared_ptr<Picture const> const& picture)
{
    // Three bytes a pixel, so 320 × 180 needs at least 172,800; the cast makes the product
    // std::size_t before it can overflow a narrower type.
    return picture && picture->width > 0 && picture->height > 0
        && picture->rgb.size() >= std::size_t(picture->width) * picture->height * 3;
}

draw::TextAlign align_of(std::uint8_t alignment)
{
    switch (alignment) {
    case 1: return draw::TextAlign::Centre;
    case 2: return draw::TextAlign::Right;
    default: return draw::TextAlign::Left;
    }
}

// Sets the face on the canvas for one draw and then clears it. It resets to none instead of
// restoring an earlier override, so callers must not nest overrides around it.
void draw_text_with_face(draw::GdiCanvas& canvas, std::optional<std::string_view> face, std::string_view text,
    PixelRect rect, std::int32_t max_size, std::int32_t min_size, bool bold, std::uint8_t style, draw::TextAlign align,
    bool wrap)
{
    if (face)
        canvas.face_override = std::string(*face);
    draw::canvas_draw_text(canvas, text, rect, max_size, min_size, bold, style_colour(style), align, wrap);
    if (face)
        canvas.face_override.reset();
}

// Picks the drawing by the item's type at compile time. The last branch takes whatever the tests
// above leave, today only PhoneButton, so a new item type needs its own branch before it.
void paint_item(draw::GdiCanvas& canvas, PhoneItem const& item, PictureMap const& posters)
{
    std::visit(
        [&](auto const& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, PhonePlate>) {
                draw::canvas_fill_round_rect(canvas, kind.rect, float(kind.radius), style_colour(kind.style));
            } else if constexpr (std::is_same_v<Kind, PhoneTextItem>) {
                // The count taken before drawing marks where this item's own overflows start, so
                // taking them off for ignore_overflow leaves those of earlier items counted.
                std::size_t const mark = draw::canvas_overflow_count(canvas);
                draw_text_with_face(canvas, kind.emoji_face ? std::optional(draw::emoji_face) : std::nullopt, kind.text,
                    kind.rect, kind.max_size, kind.min_size, kind.bold, kind.style, align_of(kind.alignment), kind.wrap);
                if (kind.ignore_overflow)
                    draw::canvas_take_overflow(canvas, mark);
            } else if constexpr (std::is_same_v<Kind, PhonePoster>) {
                // The box goes down first, so that a missing or unusable poster still shows a tile
                // with its placeholder on top.
                draw::canvas_fill_round_rect(canvas, kind.rect, float(tile_corner), style_colour(st::empty_box));
                auto found = kind.media_path.empty() ? posters.end() : posters.find(kind.media_path);
                if (found != posters.end() && usable(found->second)) {
                    draw::canvas_draw_image(canvas, found->second, kind.rect, float(tile_corner));
                } else {
                    draw_text_with_face(canvas, std::nullopt, kind.placeholder, kind.rect, 30, 22, false, st::secondary,
                        draw::TextAlign::Centre, false);
                }
            } else if constexpr (std::is_same_v<Kind, PhoneCheck>) {
                if (kind.checked) {
                    draw::canvas_fill_round_rect(canvas, kind.rect, 14, style_colour(st::primary));
                    draw_text_with_face(canvas, draw::symbol_face, "✓", kind.rect, 44, 30, true, st::on_primary,
                        draw::TextAlign::Centre, false);
                } else {
                    auto const r = kind.rect;
                    draw::canvas_fill_round_rect(canvas, r, 14, style_colour(st::secondary));
                    // The inner box is inset by 4 on each side, which leaves a 4 px ring of the
                    // secondary colour: a 48 × 48 check gets a 40 × 40 centre.
                    draw::canvas_fill_round_rect(canvas, { r.x + 4, r.y + 4, r.w - 8, r.h - 8 }, 11, style_colour(st::plain));
                }
            } else {
                std::uint8_t plate = st::plain;
                std::uint8_t label = st::text;
                // The order decides when flags combine: disabled wins over selected, and selected
                // over primary. A selected primary button therefore has the pressed plate with the
                // ordinary text colour.
                if (!kind.enabled) {
                    plate = st::disabled;
                    label = st::disabled_text;
                } else if (kind.selected) {
                    plate = st::pressed;
                } else if (kind.primary) {
                    plate = st::primary;
                    label = st::on_primary;
                }
                auto const r = kind.rect;
                draw::canvas_fill_round_rect(canvas, r, 26, style_colour(plate));
                draw_text_with_face(canvas, std::nullopt, kind.label, { r.x + 12, r.y, r.w - 24, r.h }, 38, 22, true, label,
                    draw::TextAlign::Centre, false);
            }
        },
        item.kind);
}

/// The clip of a sample media path at the tile's size, read and decoded on first use.
VideoFrameCache::Entry load_sample_clip(std::filesystem::path const& samples, std::string_view name, PixelRect frame)
{
    auto bytes = read_file(samples / "clips" / (std::string(name) + ".mp4"));
    if (!bytes)
        return nullptr;
    // The casts to unsigned need a positive size; paste_video_frames skips tiles without one
    // before it calls the loader.
    auto decoded = decode_mp4_frames(*bytes, std::uint32_t(frame.w), std::uint32_t(frame.h), frame.w > 320);
    if (!decoded)
        return nullptr;
    return std::make_shared<DecodedClip const>(std::move(*decoded));
}

// Takes each tile from media path to clip name, cached clip, still frame and paste. A step that
// fails skips just that tile, leaving what paint_item drew there.
void paste_video_frames(PhonePictureContext const& picture, PhonePage const& page, std::span<std::uint8_t> pixels)
{
    // Held for the whole loop and given back by the destructor on leaving.
    VideoFrameCache::Borrow cache(picture.video_cache);
    for (auto const& tile : page.tiles) {
        auto const name = sample_clip_name(tile.media_path);
        if (!name || tile.frame.w <= 0 || tile.frame.h <= 0)
            continue;
        // The size is part of the key because clips are decoded at tile size; the position is not,
        // so a scrolled tile reuses its entry. The loader runs only for a new key.
        auto const& clip = cache.get({ tile.media_path, tile.frame.w, tile.frame.h },
            [&] { return load_sample_clip(picture.samples, *name, tile.frame); });
        if (!clip || clip->frame_count == 0)
            continue;
        std::uint32_t const index = still_frame_index(clip->interval_ms, clip->frame_count);
        // The chosen frame must lie wholly within the decoded bytes: index 3 needs room for four
        // frames.
        if (std::size_t(index + 1) * clip->frame_bytes() > clip->pixels.size())
            continue;
        std::vector<std::uint8_t> const frame(clip->frame(index).begin(), clip->frame(index).end());
        paste_video_frame(pixels, tile, frame);
    }
}

}

// Strips the prefix if present and compares what precedes the next slash: "/media/c2/sub" becomes
// "c2/sub", then "c2", and gives "beach". With no slash left, the whole rest is the id.
std::optional<std::string_view> sample_clip_name(std::string_view media_path)
{
    constexpr std::string_view prefix = "/media/";
    if (media_path.starts_with(prefix))
        media_path.remove_prefix(prefix.size());
    std::string_view const id = media_path.substr(0, media_path.find('/'));
    for (auto const& file : sample_clip_files) {
        if (file.id == id)
            return file.name;
    }
    return std::nullopt;
}

VideoFrameCache::Borrow::Borrow(VideoFrameCache& cache)
    : m_cache(cache)
{
    if (m_cache.m_borrowed)
        panic("the phone pictures' video cache is already borrowed");
    m_cache.m_borrowed = true;
}

VideoFrameCache::Borrow::~Borrow() { m_cache.m_borrowed = false; }

// Looks up before calling load, so a stored null entry counts as found and is not retried. The
// reference stays valid while the cache lives, since map nodes do not move and entries are not
// erased.
VideoFrameCache::Entry const& VideoFrameCache::Borrow::get(Key const& key, std::function<Entry()> const& load)
{
    auto found = m_cache.m_entries.find(key);
    if (found == m_cache.m_entries.end())
        found = m_cache.m_entries.emplace(key, load()).first;
    return found->second;
}

std::uint32_t still_frame_index(std::uint32_t interval_ms, std::uint32_t count)
{
    // At 33 ms a frame, 1400 / 33 is 42; a clip of 30 frames wraps to 42 % 30 = 12. The max calls
    // keep both divisors above zero.
    return (1'400 / std::max<std::uint32_t>(interval_ms, 1)) % std::max<std::uint32_t>(count, 1);
}

void paste_video_frame(std::span<std::uint8_t> picture, PhoneVideoTile const& tile, std::span<std::uint8_t const> frame)
{
    std::int64_t const fw = tile.frame.w;
    std::int64_t const fh = tile.frame.h;
    // Computed in 64 bits; together with the picture check below, it keeps the unchecked copies
    // further down within both buffers.
    if (fw <= 0 || fh <= 0 || frame.size() < std::size_t(fw * 4 * fh))
        return;
    if (picture.size() < std::size_t(phone_width) * phone_height * 4)
        return;
    auto const& v = tile.visible;
    // Cuts the visible rect to the picture, widening before the additions so that y + h and x + w
    // cannot overflow.
    std::int64_t const row_begin = std::max<std::int64_t>(v.y, 0);
    std::int64_t const row_end = std::min<std::int64_t>(std::int64_t(v.y) + v.h, phone_height);
    std::int64_t const column_begin = std::max<std::int64_t>(v.x, 0);
    std::int64_t const column_end = std::min<std::int64_t>(std::int64_t(v.x) + v.w, phone_width);
    if (row_end <= row_begin || column_end <= column_begin)
        return;
    double const radius = tile_corner;
    for (std::int64_t r = row_begin; r < row_end; ++r) {
        // Row within the frame: with the frame's top at 300, picture row 310 reads frame row 10. A
        // frame partly scrolled off has a negative top and starts further down.
        std::int64_t const s = r - tile.frame.y;
        if (s < 0 || s >= fh)
            continue;
        // Columns of the frame only: a visible rect wider than the frame copies nothing more.
        std::int64_t const c0 = std::max<std::int64_t>(column_begin, tile.frame.x);
        std::int64_t const c1 = std::min<std::int64_t>(column_end, tile.frame.x + fw);
        if (c1 <= c0)
            continue;
        // Rows clear of the rounded corners are copied whole, alpha included: rows 20 to 159 of a
        // 180-row frame. Frames of 40 rows or fewer have none and blend throughout.
        if (s >= 20 && s < fh - 20) {
            std::memcpy(&picture[std::size_t(r * phone_width + c0) * 4], &frame[std::size_t(s * fw + (c0 - tile.frame.x)) * 4],
                std::size_t(c1 - c0) * 4);
            continue;
        }
        // Signed distance of the pixel centre, vertically, from the frame's inner box shrunk by
        // the radius; w is the same across. Both use the whole frame, so a tile cut by the clip
        // keeps a straight edge there.
        double const u = std::abs(double(s) + 0.5 - double(fh) / 2) + (radius - double(fh) / 2);
        for (std::int64_t c = c0; c < c1; ++c) {
            double const fx = double(c - tile.frame.x);
            double const w = std::abs(fx + 0.5 - double(fw) / 2) + (radius - double(fw) / 2);
            double const outside = std::min(std::max(u, w), 0.0) + std::sqrt(std::pow(std::max(w, 0.0), 2) + std::pow(std::max(u, 0.0), 2));
            // Fades over about one pixel at the arc. In a 320 × 180 frame, row 0 has u = 19.5;
            // column 14 has w = 5.5, distance 20.26 and coverage 0.24, while column 20 has w =
            // -0.5 and coverage 1.
            double const coverage = std::clamp(radius - outside + 0.5, 0.0, 1.0);
            if (coverage <= 0)
                continue;
            std::uint8_t const* source = &frame[std::size_t(s * fw + (c - tile.frame.x)) * 4];
            std::uint8_t* target = &picture[std::size_t(r * phone_width + c) * 4];
            // Blends colour only; the target keeps its alpha. At coverage 0.25, 200 over 100 gives
            // 125.
            for (std::size_t k = 0; k < 3; ++k) {
                double const mixed = std::round(source[k] * coverage + target[k] * (1 - coverage));
                target[k] = static_cast<std::uint8_t>(std::clamp(mixed, 0.0, 255.0));
            }
        }
    }
}

std::optional<draw::CanvasImage> paint_phone_page(PhonePictureContext const& picture, PhonePage const& page, bool with_video)
{
    auto canvas = draw::canvas_new(phone_width, phone_height, picture.lang);
    if (!canvas)
        return std::nullopt;
    std::optional<PixelRect> clip;
    for (auto const& item : page.items) {
        // Items are painted in list order, later ones on top, and the canvas clip is touched only
        // when it differs from the previous item's.
        if ((item.clip || clip) && item.clip != clip) {
            draw::canvas_set_clip(*canvas, item.clip);
            clip = item.clip;
        }
        paint_item(*canvas, item, picture.posters);
    }
    if (clip)
        draw::canvas_set_clip(*canvas, std::nullopt);
    draw::CanvasImage image = draw::canvas_finish(std::move(*canvas), 48);
    // Both the pasting and the PNG rely on this exact size.
    if (image.pixels.size() != std::size_t(phone_width) * phone_height * 4)
        return std::nullopt;
    // Pasted onto the finished pixels, so frames cover whatever the page painted inside a tile's
    // visible rect.
    if (with_video)
        paste_video_frames(picture, page, image.pixels);
    return image;
}

// Without a canvas it returns early, writing no file and leaving report and problems as they were.
void draw_phone(PhonePictureContext const& picture, std::string_view state, PhoneModel const& model, PhoneFeed const& feed,
    bool with_video)
{
    PhonePage const page = build_phone_page(model, feed, picture.context);
    auto image = paint_phone_page(picture, page, with_video);
    if (!image)
        return;
    draw::save_sample_png(picture.folder, picture.prefix + "_phone_" + std::string(state), *image, phone_width, phone_height,
        picture.report, picture.problems);
}

// Looks at least once, and checks for notices before the time limit, so a notice found late still
// ends the wait as a success. Both exits return only the elapsed time.
std::chrono::nanoseconds drain_until_ready(std::function<void(std::vector<openvr::SubmitRecord>&)> const& take,
    std::function<void()> const& release_stale, DrainClock const& clock)
{
    auto const start = clock();
    std::vector<openvr::SubmitRecord> notices;
    while (true) {
        take(notices);
        auto const elapsed = clock() - start;
        if (!notices.empty()) {
            notices.clear();
            return elapsed;
        }
        if (elapsed > std::chrono::milliseconds(500))
            return elapsed;
        release_stale();
        // Yields instead of sleeping, so the wait is not rounded up to a sleep interval.
        sched_yield();
    }
}

std::chrono::nanoseconds drain_until_ready(openvr::VrGpu& gpu, openvr::FnTable const& overlay_table)
{
    return drain_until_ready([&](std::vector<openvr::SubmitRecord>& into) { gpu.take_submit_results(into); },
        [&] { pump_overlay_textures(gpu, overlay_table); });
}

}
