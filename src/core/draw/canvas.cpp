// SPDX-License-Identifier: MIT
#include "core/draw/canvas.h"

#include "base/utf8.h"
#include "core/draw/font_maps.h"
#include "core/draw/fonts.h"
#include "core/draw/png_file.h"
#include "core/draw/resize.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

namespace velmarin::embedded {
// Draws rectangles, pictures, an icon and text into a Cairo ARGB32 image and turns the result into
// RGBA bytes. Shapes and pictures are written straight into the pixel memory between a flush and a
// mark-dirty call, while text goes through one Pango layout per canvas. Text is first fitted by
// measuring, then laid out and shown; texts that do not fit are listed in the canvas until the
// finish moves them into the image. The alpha byte is unused while drawing and is set by the
// finish. Measured extents, scaled pictures and icons are cached per thread, fonts per canvas.
extern unsigned char const mascot_icon_png[];
extern std::size_t const mascot_icon_png_size;
}

namespace velmarin::draw {

namespace {

// Counts what was made on this thread, not what was found in a cache, so two readings can be
// compared only when they come from the same thread.
thread_local DrawCounters counters;

/// The scaled copies of `canvas_draw_image`, least recently used first.
struct ScaledPicture {
    // Holding the source keeps its address from being reused by another picture, which the lookup
    // by pointer relies on.
    std::shared_ptr<Picture const> source;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::shared_ptr<Picture const> scaled;
};
constexpr std::size_t scaled_picture_limit = 16;

std::string_view ui_face(Lang language)
{
    switch (language) {
    case Lang::Ja:
        return "Yu Gothic UI";
    case Lang::En:
        return "Segoe UI";
    case Lang::Ko:
        return "Malgun Gothic";
    case Lang::ZhHant:
        return "Microsoft JhengHei UI";
    }
    return "Segoe UI";
}

/// Sets the fallback flag for one text operation and puts the old value back after it.
class FallbackScope {
public:
    // The old value is taken in the initialiser list, before the body changes the flag. Nested
    // scopes and early returns therefore restore the right value. The canvas must stay in place
    // while the scope lives, as it is held by reference.
    FallbackScope(GdiCanvas& canvas, bool needed)
        : m_canvas(canvas)
        , m_previous(canvas.fallback_active)
    {
        canvas.fallback_active = needed;
    }
    ~FallbackScope() { m_canvas.fallback_active = m_previous; }
    FallbackScope(FallbackScope const&) = delete;
    FallbackScope& operator=(FallbackScope const&) = delete;

private:
    GdiCanvas& m_canvas;
    bool m_previous;
};

/// Measures with the canvas's fonts, for the fitting loops.
class CanvasMeasurer final : public TextMeasurer {
public:
    explicit CanvasMeasurer(GdiCanvas& canvas)
        : m_canvas(canvas)
    {
    }
    // Selects the font anew for each call, so the canvas's fallback flag at that moment counts. A
    // FallbackScope has to be open before a fitting loop starts, or the text is fitted with one
    // face and drawn with another.
    TextExtent measure(std::int32_t size, bool bold, std::string_view text, std::int32_t width, bool wrap) override
    {
        return measure_text(m_canvas, select_font(m_canvas, size, bold), text, width, wrap);
    }

private:
    GdiCanvas& m_canvas;
};

/// A mascot icon decoded once per thread, with its one scaled copy.
struct IconCache {
    // Set before the first attempt and kept after a failed one, so a picture that cannot be
    // decoded is tried once per thread and slot.
    bool decoded { false };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> rgba; // empty: absent (not decodable)
    // The size `scaled` was made for. Zero means no copy yet, and since sizes of zero or less are
    // refused before the comparison, the first draw makes one.
    std::int32_t size { 0 };
    std::vector<std::uint8_t> scaled;
};

std::span<unsigned char const> mascot_icon(bool /*light*/)
{
    return { embedded::mascot_icon_png, embedded::mascot_icon_png_size };
}

/// The largest width or height a text layout takes (Pango counts in 1/1024 px in 32 bits).
constexpr std::int32_t max_layout_px = 1'000'000;

enum class LayoutKind : std::uint8_t {
    Measure,    // one line, or wrapped at the width
    Plain,      // broken only at line feeds
    SingleLine, // one line, ellipsised at the width
    Wrapped,    // broken at line feeds and the width, ellipsised at the height
};

/// The text extents measured on this thread. An extent depends only on the faces the
/// thread's font map chooses, the text context's language, the font, the wrapping width and
/// the text, so the fitting of an unchanged text in a redrawn picture measures nothing
/// again. Two halves: a full current half becomes the previous one, and what is looked up
/// there moves back, so the texts still drawn stay.
class MeasureMemo {
public:
    std::optional<TextExtent> find(std::string const& key)
    {
        if (auto found = m_current.find(key); found != m_current.end()) {
            return found->second;
        }
        auto found = m_previous.find(key);
        if (found == m_previous.end()) {
            return std::nullopt;
        }
        // Copied out before `keep`, which may replace the previous half and so destroy the entry
        // `found` points to.
        TextExtent const extent = found->second;
        keep(key, extent);
        return extent;
    }
    void keep(std::string const& key, TextExtent extent)
    {
        // A full current half pushes out the older one, so at most 2 * 2048 extents are held.
        // Entries not looked up during a whole half are dropped without any bookkeeping per entry.
        if (m_current.size() >= half_limit) {
            m_previous = std::move(m_current);
            // A moved-from map is valid but its content is unspecified, so it is emptied
            // explicitly.
            m_current.clear();
        }
        m_current.emplace(key, extent);
    }

private:
    static constexpr std::size_t half_limit = 2048;
    std::unordered_map<std::string, TextExtent> m_current;
    std::unordered_map<std::string, TextExtent> m_previous;
};

/// The memo's key of one measurement: the fixed-size values, the face, a NUL, the text.
std::string measure_key(Lang language, CanvasFont const& font, std::string_view text, std::int32_t width)
{
    // Part of the key so that an extent kept under one generation number is not found under
    // another.
    std::uint64_t const generation = thread_font_generation();
    std::string key;
    key.reserve(sizeof(generation) + 3 * sizeof(std::int32_t) + 2 + font.face.size() + text.size());
    // Appends the raw bytes of a value. This suits plain numbers, and the byte order does not
    // matter because keys stay within the process.
    auto const add = [&key](auto const& value) { key.append(reinterpret_cast<char const*>(&value), sizeof(value)); };
    add(generation);
    add(font.size);
    add(font.weight);
    add(width);
    key.push_back(static_cast<char>(language));
    key.append(font.face);
    // Separates face and text; without it the face "AB" with the text "C" and the face "A" with
    // "BC" would share a key. The text comes last, so it needs no end mark.
    key.push_back('\0');
    key.append(text);
    return key;
}

PangoAlignment pango_alignment(TextAlign align)
{
    switch (align) {
    case TextAlign::Left:
        return PANGO_ALIGN_LEFT;
    case TextAlign::Centre:
        return PANGO_ALIGN_CENTER;
    case TextAlign::Right:
        return PANGO_ALIGN_RIGHT;
    }
    return PANGO_ALIGN_LEFT;
}

}

/// A font of the cache with its Pango description.
struct CachedFont {
    CanvasFont font;
    // Freed by the destructor of the CanvasSurface whose map holds this entry, not by CachedFont
    // itself.
    PangoFontDescription* description { nullptr };
};

// Owns the Cairo and Pango objects of one canvas. It lives behind a pointer, so moving a canvas
// leaves these objects and the cached fonts where they are.
struct CanvasSurface {
    cairo_surface_t* surface { nullptr };
    cairo_t* cairo { nullptr };
    PangoContext* context { nullptr };
    PangoLayout* layout { nullptr };
    /// The language the text context was made with.
    Lang language { Lang::Ja };
    // Keyed by face, size and weight. The entries are allocated one by one, so a CanvasFont
    // reference from `select_font` stays good while others are added.
    std::map<std::tuple<std::string, std::int32_t, std::int32_t>, std::unique_ptr<CachedFont>> fonts;

    CanvasSurface() = default;
    // A copy would release the same raw pointers a second time.
    CanvasSurface(CanvasSurface const&) = delete;
    CanvasSurface& operator=(CanvasSurface const&) = delete;
    ~CanvasSurface()
    {
        // Each pointer is tested because `CanvasAccess::open` can stop halfway, for example with a
        // surface but no text context. Users go before what they use: the layout before its
        // context, the drawing context before its surface.
        if (layout != nullptr) {
            g_object_unref(layout);
        }
        if (context != nullptr) {
            g_object_unref(context);
        }
        for (auto& [key, cached] : fonts) {
            pango_font_description_free(cached->description);
        }
        if (cairo != nullptr) {
            cairo_destroy(cairo);
        }
        if (surface != nullptr) {
            cairo_surface_destroy(surface);
        }
    }
};

// The one place in this code that touches a canvas's own `m_` members; the free functions below go
// through it. A change to how a canvas stores its surface, clip or overflow list therefore stays
// within this struct.
struct CanvasAccess {
    static GdiCanvas make() { return GdiCanvas(); }
    // In bytes, as Cairo chose it, so rows must be found by it and not by width * 4.
    // `fill_rect_rgb` is given pixels instead, hence the division by 4 at its calls.
    static std::int32_t stride(GdiCanvas const& canvas) { return cairo_image_surface_get_stride(canvas.m_surface->surface); }

    /// The pixel memory, after pending drawing reached it.
    static std::span<std::uint8_t> pixels(GdiCanvas& canvas)
    {
        cairo_surface_flush(canvas.m_surface->surface);
        return { cairo_image_surface_get_data(canvas.m_surface->surface),
            static_cast<std::size_t>(stride(canvas)) * static_cast<std::size_t>(canvas.m_height) };
    }
    /// After writing pixels directly.
    static void pixels_written(GdiCanvas& canvas) { cairo_surface_mark_dirty(canvas.m_surface->surface); }

    // Sets up the canvas's single layout for one text. Each setting is written again on each call,
    // so nothing carries over from the text before. The layout returned is not the caller's to
    // free, and the next call changes it: measure first, then lay out and show. The font must come
    // from `select_font` on the same canvas, since its description is looked up there.
    static PangoLayout* layout(GdiCanvas& canvas, CanvasFont const& font, std::string_view text, LayoutKind kind,
        std::int32_t width, std::int32_t height, TextAlign align)
    {
        PangoLayout* layout = canvas.m_surface->layout;
        pango_layout_set_font_description(layout, description_of(canvas, font));
        // Pango needs valid UTF-8, so other bytes are decoded with replacements first. Pango
        // copies the text, so the local string may end here. The length casts rely on
        // `text_length_ok`, which the callers check.
        if (utf8::is_valid(text)) {
            pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        } else {
            std::string const readable = utf8::decode_lossy(text);
            pango_layout_set_text(layout, readable.data(), static_cast<int>(readable.size()));
        }
        // Capped before the multiplication by PANGO_SCALE: 1,000,000 * 1024 = 1,024,000,000 still
        // fits in 32 bits.
        width = std::min(width, max_layout_px);
        height = std::min(height, max_layout_px);
        // A measurement wraps when its width is zero or more; -1 asks for one line.
        bool const wrap = kind == LayoutKind::Wrapped || (kind == LayoutKind::Measure && width >= 0);
        // In this mode a line feed does not start a new line. Plain and Wrapped leave it off, so
        // their line feeds break.
        pango_layout_set_single_paragraph_mode(layout, kind == LayoutKind::SingleLine || (kind == LayoutKind::Measure && !wrap));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        // For Pango -1 means no width at all, while 0 would wrap as tightly as possible. Negative
        // boxes are raised to 0 so they do not turn into "no limit".
        pango_layout_set_width(layout, wrap || kind == LayoutKind::SingleLine ? std::max(width, 0) * PANGO_SCALE : -1);
        pango_layout_set_ellipsize(
            layout, kind == LayoutKind::SingleLine || kind == LayoutKind::Wrapped ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
        // A positive height makes the ellipsis appear on the last line that fits. With -1 Pango
        // ellipsises each paragraph on its first line, which suits SingleLine.
        pango_layout_set_height(layout, kind == LayoutKind::Wrapped ? std::max(height, 0) * PANGO_SCALE : -1);
        pango_layout_set_alignment(layout, pango_alignment(align));
        return layout;
    }

    static void show(GdiCanvas& canvas, PangoLayout* layout, PixelRect rect, std::int32_t y_offset, Colour colour)
    {
        PixelRect const area = canvas_clip_area(canvas);
        // Text is cut to its own box as well as to the canvas's clip; if nothing of the box is
        // visible, Cairo is not called.
        auto const box = rect_intersect(rect, area);
        if (!box) {
            return;
        }
        cairo_t* cr = canvas.m_surface->cairo;
        // The clip can only shrink within a Cairo state, so save and restore keep this box from
        // limiting later texts.
        cairo_save(cr);
        cairo_rectangle(cr, box->x, box->y, box->w, box->h);
        cairo_clip(cr);
        // A Colour holds red in its lowest byte, then green, then blue: 0x0000FF is pure red.
        cairo_set_source_rgb(cr, static_cast<double>(colour & 0xFF) / 255.0, static_cast<double>((colour >> 8) & 0xFF) / 255.0,
            static_cast<double>((colour >> 16) & 0xFF) / 255.0);
        // Starts from the full box and not from the clipped one, so a partly hidden text is cut
        // and not shifted. A negative offset, from a text taller than its box, cuts top and bottom
        // alike.
        cairo_move_to(cr, rect.x, static_cast<double>(rect.y) + y_offset);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
    }

    static std::map<std::tuple<std::string, std::int32_t, std::int32_t>, std::unique_ptr<CachedFont>>& fonts(GdiCanvas& canvas)
    {
        return canvas.m_surface->fonts;
    }
    /// The Pango description of a font of this canvas's cache.
    static PangoFontDescription* description_of(GdiCanvas& canvas, CanvasFont const& font)
    {
        // Gives null for a font that this canvas has not selected.
        auto const found = canvas.m_surface->fonts.find(std::make_tuple(font.face, font.size, font.weight));
        return found == canvas.m_surface->fonts.end() ? nullptr : found->second->description;
    }
    static Lang context_language(GdiCanvas const& canvas) { return canvas.m_surface->language; }
    static std::optional<PixelRect>& clip(GdiCanvas& canvas) { return canvas.m_clip; }
    static std::optional<PixelRect> const& clip(GdiCanvas const& canvas) { return canvas.m_clip; }
    static std::vector<std::string>& overflow(GdiCanvas& canvas) { return canvas.m_overflow; }
    static std::vector<std::string> const& overflow(GdiCanvas const& canvas) { return canvas.m_overflow; }

    // Builds the surface and text objects; `canvas.language` has to be set before. On failure it
    // returns false with whatever was made so far still owned by the surface struct, whose
    // destructor copes with the gaps.
    static bool open(GdiCanvas& canvas, std::int32_t width, std::int32_t height)
    {
        canvas.m_width = width;
        canvas.m_height = height;
        canvas.m_surface = std::make_unique<CanvasSurface>();
        CanvasSurface& made = *canvas.m_surface;
        made.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(made.surface) != CAIRO_STATUS_SUCCESS) {
            return false;
        }
        made.cairo = cairo_create(made.surface);
        if (cairo_status(made.cairo) != CAIRO_STATUS_SUCCESS) {
            return false;
        }
        made.context = pango_font_map_create_context(thread_font_map());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        // Without metric hinting glyph advances are not rounded to whole pixels, so the width of a
        // text follows its size more evenly during fitting.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(made.context, options);
        // The context keeps its own copy of the options.
        cairo_font_options_destroy(options);
        // The language guides Pango's choice of fonts and glyph forms, which matters for Han
        // characters shared between languages.
        pango_context_set_language(made.context, pango_language_from_string(std::string(lang_tag(canvas.language)).c_str()));
        // Kept apart from `canvas.language`, which could change later while the context stays as
        // it is. The measurement key uses this one, because it is what shaped the text.
        made.language = canvas.language;
        made.layout = pango_layout_new(made.context);
        ++counters.surfaces;
        return true;
    }
};

DrawCounters draw_counters() { return counters; }

// Defaulted here because destroying the owned CanvasSurface needs its complete type, which is
// defined in this code and not visible to users of the header.
GdiCanvas::GdiCanvas(GdiCanvas&&) noexcept = default;
GdiCanvas& GdiCanvas::operator=(GdiCanvas&&) noexcept = default;
GdiCanvas::~GdiCanvas() = default;

std::optional<GdiCanvas> canvas_new(std::int32_t width, std::int32_t height, Lang language)
{
    // The size is worked out in 64 bits: 40,000 by 30,000 pixels need 4,800,000,000 bytes, more
    // than 32 bits can hold. Empty and negative sizes are refused as well, so later code can
    // divide by the row length.
    if (width <= 0 || height <= 0 || std::int64_t { width } * height * 4 > max_canvas_bytes) {
        return std::nullopt;
    }
    GdiCanvas canvas = CanvasAccess::make();
    // Must come before `open`, which hands the language to the text context.
    canvas.language = language;
    if (!CanvasAccess::open(canvas, width, height)) {
        return std::nullopt;
    }
    return canvas;
}

void canvas_clear(GdiCanvas& canvas, Colour colour)
{
    auto const pixels = CanvasAccess::pixels(canvas);
    std::int32_t const stride = CanvasAccess::stride(canvas) / 4;
    // The whole canvas is passed as the allowed area, so a clip that is set does not limit
    // clearing.
    fill_rect_rgb(pixels, stride, { 0, 0, canvas.width(), canvas.height() }, colour, { 0, 0, canvas.width(), canvas.height() });
    CanvasAccess::pixels_written(canvas);
}

void canvas_fill_rect_clipped(GdiCanvas& canvas, PixelRect rect, Colour colour)
{
    auto const pixels = CanvasAccess::pixels(canvas);
    fill_rect_rgb(pixels, CanvasAccess::stride(canvas) / 4, rect, colour, canvas_clip_area(canvas));
    CanvasAccess::pixels_written(canvas);
}

// Stored as given, even if it reaches past the canvas; `canvas_clip_area` cuts it at each use.
// Passing nothing removes the clip.
void canvas_set_clip(GdiCanvas& canvas, std::optional<PixelRect> clip) { CanvasAccess::clip(canvas) = clip; }

PixelRect canvas_clip_area(GdiCanvas const& canvas)
{
    PixelRect const whole { 0, 0, canvas.width(), canvas.height() };
    auto const& set = CanvasAccess::clip(canvas);
    if (!set) {
        return whole;
    }
    // A clip wholly off the canvas becomes an empty area, so it hides everything instead of being
    // taken for no clip.
    return rect_intersect(*set, whole).value_or(PixelRect {});
}

// Whoever writes through this span must call `canvas_pixels_written` afterwards, or Cairo may go
// on with stale content. The span ends with the canvas.
std::span<std::uint8_t> canvas_pixels(GdiCanvas& canvas) { return CanvasAccess::pixels(canvas); }

void canvas_pixels_written(GdiCanvas& canvas) { CanvasAccess::pixels_written(canvas); }

void canvas_fill_round_rect(GdiCanvas& canvas, PixelRect rect, float radius, Colour colour)
{
    auto const area = rect_intersect(rect, canvas_clip_area(canvas));
    if (!area) {
        return;
    }
    auto const mask = corner_mask(radius);
    auto const pixels = CanvasAccess::pixels(canvas);
    std::int64_t const stride = CanvasAccess::stride(canvas);
    // On a little-endian machine an ARGB32 pixel lies in memory as B, G, R, A, while a Colour has
    // red lowest, so the channels are taken apart once here.
    std::uint8_t const b = static_cast<std::uint8_t>(colour >> 16);
    std::uint8_t const g = static_cast<std::uint8_t>(colour >> 8);
    std::uint8_t const r = static_cast<std::uint8_t>(colour);
    std::int64_t const side = mask->side;
    // Apart corner squares leave the columns between them wholly covered.
    bool const corners_apart = 2 * side < rect.w && 2 * side < rect.h;
    for (std::int32_t py = area->y; py < area->y + area->h; ++py) {
        std::uint8_t* row = pixels.data() + py * stride;
        std::int64_t const offset_y = py - rect.y;
        // Rows between the upper and lower corner squares need no mask. With a height of 100 and a
        // side of 10 these are rows 10 to 89, counted from the rectangle's top and not from the
        // clipped area's.
        bool const whole_span = 2 * side < rect.h && offset_y >= side && offset_y < rect.h - side;
        if (whole_span) {
            for (std::int32_t px = area->x; px < area->x + area->w; ++px) {
                std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(px) * 4;
                pixel[0] = b;
                pixel[1] = g;
                pixel[2] = r;
                // The alpha byte holds no coverage while drawing; `canvas_finish_rows_into` sets
                // it for the whole image.
                pixel[3] = 0;
            }
            continue;
        }
        for (std::int32_t px = area->x; px < area->x + area->w; ++px) {
            std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(px) * 4;
            std::int64_t const offset_x = std::int64_t { px } - rect.x;
            // In the corner rows the columns between the squares are fully covered too, so the
            // mask is asked just for the corners.
            bool const between_corners = corners_apart && offset_x >= side && offset_x < rect.w - side;
            std::uint32_t const a = between_corners ? 255 : rounded_rect_alpha(*mask, px - rect.x, py - rect.y, rect.w, rect.h);
            if (a == 0) {
                continue;
            }
            if (a == 255) {
                pixel[0] = b;
                pixel[1] = g;
                pixel[2] = r;
                pixel[3] = 0;
                continue;
            }
            // Pixels on the curve are mixed with what is already there, so the background has to
            // be drawn before the shape.
            pixel[0] = blend_channel(pixel[0], b, a);
            pixel[1] = blend_channel(pixel[1], g, a);
            pixel[2] = blend_channel(pixel[2], r, a);
        }
    }
    CanvasAccess::pixels_written(canvas);
}

// Fills the rectangle with the picture, keeping its proportions and cutting off the excess evenly.
// A 400 by 200 picture in a 100 by 100 box has ratios 0.25 and 0.5; the larger gives a copy of 200
// by 100, offset 50, so its columns 50 to 149 are shown. The copy is cached per thread without
// rounded corners, so one copy serves different radii.
void canvas_draw_image(GdiCanvas& canvas, std::shared_ptr<Picture const> const& picture, PixelRect rect, float radius)
{
    if (!picture) {
        return;
    }
    thread_local std::vector<ScaledPicture> cache;
    // At least 1, so a picture without pixels does not lead to a division by zero.
    float const source_w = static_cast<float>(std::max<std::uint32_t>(picture->width, 1));
    float const source_h = static_cast<float>(std::max<std::uint32_t>(picture->height, 1));
    float const ratio_w = static_cast<float>(rect.w) / source_w;
    float const ratio_h = static_cast<float>(rect.h) / source_h;
    float const scale = std::isnan(ratio_h) ? ratio_w : std::max(ratio_w, ratio_h);
    // Rounded up, so the copy does not end a fraction of a pixel short of the box and leave a bare
    // edge.
    std::uint32_t const scaled_w = std::max<std::uint32_t>(saturating_u32(std::ceil(source_w * scale)), 1);
    std::uint32_t const scaled_h = std::max<std::uint32_t>(saturating_u32(std::ceil(scale * source_h)), 1);

    auto const area = rect_intersect(rect, canvas_clip_area(canvas));
    if (!area) {
        return;
    }
    // A scaled copy larger than the canvas could ever show is not made.
    if (std::uint64_t { scaled_w } * scaled_h > max_scaled_pixels) {
        return;
    }
    std::shared_ptr<Picture const> scaled;
    // Matches the picture object itself, not its content: an equal picture in another object is
    // scaled again.
    auto const found = std::find_if(cache.begin(), cache.end(), [&](ScaledPicture const& entry) {
        return entry.source.get() == picture.get() && entry.width == scaled_w && entry.height == scaled_h;
    });
    if (found != cache.end()) {
        // A hit moves to the back, which keeps the least recently used entry in front for
        // eviction. The entry is moved out before the erase, as that invalidates `found`.
        ScaledPicture entry = std::move(*found);
        cache.erase(found);
        scaled = entry.scaled;
        cache.push_back(std::move(entry));
    } else {
        scaled = std::make_shared<Picture const>(resize_rgb_triangle(*picture, scaled_w, scaled_h));
        ++counters.scaled_pictures;
        if (cache.size() >= scaled_picture_limit) {
            cache.erase(cache.begin());
        }
        cache.push_back({ picture, scaled_w, scaled_h, scaled });
    }
    // Half of the excess is hidden on the left and half at the top; an odd excess of 3 hides 1
    // there and 2 on the other side.
    std::int64_t const offset_x = (static_cast<std::int64_t>(scaled_w) - rect.w) / 2;
    std::int64_t const offset_y = (static_cast<std::int64_t>(scaled_h) - rect.h) / 2;
    auto const mask = corner_mask(radius);
    auto const pixels = CanvasAccess::pixels(canvas);
    std::int64_t const stride = CanvasAccess::stride(canvas);
    std::int64_t const side = mask->side;
    for (std::int32_t py = area->y; py < area->y + area->h; ++py) {
        std::int64_t const v = std::int64_t { py } - rect.y + offset_y;
        if (v < 0 || v >= scaled->height) {
            continue;
        }
        // Rows clear of the corners are covered wholly: the picture's pixels are copied.
        std::int64_t const row_in_rect = std::int64_t { py } - rect.y;
        if (2 * side < rect.h && 2 * side < rect.w && row_in_rect >= side && row_in_rect < rect.h - side) {
            for (std::int32_t px = area->x; px < area->x + area->w; ++px) {
                std::int64_t const u = std::int64_t { px } - rect.x + offset_x;
                // A negative `u` wraps around here, which is defined for unsigned values; the test
                // that follows rejects it before anything is read. The same test covers pixel data
                // shorter than the size claims.
                std::size_t const from = (static_cast<std::size_t>(v) * scaled->width + static_cast<std::size_t>(u)) * 3;
                if (u < 0 || u >= scaled->width || from + 3 > scaled->rgb.size()) {
                    continue;
                }
                std::uint8_t* pixel = pixels.data() + py * stride + static_cast<std::ptrdiff_t>(px) * 4;
                // The picture is stored as R, G, B and the canvas as B, G, R, so the outer
                // channels swap.
                pixel[0] = scaled->rgb[from + 2];
                pixel[1] = scaled->rgb[from + 1];
                pixel[2] = scaled->rgb[from];
            }
            continue;
        }
        for (std::int32_t px = area->x; px < area->x + area->w; ++px) {
            std::uint32_t const a = rounded_rect_alpha(*mask, px - rect.x, py - rect.y, rect.w, rect.h);
            if (a == 0) {
                continue;
            }
            std::int64_t const u = std::int64_t { px } - rect.x + offset_x;
            if (u < 0 || u >= scaled->width) {
                continue;
            }
            std::size_t const from = (static_cast<std::size_t>(v) * scaled->width + static_cast<std::size_t>(u)) * 3;
            if (from + 3 > scaled->rgb.size()) {
                continue;
            }
            std::uint8_t* pixel = pixels.data() + py * stride + static_cast<std::ptrdiff_t>(px) * 4;
            pixel[0] = blend_channel(pixel[0], scaled->rgb[from + 2], a);
            pixel[1] = blend_channel(pixel[1], scaled->rgb[from + 1], a);
            pixel[2] = blend_channel(pixel[2], scaled->rgb[from], a);
        }
    }
    CanvasAccess::pixels_written(canvas);
}

// Draws the square icon with its top left corner at x, y, blended by the picture's own alpha
// instead of a corner mask. Each thread has one slot per `light` value, and each slot keeps a
// single scaled copy, so alternating between two sizes scales it again each time.
void canvas_draw_icon(GdiCanvas& canvas, bool light, std::int32_t x, std::int32_t y, std::int32_t size)
{
    thread_local std::array<IconCache, 2> icons;
    IconCache& icon = icons[light ? 0 : 1];
    if (!icon.decoded) {
        icon.decoded = true;
        icon.rgba = decode_png_rgba(mascot_icon(light), icon.width, icon.height);
    }
    // The sign is tested first, because a negative size cast to unsigned would become huge. The
    // product is formed in 64 bits before the comparison.
    if (icon.rgba.empty() || size <= 0 || std::uint64_t { static_cast<std::uint32_t>(size) } * static_cast<std::uint32_t>(size) > max_scaled_pixels) {
        return;
    }
    if (icon.size != size) {
        icon.scaled = resize_triangle(icon.rgba, icon.width, icon.height, 4, static_cast<std::uint32_t>(size),
            static_cast<std::uint32_t>(size));
        icon.size = size;
        ++counters.scaled_pictures;
    }
    PixelRect const area = canvas_clip_area(canvas);
    auto const pixels = CanvasAccess::pixels(canvas);
    std::int64_t const stride = CanvasAccess::stride(canvas);
    for (std::int32_t row = 0; row < size; ++row) {
        // Added in 64 bits, so a position near the end of the 32-bit range does not overflow
        // before the clip test.
        std::int64_t const py = std::int64_t { y } + row;
        if (py < area.y || py >= std::int64_t { area.y } + area.h) {
            continue;
        }
        for (std::int32_t column = 0; column < size; ++column) {
            std::int64_t const px = std::int64_t { x } + column;
            std::uint8_t const* source = icon.scaled.data() + (static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(column)) * 4;
            std::uint32_t const a = source[3];
            if (a == 0 || px < area.x || px >= std::int64_t { area.x } + area.w) {
                continue;
            }
            std::uint8_t* pixel = pixels.data() + py * stride + px * 4;
            pixel[0] = blend_channel(pixel[0], source[2], a);
            pixel[1] = blend_channel(pixel[1], source[1], a);
            pixel[2] = blend_channel(pixel[2], source[0], a);
        }
    }
    CanvasAccess::pixels_written(canvas);
}

CanvasFont const& select_font(GdiCanvas& canvas, std::int32_t size, bool bold)
{
    std::string face;
    std::int32_t weight = 400;
    // The display face is used for bold text alone, and not while a FallbackScope has found that
    // it does not suit the text. Any other text takes the override if one is set, else the face of
    // the canvas's language.
    if (canvas.display_font && bold && !canvas.fallback_active) {
        face = display_face;
        weight = 900;
    } else {
        face = canvas.face_override ? *canvas.face_override : std::string(ui_face(canvas.language));
        weight = bold ? 700 : (canvas.medium_weight ? 600 : 400);
    }
    auto& fonts = CanvasAccess::fonts(canvas);
    // The key holds the size as asked for, while the description gets it clamped. Size 0 is thus
    // its own entry, drawn at 1 pixel, and the CanvasFont still reports 0.
    auto key = std::make_tuple(face, size, weight);
    if (auto found = fonts.find(key); found != fonts.end()) {
        return found->second->font;
    }
    auto cached = std::make_unique<CachedFont>();
    cached->font = CanvasFont { face, size, weight };
    cached->description = pango_font_description_new();
    pango_font_description_set_family(cached->description, std::string(family_for(face)).c_str());
    // An absolute size is in device units, so the result does not depend on a screen resolution as
    // points would.
    pango_font_description_set_absolute_size(cached->description, std::clamp(size, 1, max_font_size) * PANGO_SCALE);
    pango_font_description_set_weight(cached->description, static_cast<PangoWeight>(weight));
    ++counters.fonts;
    // The reference points into the cache and lasts as long as the canvas's surface, also when
    // further fonts are added.
    return fonts.emplace(std::move(key), std::move(cached)).first->second->font;
}

// Pango takes text lengths as `int`, so longer texts are refused before the cast in
// `CanvasAccess::layout`.
bool text_length_ok(std::string_view text) { return text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()); }

// Gives the size in whole pixels of a text on one line, or wrapped at `width`. A text too long for
// Pango measures as an empty extent.
TextExtent measure_text(GdiCanvas& canvas, CanvasFont const& font, std::string_view text, std::int32_t width, bool wrap)
{
    if (!text_length_ok(text)) {
        return {};
    }
    // Shared by the canvases of this thread: what an extent depends on is in the key, so a new
    // canvas profits from texts measured on an earlier one.
    thread_local MeasureMemo memo;
    // A negative width lays the text out on one line, as no wrapping does; wrapping
    // widths past the layout's largest measure as that largest.
    std::int32_t const layout_width = wrap && width >= 0 ? std::min(width, max_layout_px) : -1;
    std::string const key = measure_key(CanvasAccess::context_language(canvas), font, text, layout_width);
    // On a hit the canvas's layout is left as it was, on a miss it is overwritten. Callers must
    // not count on either, and set up the layout again before drawing.
    if (auto const known = memo.find(key)) {
        return *known;
    }
    PangoLayout* layout = CanvasAccess::layout(canvas, font, text, LayoutKind::Measure, layout_width, -1, TextAlign::Left);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    TextExtent const extent { w, h };
    memo.keep(key, extent);
    return extent;
}

// Decides for the text as a whole, so a single unsuited character moves all of it to the other
// face instead of mixing two. Text that is not bold returns early, as `select_font` would not give
// it the display face anyway.
bool needs_fallback_face(GdiCanvas const& canvas, std::string_view text, bool bold)
{
    if (!bold || !canvas.display_font) {
        return false;
    }
    std::u32string rest;
    for (char32_t c : utf8::to_code_points(text)) {
        // Spaces and line feeds need no visible glyph and must not force the fallback. A text made
        // of nothing else keeps the display face.
        if (c != U'\n' && c != U' ') {
            rest += c;
        }
    }
    if (rest.empty()) {
        return false;
    }
    return !display_face_has_glyphs(rest);
}

void canvas_draw_text_plain(GdiCanvas& canvas, std::string_view text, PixelRect rect, std::int32_t size, bool bold, Colour colour)
{
    if (!text_length_ok(text)) {
        return;
    }
    // Has to precede `select_font`, which reads the flag. The same order holds in the other text
    // functions.
    FallbackScope const fallback(canvas, needs_fallback_face(canvas, text, bold));
    CanvasFont const& font = select_font(canvas, size, bold);
    // No fitting, wrapping or ellipsis: the text starts at the top left and whatever passes the
    // box is cut.
    PangoLayout* layout = CanvasAccess::layout(canvas, font, text, LayoutKind::Plain, -1, -1, TextAlign::Left);
    CanvasAccess::show(canvas, layout, rect, 0, colour);
}

std::int32_t canvas_text_width(GdiCanvas& canvas, std::string_view text, std::int32_t size, bool bold)
{
    if (!text_length_ok(text)) {
        return 0;
    }
    FallbackScope const fallback(canvas, needs_fallback_face(canvas, text, bold));
    // The width of 0 has no effect, since `wrap` is false and the text is laid out on one line.
    return measure_text(canvas, select_font(canvas, size, bold), text, 0, false).width;
}

// Lists the font families Pango really used for the text, in order of first appearance and without
// repeats. They can differ from the family asked for where that one lacks a glyph.
std::vector<std::string> canvas_text_families(GdiCanvas& canvas, std::string_view text, std::int32_t size, bool bold)
{
    std::vector<std::string> families;
    if (!text_length_ok(text)) {
        return families;
    }
    FallbackScope const fallback(canvas, needs_fallback_face(canvas, text, bold));
    PangoLayout* layout
        = CanvasAccess::layout(canvas, select_font(canvas, size, bold), text, LayoutKind::Measure, -1, -1, TextAlign::Left);
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
        if (run == nullptr || run->item == nullptr || run->item->analysis.font == nullptr) {
            // Pango reports a null run at the end of a line. In a do-while loop `continue` goes to
            // the condition, so the iterator still advances.
            continue;
        }
        PangoFontDescription* described = pango_font_describe(run->item->analysis.font);
        // Copied, because the name belongs to the description freed on the next line.
        std::string family = pango_font_description_get_family(described);
        pango_font_description_free(described);
        if (std::find(families.begin(), families.end(), family) == families.end()) {
            families.push_back(std::move(family));
        }
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    return families;
}

// Takes the texts added since `mark`, a count from `canvas_overflow_count` read before drawing.
// With a mark of 2 and 5 entries it returns the last 3 and leaves the first 2; a mark at or past
// the end returns nothing.
std::vector<std::string> canvas_take_overflow(GdiCanvas& canvas, std::size_t mark)
{
    auto& overflow = CanvasAccess::overflow(canvas);
    if (mark >= overflow.size()) {
        return {};
    }
    std::vector<std::string> taken(std::make_move_iterator(overflow.begin() + static_cast<std::ptrdiff_t>(mark)),
        std::make_move_iterator(overflow.end()));
    overflow.resize(mark);
    return taken;
}

std::size_t canvas_overflow_count(GdiCanvas const& canvas) { return CanvasAccess::overflow(canvas).size(); }

void canvas_add_overflow(GdiCanvas& canvas, std::string text) { CanvasAccess::overflow(canvas).push_back(std::move(text)); }

CanvasImage canvas_finish(GdiCanvas&& canvas, float radius)
{
    // Taking the canvas over releases its surface when this function returns, after the pixels
    // were copied.
    GdiCanvas owned = std::move(canvas);
    CanvasImage image;
    canvas_finish_into(owned, radius, image);
    return image;
}

void canvas_finish_into(GdiCanvas& canvas, float radius, CanvasImage& image)
{
    // Must come before the rows are written, as these are limited to what the buffer holds. A
    // buffer used again keeps its memory if it is large enough.
    image.pixels.resize(static_cast<std::size_t>(canvas.width()) * static_cast<std::size_t>(canvas.height()) * 4);
    canvas_finish_rows_into(canvas, radius, image, 0, canvas.height());
}

// Converts a range of rows and leaves the others of the image untouched, so an unchanged part need
// not be converted again. `image.pixels` must already have its size; the range is cut to the
// canvas and to the whole rows in the buffer.
void canvas_finish_rows_into(GdiCanvas& canvas, float radius, CanvasImage& image, std::int32_t first_row, std::int32_t end_row)
{
    static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");
    std::int32_t const width = canvas.width();
    std::int32_t const height = canvas.height();
    std::size_t const row_bytes = static_cast<std::size_t>(width) * 4;
    first_row = std::max(first_row, 0);
    end_row = std::min<std::int64_t>({ end_row, height, static_cast<std::int64_t>(image.pixels.size() / row_bytes) });
    auto const pixels = CanvasAccess::pixels(canvas);
    std::int64_t const stride = CanvasAccess::stride(canvas);
    auto const mask = corner_mask(radius);
    std::int64_t const side = mask->side;
    // Past the corner squares every pixel is wholly inside the outline.
    bool const corners_apart = 2 * side < width && 2 * side < height;
    for (std::int32_t row = first_row; row < end_row; ++row) {
        std::uint8_t const* from = pixels.data() + row * stride;
        std::uint8_t* to = image.pixels.data() + static_cast<std::size_t>(row) * row_bytes;
        // B, G, R, A in, R, G, B with alpha 255 out: a word at a time.
        for (std::int32_t column = 0; column < width; ++column) {
            std::uint32_t word = 0;
            // Copying through memcpy avoids alignment and aliasing trouble and still compiles to a
            // plain load.
            std::memcpy(&word, from + static_cast<std::size_t>(column) * 4, 4);
            // The outer colour bytes swap, green stays, alpha becomes 255: the word 0x00112233
            // turns into 0xFF332211, which lies in memory as 11 22 33 FF.
            word = ((word >> 16) & 0xFFU) | (word & 0xFF00U) | ((word & 0xFFU) << 16) | 0xFF000000U;
            std::memcpy(to + static_cast<std::size_t>(column) * 4, &word, 4);
        }
        // Rows between the corner squares are opaque from end to end and are finished here.
        if (row >= side && row < height - side && 2 * side < height) {
            continue;
        }
        for (std::int32_t column = 0; column < width; ++column) {
            // Jumps over the opaque middle: with a width of 100 and a side of 10, columns 0 to 9
            // and 90 to 99 ask the mask. If the squares meet or overlap there is no jump and each
            // column is asked.
            if (corners_apart && column == side) {
                column = static_cast<std::int32_t>(std::max<std::int64_t>(column, width - side));
            }
            // Just the alpha is lowered; the colours are not multiplied by it, so the image has
            // straight alpha.
            to[static_cast<std::size_t>(column) * 4 + 3] = rounded_rect_alpha(*mask, column, row, width, height);
        }
    }
    // The list moves out with the first call. A later call for other rows replaces
    // `image.overflow` with what has gathered since, so a caller finishing in parts has to collect
    // it in between.
    image.overflow = std::move(CanvasAccess::overflow(canvas));
    CanvasAccess::overflow(canvas).clear();
}

// The move into a local is what frees the surface; an rvalue reference alone would leave it with
// the caller.
void canvas_drop(GdiCanvas&& canvas) { GdiCanvas const released = std::move(canvas); }

// Works on a copy, so `base` stays as it is for the next frame. Layers are drawn in the given
// order, each on top of those before it.
std::vector<std::uint8_t> compose_layers(
    std::span<std::uint8_t const> base, std::int32_t width, std::int32_t height, std::span<ImageLayer const> layers)
{
    std::vector<std::uint8_t> frame(base.begin(), base.end());
    for (ImageLayer const& layer : layers) {
        PixelTile tile;
        tile.rect = { layer.x, layer.y, layer.w, layer.h };
        tile.pixels.assign(layer.pixels.begin(), layer.pixels.end());
        blit_rgba(frame, width, height, tile);
    }
    return frame;
}

void canvas_draw_text(GdiCanvas& canvas, std::string_view text, PixelRect rect, std::int32_t max_size,
    std::int32_t min_size, bool bold, Colour colour, TextAlign align, bool wrap)
{
    if (text.empty() || !text_length_ok(text)) {
        return;
    }
    // Spans both fitting and drawing, so the size is found with the same face that is drawn.
    FallbackScope const fallback(canvas, needs_fallback_face(canvas, text, bold));
    CanvasMeasurer measurer(canvas);
    if (!wrap) {
        SingleLineFit const fit = fit_single_line(measurer, text, rect.w, rect.h, max_size, min_size, bold);
        CanvasFont const& font = select_font(canvas, fit.size, bold);
        // Set up after the fitting, whose measurements use the same layout. If the text is too
        // wide even at the size found, this kind ends it with an ellipsis.
        PangoLayout* layout = CanvasAccess::layout(canvas, font, text, LayoutKind::SingleLine, rect.w, -1, align);
        int w = 0;
        int h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // One line is centred vertically by its real height: 30 pixels in a box of 40 start 5
        // lower.
        CanvasAccess::show(canvas, layout, rect, (rect.h - h) / 2, colour);
        if (!fit.fits) {
            // Records the full text as passed in, not the shortened form on the canvas.
            canvas_add_overflow(canvas, std::string(text));
        }
        return;
    }
    WrappedFit const fit = draw::fit_wrapped_text(measurer, text, rect.w, rect.h, max_size, min_size, bold);
    CanvasFont const& font = select_font(canvas, fit.size, bold);
    // Lays out `fit.text`, the form returned by the fitting, and not the original. It starts at
    // the top of the box; centring it is up to the caller, as `canvas_draw_label` does.
    PangoLayout* layout = CanvasAccess::layout(canvas, font, fit.text, LayoutKind::Wrapped, rect.w, rect.h, align);
    CanvasAccess::show(canvas, layout, rect, 0, colour);
    if (!fit.fits) {
        canvas_add_overflow(canvas, std::string(text));
    }
}

WrappedFit fit_wrapped_text(GdiCanvas& canvas, std::string_view text, std::int32_t width, std::int32_t box_height,
    std::int32_t max_size, std::int32_t min_size, bool bold)
{
    if (!text_length_ok(text)) {
        return {};
    }
    CanvasMeasurer measurer(canvas);
    // The first argument selects the overload that works on a TextMeasurer, so this does not call
    // itself.
    return draw::fit_wrapped_text(measurer, text, width, box_height, max_size, min_size, bold);
}

LinesFit layout_text_lines(GdiCanvas& canvas, std::string_view text, std::int32_t width, std::int32_t max_lines,
    std::int32_t max_size, std::int32_t min_size, bool bold)
{
    if (!text_length_ok(text)) {
        return {};
    }
    // The break hints are stripped for the face check and the overflow list, so a hint cannot
    // force the fallback face or appear in a report. The fitting below still gets the text with
    // its hints.
    std::string const plain = utf8::from_code_points(without_break_hints(utf8::to_code_points(text)));
    FallbackScope const fallback(canvas, needs_fallback_face(canvas, plain, bold));
    CanvasMeasurer measurer(canvas);
    LinesFit fit = fit_text_lines(measurer, text, width, max_lines, max_size, min_size, bold);
    // Nothing is drawn here, yet a text that does not fit is recorded at once, so drawing the
    // returned lines need not report it again.
    if (!fit.fits) {
        canvas_add_overflow(canvas, plain);
    }
    return fit;
}

FitResult fit_text_size(GdiCanvas& canvas, std::string_view text, std::int32_t width, std::int32_t height,
    std::int32_t max_size, std::int32_t min_single, std::int32_t min_wrapped)
{
    if (!text_length_ok(text)) {
        return {};
    }
    // Checked as bold because labels are drawn bold; see `canvas_draw_label`.
    FallbackScope const fallback(canvas, needs_fallback_face(canvas, text, true));
    CanvasMeasurer measurer(canvas);
    return draw::fit_text_size(measurer, text, width, height, max_size, min_single, min_wrapped);
}

void canvas_draw_label(GdiCanvas& canvas, std::string_view text, PixelRect rect, std::int32_t max_size,
    std::int32_t min_single, std::int32_t min_wrapped, Colour colour)
{
    if (text.empty() || !text_length_ok(text)) {
        return;
    }
    FitResult const fit = fit_text_size(canvas, text, rect.w, rect.h, max_size, min_single, min_wrapped);
    if (!fit.wrapped) {
        // The fitted size is passed as both largest and smallest, so the second fitting inside
        // cannot pick another one. A text that does not fit is recorded there.
        canvas_draw_text(canvas, text, rect, fit.size, fit.size, true, colour, TextAlign::Centre, false);
        return;
    }
    // Wrapped text is drawn from the top, so the box is moved down to centre it: a height of 40 in
    // a box of 60 gives a lead of 10 and leaves 50 below. A text taller than the box starts at its
    // top.
    std::int32_t const lead = std::max(0, (rect.h - fit.height) / 2);
    canvas_draw_text(canvas, text, { rect.x, rect.y + lead, rect.w, rect.h - lead }, fit.size, fit.size, true, colour,
        TextAlign::Centre, true);
}

void draw_card_note(GdiCanvas& canvas, std::optional<std::string_view> note, bool narrow, std::int32_t x,
    std::int32_t picture_height)
{
    if (!note) {
        return;
    }
    constexpr Colour note_colour = colour_from_hex(0xB5A99F);
    // The width is chosen so that the right edge does not depend on `x`: it lies at 296 when
    // narrow and at 552 otherwise. The box runs from 380 to 4 pixels above the bottom, so a
    // picture height of 480 leaves 96 for the text, which shrinks from 30 to 22 before it is
    // ellipsised.
    canvas_draw_text(canvas, *note, { x, 380, 296 - x + (narrow ? 0 : 256), picture_height - 384 }, 30, 22, false, note_colour,
        TextAlign::Left, true);
}

}
