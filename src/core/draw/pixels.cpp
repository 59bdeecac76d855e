// SPDX-License-Identifier: MIT
#include "core/draw/pixels.h"

#include "base/panic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace velmarin::draw {

namespace {

/// Coverage of a pixel whose centre lies (a, b) inside a corner circle of radius r,
/// anti-aliased over one pixel.
std::uint8_t coverage_cell(float r, float a, float b)
{
    // The sum of inside and outside is the distance compared with r; inside is negative only when
    // both a and b are. With r = 4, pixel (1, 1) has a = b = 2.5, distance 3.54 and coverage 0.96,
    // stored as 246, while pixel (0, 0) at distance 4.95 gets 0.
    float const inside = std::min(std::fmax(a, b), 0.0F);
    float const outside = std::sqrt(std::max(a, 0.0F) * std::max(a, 0.0F) + std::max(b, 0.0F) * std::max(b, 0.0F));
    float const coverage = std::clamp(r - (inside + outside) + 0.5F, 0.0F, 1.0F);
    return static_cast<std::uint8_t>(std::clamp(std::round(coverage * 255.0F), 0.0F, 255.0F));
}

std::uint32_t quantised_radius_key(float radius)
{
    if (!std::isfinite(radius)) {
        return 0;
    }
    // Radius 7.53 becomes 120.48, so key 120 and a mask for 7.5. The limit keeps the keys at 65536
    // or less.
    float const scaled = std::round(std::min(std::max(radius, 0.0F), max_corner_radius) * 16.0F);
    return static_cast<std::uint32_t>(scaled);
}

std::size_t byte_offset(std::int64_t pixel_index) { return static_cast<std::size_t>(pixel_index) * 4; }

/// Whether `count` bytes from `offset` lie inside a buffer of `length` bytes.
bool holds(std::size_t length, std::int64_t offset, std::int64_t count)
{
    // With both numbers known to be non-negative, their unsigned sum cannot wrap.
    return offset >= 0 && count >= 0 && static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) <= length;
}

}

std::uint32_t saturating_u32(float value)
{
    // Written as a negation so that NaN, which fails every ordering comparison, also ends here and
    // not in the undefined conversion below.
    if (!(value > 0.0F)) {
        return 0;
    }
    if (value >= 4294967296.0F) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<PixelRect> rect_intersect(PixelRect a, PixelRect b)
{
    std::int64_t const left = std::max<std::int64_t>(a.x, b.x);
    // The edges are taken in 64 bits because x + w can pass the 32-bit range. A negative width
    // puts right before left and so counts as no overlap.
    std::int64_t const right = std::min<std::int64_t>(std::int64_t { a.x } + a.w, std::int64_t { b.x } + b.w);
    std::int64_t const top = std::max<std::int64_t>(a.y, b.y);
    std::int64_t const bottom = std::min<std::int64_t>(std::int64_t { a.y } + a.h, std::int64_t { b.y } + b.h);
    if (left >= right || top >= bottom) {
        return std::nullopt;
    }
    return PixelRect { static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
        static_cast<std::int32_t>(std::min<std::int64_t>(right - left, std::numeric_limits<std::int32_t>::max())),
        static_cast<std::int32_t>(std::min<std::int64_t>(bottom - top, std::numeric_limits<std::int32_t>::max())) };
}

std::shared_ptr<CornerMask const> corner_mask(float radius)
{
    // Each thread has its own cache, so no lock is needed; an entry stays until its thread ends. A
    // mask of the largest radius takes 4097 × 4097 bytes.
    thread_local std::unordered_map<std::uint32_t, std::shared_ptr<CornerMask const>> cache;
    std::uint32_t const key = quantised_radius_key(radius);
    if (auto found = cache.find(key); found != cache.end()) {
        return found->second;
    }
    auto mask = std::make_shared<CornerMask>();
    // The radius comes from the key, not the argument, so the mask does not depend on which of
    // several close radii asked first.
    mask->r = static_cast<float>(key) / 16.0F;
    // One cell beyond the rounded-up radius keeps the mask non-empty: for radius 0 the single cell
    // has a = b = -0.5 and gets 255, a square corner.
    auto const c = static_cast<std::int32_t>(std::ceil(mask->r));
    mask->side = c + 1;
    mask->cells.resize(static_cast<std::size_t>(mask->side) * static_cast<std::size_t>(mask->side));
    for (std::int32_t j = 0; j <= c; ++j) {
        for (std::int32_t i = 0; i <= c; ++i) {
            float const a = mask->r - (static_cast<float>(i) + 0.5F);
            float const b = mask->r - (static_cast<float>(j) + 0.5F);
            mask->cells[static_cast<std::size_t>(j) * static_cast<std::size_t>(mask->side) + static_cast<std::size_t>(i)]
                = coverage_cell(mask->r, a, b);
        }
    }
    std::shared_ptr<CornerMask const> shared = std::move(mask);
    cache.emplace(key, shared);
    return shared;
}

std::uint8_t rounded_rect_alpha(CornerMask const& mask, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    if (x < 0 || y < 0 || x >= w || y >= h) {
        return 0;
    }
    std::int64_t const n = mask.side;
    // When the corners leave a gap between them on both axes, only corner pixels need the mask.
    // The other three corners are mirrored onto the top-left one: with w = 20 and side = 5, x = 18
    // reads column 1.
    if (2 * n < w && 2 * n < h) {
        if (x >= n && x < w - n) {
            return 255;
        }
        if (y >= n && y < h - n) {
            return 255;
        }
        std::int32_t const column = x >= w - n ? w - 1 - x : x;
        std::int32_t const row = y >= h - n ? h - 1 - y : y;
        return mask.cell(column, row);
    }
    // In a small rectangle the corner squares meet or overlap, so the pixel is measured from its
    // nearest edges instead. On the left half a comes to r - x - 0.5, the value the mask cells are
    // made from.
    float const half_w = static_cast<float>(w) / 2.0F;
    float const half_h = static_cast<float>(h) / 2.0F;
    float const a = mask.r - half_w + std::fabs(static_cast<float>(x) + 0.5F - half_w);
    float const b = mask.r - half_h + std::fabs(static_cast<float>(y) + 0.5F - half_h);
    return coverage_cell(mask.r, a, b);
}

void draw_rounded_rect_blend(std::span<std::uint8_t> buffer, PixelRect region, PixelRect rect, float radius,
    std::optional<BlendBorder> border, BlendMode mode, float factor)
{
    if (region.w <= 0 || region.h <= 0) {
        return;
    }
    auto const outer = corner_mask(radius);
    std::shared_ptr<CornerMask const> inner;
    if (border) {
        inner = corner_mask(border->inner_radius);
    }
    // The change of a channel depends only on its value, so it is worked out once for all 256.
    // Lighten with factor 0.2 turns 100 into 131; Keep maps each value to itself, so without a
    // border nothing changes.
    std::array<std::uint8_t, 256> table {};
    for (std::uint32_t v = 0; v < 256; ++v) {
        float mapped = static_cast<float>(v);
        if (mode == BlendMode::Lighten) {
            mapped = static_cast<float>(v) + (255.0F - static_cast<float>(v)) * factor;
        } else if (mode == BlendMode::Darken) {
            mapped = static_cast<float>(v) * (1.0F - factor);
        }
        table[v] = static_cast<std::uint8_t>(std::clamp(std::round(mapped), 0.0F, 255.0F));
    }
    std::array<std::uint32_t, 3> border_bytes {};
    if (border) {
        border_bytes = { (border->colour >> 16) & 0xFF, (border->colour >> 8) & 0xFF, border->colour & 0xFF };
    }
    for (std::int32_t j = 0; j < region.h; ++j) {
        for (std::int32_t i = 0; i < region.w; ++i) {
            std::int64_t const offset = byte_offset(std::int64_t { j } * region.w + i);
            // Offsets only grow, so the first pixel past the buffer ends the whole drawing.
            if (!holds(buffer.size(), offset, 4)) {
                return;
            }
            auto const px = static_cast<std::int32_t>(std::int64_t { region.x } + i - rect.x);
            auto const py = static_cast<std::int32_t>(std::int64_t { region.y } + j - rect.y);
            std::uint32_t const cover = rounded_rect_alpha(*outer, px, py, rect.w, rect.h);
            if (cover == 0) {
                continue;
            }
            std::uint8_t* pixel = buffer.data() + offset;
            if (!border) {
                for (int k = 0; k < 3; ++k) {
                    pixel[k] = blend_channel(pixel[k], table[pixel[k]], cover);
                }
                continue;
            }
            std::int32_t const bw = border->width;
            // The inner outline is the rectangle shrunk by the border width on each side. If
            // nothing is left of it, ring is 0 and the whole shape takes the border colour.
            std::uint32_t const ring = rounded_rect_alpha(*inner, px - bw, py - bw, rect.w - 2 * bw, rect.h - 2 * bw);
            // Capping at cover keeps cover - m from wrapping and makes the three weights below add
            // up to 255. With cover 255 and ring 100, the border colour gets 155, the changed
            // value 100 and the old value 0.
            std::uint32_t const m = std::min(cover, ring);
            for (int k = 0; k < 3; ++k) {
                std::uint32_t const old = pixel[k];
                pixel[k] = static_cast<std::uint8_t>(
                    (old * (255 - cover) + border_bytes[static_cast<std::size_t>(k)] * (cover - m) + table[old] * m + 127) / 255);
            }
        }
    }
}

PixelTile crop_rounded(std::span<std::uint8_t const> source, std::int32_t source_width, std::int32_t source_height,
    PixelRect rect, CornerMask const* mask)
{
    PixelTile tile;
    tile.rect = rect;
    std::int64_t const w = std::max(rect.w, 0);
    std::int64_t const h = std::max(rect.h, 0);
    tile.pixels.assign(static_cast<std::size_t>(w * h * 4), 0);
    for (std::int64_t r = 0; r < h; ++r) {
        std::int64_t const y = std::int64_t { rect.y } + r;
        std::int64_t const from = (y * source_width + rect.x) * 4;
        // A row is copied whole or not at all, as a rect past the left or right edge would
        // otherwise take in pixels of a neighbouring row.
        bool const row_inside = y >= 0 && y < source_height && rect.x >= 0 && std::int64_t { rect.x } + w <= source_width;
        if (w > 0 && row_inside && holds(source.size(), from, w * 4)) {
            std::memcpy(tile.pixels.data() + r * w * 4, source.data() + from, static_cast<std::size_t>(w * 4));
        }
        // Rows between the corner bands have full coverage and skip the mask. The last condition
        // matches the small-rectangle case of rounded_rect_alpha, where no such band exists.
        bool const corner_row = mask != nullptr
            && (y < mask->side || y >= std::int64_t { source_height } - mask->side || 2 * std::int64_t { mask->side } >= source_height);
        for (std::int64_t i = 0; i < w; ++i) {
            std::uint8_t alpha = 255;
            if (corner_row) {
                // The position is that in the source picture, so tiles cut from one picture share
                // its outline.
                alpha = rounded_rect_alpha(*mask, static_cast<std::int32_t>(rect.x + i), static_cast<std::int32_t>(y),
                    source_width, source_height);
            }
            tile.pixels[static_cast<std::size_t>((r * w + i) * 4 + 3)] = alpha;
        }
    }
    return tile;
}

void fill_rect_rgb(std::span<std::uint8_t> buffer, std::int32_t stride_pixels, PixelRect rect, std::uint32_t colour,
    PixelRect clip)
{
    auto const area = rect_intersect(rect, clip);
    if (!area || stride_pixels <= 0) {
        return;
    }
    std::array<std::uint8_t, 4> const bytes { static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
        static_cast<std::uint8_t>(colour), 0 };
    for (std::int64_t row = area->y; row < std::int64_t { area->y } + area->h; ++row) {
        std::int64_t const from = (row * stride_pixels + area->x) * 4;
        // This test looks at the buffer only, so clip has to end within stride_pixels; a longer
        // row would run on into the next.
        if (area->x < 0 || row < 0 || !holds(buffer.size(), from, std::int64_t { area->w } * 4)) {
            continue;
        }
        std::uint8_t* out = buffer.data() + from;
        for (std::int32_t i = 0; i < area->w; ++i) {
            std::memcpy(out + static_cast<std::size_t>(i) * 4, bytes.data(), 4);
        }
    }
}

void blit_rgba(std::span<std::uint8_t> destination, std::int32_t destination_width, std::int32_t destination_height,
    PixelTile const& tile)
{
    PixelRect const& t = tile.rect;
    std::int64_t const first_column = std::max(t.x, 0);
    std::int64_t const end_column = std::min<std::int64_t>(destination_width, std::int64_t { t.x } + t.w);
    std::int64_t const first_row = std::max(t.y, 0);
    std::int64_t const end_row = std::min<std::int64_t>(destination_height, std::int64_t { t.y } + t.h);
    if (end_column - first_column <= 0 || end_row - first_row <= 0) {
        return;
    }
    std::int64_t const bytes = (end_column - first_column) * 4;
    for (std::int64_t row = first_row; row < end_row; ++row) {
        // The offset skips what is cut off at the left and top: a tile 10 wide at x = -3 starts
        // each row 3 pixels in and copies at most 7.
        std::int64_t const from = ((row - t.y) * t.w + first_column - t.x) * 4;
        std::int64_t const to = (row * destination_width + first_column) * 4;
        if (!holds(tile.pixels.size(), from, bytes) || !holds(destination.size(), to, bytes)) {
            continue;
        }
        std::memcpy(destination.data() + to, tile.pixels.data() + from, static_cast<std::size_t>(bytes));
    }
}

std::uint32_t shade_colour(std::uint32_t colour, float amount)
{
    std::uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        auto const c = static_cast<float>((colour >> shift) & 0xFF);
        // For a channel of 200, amount 0.5 gives 227.5, stored as 228, and amount -0.25 gives 150.
        // Bits 24 to 31 of the result stay 0.
        float const shaded = amount >= 0.0F ? (255.0F - c) * amount + c : c * (1.0F + amount);
        auto const channel = static_cast<std::uint32_t>(std::clamp(std::round(shaded), 0.0F, 255.0F));
        result |= channel << shift;
    }
    return result;
}

void blend_pixel(std::span<std::uint8_t, 4> pixel, std::uint32_t colour)
{
    std::uint64_t const sa = colour >> 24;
    if (sa == 0) {
        return;
    }
    std::uint64_t const da = pixel[3];
    std::uint64_t const a = (255 - sa) * da;
    // This is the resulting alpha times 255, and at least 255 because sa is not 0, so it can
    // divide below. Over a fully transparent pixel a is 0 and the source colour and alpha land
    // unchanged; white with alpha 128 over opaque black gives 128 and stays opaque.
    std::uint64_t const b = sa * 255 + a;
    for (std::size_t k = 0; k < 3; ++k) {
        std::uint64_t const source = (colour >> (8 * k)) & 0xFF;
        pixel[k] = static_cast<std::uint8_t>(std::min<std::uint64_t>((sa * source * 255 + a * pixel[k]) / b, 255));
    }
    pixel[3] = static_cast<std::uint8_t>(std::min<std::uint64_t>(b / 255, 255));
}

}
