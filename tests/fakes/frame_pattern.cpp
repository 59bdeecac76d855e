// SPDX-License-Identifier: MIT
#include "fakes/frame_pattern.h"

#include <algorithm>
#include <cstring>

namespace velmarin::fakes {

// Paints a numbered test picture into a 32-bit pixel buffer and reads the number back from a grey
// image. Drawing fills the rectangles that for_each_pattern_rect() yields; reading averages a row
// of cells near the top and takes the inner ones as bits. Neither side keeps state between calls.
PatternColour pattern_colour(PatternLook look)
{
    switch (look) {
    case PatternLook::Lens:
        return { 200, 120, 40 };
    case PatternLook::LensLookingAtPlayer:
        return { 40, 120, 220 };
    case PatternLook::FaceMirror:
        return { 60, 180, 60 };
    case PatternLook::Window:
        return { 150, 60, 120 };
    }
    return {};
}

void draw_pattern(std::span<std::uint8_t> rows, std::uint32_t width, std::uint32_t height, std::uint32_t row_pitch,
    std::uint32_t number, PatternLook look, bool rgba)
{
    // The last row needs only its pixels, not a full pitch: width 4, height 3 and pitch 20 need 20
    // * 2 + 16 = 56 bytes.
    if (width == 0 || height == 0 || row_pitch < width * 4 || rows.size() < std::size_t(row_pitch) * (height - 1) + width * 4)
        return;
    // Rectangles span whole rows or row pieces: fill one row of each, then copy it down.
    for_each_pattern_rect(width, height, number, look, [&](PatternRect const& r) {
        if (r.width <= 0 || r.height <= 0)
            return;
        // Blue comes first in memory by default; `rgba` swaps it with red. Alpha is always opaque.
        std::uint8_t pixel[4] = { r.colour.blue, r.colour.green, r.colour.red, 255 };
        if (rgba)
            std::swap(pixel[0], pixel[2]);
        std::uint8_t* first = rows.data() + std::size_t(r.y) * row_pitch + std::size_t(r.x) * 4;
        for (std::int32_t x = 0; x < r.width; ++x)
            std::memcpy(first + 4 * x, pixel, 4);
        for (std::int32_t y = 1; y < r.height; ++y)
            std::memcpy(first + std::size_t(y) * row_pitch, first, std::size_t(r.width) * 4);
    });
}

std::optional<std::uint32_t> read_pattern_number(std::span<std::uint8_t const> grey, std::uint32_t width,
    std::uint32_t height)
{
    if (width < pattern_cells * 2 || height < 8 || grey.size() < std::size_t(width) * height)
        return std::nullopt;
    std::uint32_t const top = height / 8;
    std::uint32_t const bottom = 3 * height / 8;
    // The mean of the middle half of each cell.
    auto cell_on = [&](std::uint32_t i) -> std::optional<bool> {
        std::uint32_t const left = width * i / pattern_cells;
        std::uint32_t const right = width * (i + 1) / pattern_cells;
        // Leaves a quarter out on each side, so blurred cell edges don't shift the mean. At height
        // 360 the band is rows 45 to 134, and rows 67 to 112 are sampled.
        std::uint32_t const x0 = left + (right - left) / 4;
        std::uint32_t const x1 = right - (right - left) / 4;
        std::uint32_t const y0 = top + (bottom - top) / 4;
        std::uint32_t const y1 = bottom - (bottom - top) / 4;
        std::uint64_t sum = 0;
        std::uint64_t count = 0;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x, ++count)
                sum += grey[std::size_t(y) * width + x];
        if (count == 0)
            return std::nullopt;
        auto const mean = sum / count;
        if (mean > 160)
            return true;
        if (mean < 96)
            return false;
        // A mean from 96 to 160 is neither on nor off, and one such cell voids the whole reading.
        return std::nullopt;
    };
    auto first = cell_on(0);
    auto last = cell_on(pattern_cells - 1);
    // The first cell must be lit and the last dark, which rejects an evenly bright or dark image.
    if (!first || !last || !*first || *last)
        return std::nullopt;
    std::uint32_t number = 0;
    for (std::uint32_t i = 1; i + 1 < pattern_cells; ++i) {
        auto on = cell_on(i);
        if (!on)
            return std::nullopt;
        // Highest bit first: on, off, on builds 1, 2, 5.
        number = number << 1 | (*on ? 1u : 0u);
    }
    return number;
}

}
