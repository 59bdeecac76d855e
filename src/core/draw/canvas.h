// SPDX-License-Identifier: MIT
// The canvas every VR picture and the desktop cue window is drawn on: a Cairo image surface
// (B, G, R, A bytes a pixel, rows top to bottom) whose shapes and pictures are written
// straight into its pixels and whose texts are drawn by Pango, with the faces chosen by
// language, weight and the display-face rule. `canvas_finish` turns it into straight-alpha
// R, G, B, A pixels with a rounded outline.
#pragma once

#include "core/draw/pixels.h"
#include "core/draw/text_fit.h"
#include "core/messages.h"
#include "core/photo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::draw {

/// A colour in 0x00BBGGRR order (red in the low byte); the top byte is ignored.
using Colour = std::uint32_t;

/// The colour written #RRGGBB as 0xRRGGBB.
constexpr Colour colour_from_hex(std::uint32_t rrggbb)
{
    return ((rrggbb & 0xFF) << 16) | (rrggbb & 0xFF00) | ((rrggbb >> 16) & 0xFF);
}

/// A finished picture: straight-alpha R, G, B, A pixels (the size is the caller's) and the
/// texts that did not fit, in drawing order.
struct CanvasImage {
    std::vector<std::uint8_t> pixels;
    std::vector<std::string> overflow;
};

/// A font of the canvas: the face asked for, its size in px and its weight.
struct CanvasFont {
    std::string face;
    std::int32_t size { 0 };
    std::int32_t weight { 400 };
};

/// How many fonts, surfaces and scaled pictures the calling thread has made: a redraw of
/// an unchanged picture makes none.
struct DrawCounters {
    std::uint64_t fonts { 0 };
    std::uint64_t surfaces { 0 };
    std::uint64_t scaled_pictures { 0 };
};
DrawCounters draw_counters();

/// The largest canvas size in bytes: width × height × 4 stays below 2^31.
inline constexpr std::int64_t max_canvas_bytes = (std::int64_t { 1 } << 31) - 1;

/// The surface, the text layout and the fonts of a canvas.
struct CanvasSurface;

class GdiCanvas {
public:
    GdiCanvas(GdiCanvas&&) noexcept;
    GdiCanvas& operator=(GdiCanvas&&) noexcept;
    ~GdiCanvas();

    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }

    /// Picks the UI face (Ja, En, Ko, ZhHant).
    Lang language { Lang::Ja };
    /// When set, replaces the UI face for every text that does not use the display face.
    std::optional<std::string> face_override;
    /// Bold texts use the display face (weight 900) when it has all their glyphs.
    bool display_font { false };
    /// Regular texts use weight 600 instead of 400.
    bool medium_weight { false };
    /// While a text operation runs: its bold text lacks glyphs in the display face.
    bool fallback_active { false };

private:
    friend struct CanvasAccess;
    GdiCanvas() = default;

    std::int32_t m_width { 0 };
    std::int32_t m_height { 0 };
    std::unique_ptr<CanvasSurface> m_surface;
    std::optional<PixelRect> m_clip;
    std::vector<std::string> m_overflow;
};

/// A canvas of width × height pixels (contents undefined until `canvas_clear`); none when
/// a side is not positive, the byte size reaches 2^31 or the surface cannot be made.
std::optional<GdiCanvas> canvas_new(std::int32_t width, std::int32_t height, Lang language);

/// Every pixel (ignoring the clip) becomes the colour with byte 3 zero.
void canvas_clear(GdiCanvas& canvas, Colour colour);
/// The part of `rect` inside the clip area becomes the colour.
void canvas_fill_rect_clipped(GdiCanvas& canvas, PixelRect rect, Colour colour);
/// Limits pixel operations and texts to `clip` (none: the whole canvas).
void canvas_set_clip(GdiCanvas& canvas, std::optional<PixelRect> clip);
/// The area pixel operations may touch: the clip inside the canvas (empty when outside).
PixelRect canvas_clip_area(GdiCanvas const& canvas);
/// The canvas's pixel memory: B, G, R, A bytes, width × 4 bytes a row, rows top to bottom,
/// with pending text drawing already in it. Call `canvas_pixels_written` after writing.
std::span<std::uint8_t> canvas_pixels(GdiCanvas& canvas);
/// Tells the canvas its pixel memory was written directly.
void canvas_pixels_written(GdiCanvas& canvas);
/// A rounded rectangle of `radius` in the colour, anti-aliased at its corners.
void canvas_fill_round_rect(GdiCanvas& canvas, PixelRect rect, float radius, Colour colour);
/// The picture scaled to cover `rect` (centred, overhang cut) with rounded corners. Scaled
/// copies are kept per thread (the 16 most recently used).
void canvas_draw_image(GdiCanvas& canvas, std::shared_ptr<Picture const> const& picture, PixelRect rect, float radius);

/// A mascot icon (the light or the dark one) scaled to size × size px at (x, y), blended
/// with its alpha inside the clip area. One scaled copy per icon is kept per thread.
void canvas_draw_icon(GdiCanvas& canvas, bool light, std::int32_t x, std::int32_t y, std::int32_t size);

/// The font of the face and weight the canvas's rules give a text of `size` px.
CanvasFont const& select_font(GdiCanvas& canvas, std::int32_t size, bool bold);
/// The extent of `text` in `font`: on one line (line feeds do not break it), or broken at
/// `width` px when `wrap`.
TextExtent measure_text(GdiCanvas& canvas, CanvasFont const& font, std::string_view text, std::int32_t width, bool wrap);
/// Whether a bold text on a display-font canvas must use the UI face: the display face
/// lacks a glyph of it (spaces and line feeds aside).
bool needs_fallback_face(GdiCanvas const& canvas, std::string_view text, bool bold);
/// Draws `text` at the rect's top left, broken only at line feeds, cut at the rect.
void canvas_draw_text_plain(GdiCanvas& canvas, std::string_view text, PixelRect rect, std::int32_t size, bool bold, Colour colour);
/// The width of `text` on one line.
std::int32_t canvas_text_width(GdiCanvas& canvas, std::string_view text, std::int32_t size, bool bold);
/// The families that draw the characters of `text` (in order, each once).
std::vector<std::string> canvas_text_families(GdiCanvas& canvas, std::string_view text, std::int32_t size, bool bold);

/// Whether a text is short enough for the canvas (its length must fit a signed 32-bit
/// count); longer texts are not drawn or measured.
bool text_length_ok(std::string_view text);

/// Removes and returns the overflow texts after the first `mark`.
std::vector<std::string> canvas_take_overflow(GdiCanvas& canvas, std::size_t mark);
/// The number of overflow texts so far.
std::size_t canvas_overflow_count(GdiCanvas const& canvas);
/// Adds a text that did not fit.
void canvas_add_overflow(GdiCanvas& canvas, std::string text);

/// The finished picture: R, G, B with the alpha of a rounded outline of `radius`, and the
/// overflow texts. Releases the canvas.
CanvasImage canvas_finish(GdiCanvas&& canvas, float radius);
/// The same finished picture written into `image`, whose pixel memory is reused when it has
/// the size already; the overflow texts move into it. The canvas stays, with no overflow.
void canvas_finish_into(GdiCanvas& canvas, float radius, CanvasImage& image);
/// Rows [first_row, end_row) of the finished picture written into `image`, which holds a
/// finished picture of this canvas's size already (its other rows stay as they are); the
/// overflow texts move into it.
void canvas_finish_rows_into(GdiCanvas& canvas, float radius, CanvasImage& image, std::int32_t first_row, std::int32_t end_row);
/// Releases the canvas without a picture.
void canvas_drop(GdiCanvas&& canvas);

/// A picture pasted by `compose_layers`: R, G, B, A pixels (w × h) at (x, y).
struct ImageLayer {
    std::span<std::uint8_t const> pixels;
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t w { 0 };
    std::int32_t h { 0 };
};

/// A copy of the base frame with each layer pasted over it in order (no blending); parts
/// outside the frame, and rows a layer's buffer does not hold, are left out.
std::vector<std::uint8_t> compose_layers(
    std::span<std::uint8_t const> base, std::int32_t width, std::int32_t height, std::span<ImageLayer const> layers);

/// How a fitted text is aligned.
enum class TextAlign : std::uint8_t {
    Left = 0,
    Centre = 1,
    Right = 2,
};

/// A text shrunk in 2 px steps from `max_size` to `min_size` until it fits `rect` (on one
/// line, or wrapped with the Japanese line breaking); a text that fits nowhere is drawn cut
/// and added to the overflow list. An empty text draws nothing.
void canvas_draw_text(GdiCanvas& canvas, std::string_view text, PixelRect rect, std::int32_t max_size,
    std::int32_t min_size, bool bold, Colour colour, TextAlign align, bool wrap);
/// The wrapped fit of `text` in the canvas's fonts.
WrappedFit fit_wrapped_text(GdiCanvas& canvas, std::string_view text, std::int32_t width, std::int32_t box_height,
    std::int32_t max_size, std::int32_t min_size, bool bold);
/// The guide cards' line layout; a text that does not fit is added to the overflow list.
LinesFit layout_text_lines(GdiCanvas& canvas, std::string_view text, std::int32_t width, std::int32_t max_lines,
    std::int32_t max_size, std::int32_t min_size, bool bold);
/// The size of a bold text in a w × h box.
FitResult fit_text_size(GdiCanvas& canvas, std::string_view text, std::int32_t width, std::int32_t height,
    std::int32_t max_size, std::int32_t min_single, std::int32_t min_wrapped);
/// A bold label centred in `rect`, on one line or wrapped and centred vertically.
void canvas_draw_label(GdiCanvas& canvas, std::string_view text, PixelRect rect, std::int32_t max_size,
    std::int32_t min_single, std::int32_t min_wrapped, Colour colour);
/// The wrist card's note under its body.
void draw_card_note(GdiCanvas& canvas, std::optional<std::string_view> note, bool narrow, std::int32_t x,
    std::int32_t picture_height);

}
