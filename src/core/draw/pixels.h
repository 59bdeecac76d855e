// SPDX-License-Identifier: MIT
// Pixel helpers of the VR pictures: anti-aliased rounded corners (masks cached per thread
// and radius), rounded blends, rounded crops, rectangle fills and copies, the cover scale
// of video frames, and the small colour helpers every picture uses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmarin::draw {

/// A rectangle in pixels; empty when w or h is 0 or less.
struct PixelRect {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t w { 0 };
    std::int32_t h { 0 };
    bool operator==(PixelRect const&) const = default;
};

/// A float as an unsigned 32-bit number, cut towards zero: NaN and negatives give 0,
/// values past the range its largest value.
std::uint32_t saturating_u32(float value);

/// The overlap of two rectangles; none when they do not overlap (touching edges do not).
std::optional<PixelRect> rect_intersect(PixelRect a, PixelRect b);

/// The coverage of one rounded corner: `side` × `side` cells (row by row) for the top-left
/// corner of a rectangle whose corner radius is `r`.
struct CornerMask {
    std::vector<std::uint8_t> cells;
    float r { 0 };
    std::int32_t side { 1 };

    std::uint8_t cell(std::int32_t column, std::int32_t row) const
    {
        return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(side) + static_cast<std::size_t>(column)];
    }
};

/// The largest corner radius a mask is made for; larger radii use it.
inline constexpr float max_corner_radius = 4096.0F;

/// The corner mask of `radius`, quantised to 1/16 px (a NaN, infinite or negative radius
/// counts as 0). Made once per quantised radius and thread, then shared.
std::shared_ptr<CornerMask const> corner_mask(float radius);

/// The coverage (0 to 255) of pixel (x, y) in a w × h rectangle with the mask's corners;
/// 0 outside the rectangle.
std::uint8_t rounded_rect_alpha(CornerMask const& mask, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);

/// The ring drawn inside a rounded blend: its width, the radius of its inner outline and
/// its colour (0xRRGGBB in the order the bytes land: bits 16-23 into byte 0).
struct BlendBorder {
    std::int32_t width { 0 };
    float inner_radius { 0 };
    std::uint32_t colour { 0 };
};

/// How a rounded blend changes the covered pixels.
enum class BlendMode : std::int32_t {
    Keep = 0,
    Lighten = 1, // towards white by `factor`
    Darken = 2,  // towards black by `factor`
};

/// Lightens or darkens the pixels of `rect` (a rounded rectangle of `radius`) inside
/// `region`, whose pixels `buffer` holds (4 bytes each, row by row); with a border, the
/// ring between the outer and the inner outline takes the border colour. Byte 3 is never
/// changed. Pixels the buffer does not hold are left alone.
void draw_rounded_rect_blend(std::span<std::uint8_t> buffer, PixelRect region, PixelRect rect, float radius,
    std::optional<BlendBorder> border, BlendMode mode, float factor);

/// Pixels of one rectangle of a picture, 4 bytes each, row by row.
struct PixelTile {
    std::vector<std::uint8_t> pixels;
    PixelRect rect;
};

/// Copies `rect` out of a source picture of 4-byte pixels; with a mask the alpha is the
/// rounded outline of the whole source picture, else 255. Rows or columns that the source
/// does not hold stay zero.
PixelTile crop_rounded(std::span<std::uint8_t const> source, std::int32_t source_width, std::int32_t source_height,
    PixelRect rect, CornerMask const* mask);

/// Fills the part of `rect` inside `clip` with the bytes (colour >> 16, colour >> 8,
/// colour, 0): a 0x00BBGGRR colour lands as B, G, R, 0. Rows past the buffer's end are
/// not written.
void fill_rect_rgb(std::span<std::uint8_t> buffer, std::int32_t stride_pixels, PixelRect rect, std::uint32_t colour,
    PixelRect clip);

/// Copies the tile's pixels that fall inside the destination (no blending, alpha
/// included). Nothing is copied from or to bytes the buffers do not hold.
void blit_rgba(std::span<std::uint8_t> destination, std::int32_t destination_width, std::int32_t destination_height,
    PixelTile const& tile);

/// The largest picture `scale_frame_cover` makes, in pixels.
inline constexpr std::uint64_t max_scaled_pixels = 1ULL << 28;

/// Scales a B, G, R, X frame (`stride` bytes a row; negative: rows stored bottom up) to
/// cover target_width × target_height (centred, the overhang cut), averaging at most
/// about 5 × 5 source pixels per target pixel. The result is R, G, B, 255 pixels; all
/// zero when a size is 0, and empty when the target is larger than `max_scaled_pixels`.
/// Samples the frame does not wholly hold count as missing.
std::vector<std::uint8_t> scale_frame_cover(std::span<std::uint8_t const> frame, std::uint32_t source_width,
    std::uint32_t source_height, std::int32_t stride, std::uint32_t target_width, std::uint32_t target_height);

/// `scale_frame_cover` into `out`, which holds exactly target_width × target_height × 4
/// bytes (a larger picture than `max_scaled_pixels` included); every byte is written.
void scale_frame_cover_into(std::span<std::uint8_t const> frame, std::uint32_t source_width, std::uint32_t source_height,
    std::int32_t stride, std::uint32_t target_width, std::uint32_t target_height, std::span<std::uint8_t> out);

/// The colour (0x00BBGGRR or 0x00RRGGBB: the channel order is kept) moved towards white
/// by `amount` (0 to 1) or towards black by −`amount`.
std::uint32_t shade_colour(std::uint32_t colour, float amount);

/// Blends `colour` (alpha in the top byte, red in the low byte) over one R, G, B, A pixel
/// with straight alpha.
void blend_pixel(std::span<std::uint8_t, 4> pixel, std::uint32_t colour);

/// Blends one colour channel `s` over `d` with coverage `a` (0 to 255), rounded.
inline std::uint8_t blend_channel(std::uint8_t d, std::uint8_t s, std::uint32_t a)
{
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(d) * (255 - a) + static_cast<std::uint32_t>(s) * a + 127) / 255);
}

}
