// SPDX-License-Identifier: MIT
// The picture the fake VRChat shows (in its window and in its Spout senders): a colour
// that tells which camera view it is, a moving bar, and the frame's number as a row of
// large black and white cells that survive scaling and H.264, so a test reads the number
// back from a decoded clip.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmarin::fakes {

/// Which view a picture shows; each has its own background colour.
enum class PatternLook : std::uint8_t {
    Lens = 0,
    LensLookingAtPlayer, // the camera turned towards the player (LookAtMe)
    FaceMirror,
    Window,
};

/// Frame numbers count modulo this.
inline constexpr std::uint32_t pattern_number_limit = 1u << 14;

/// The background colour of a look as blue, green, red.
struct PatternColour {
    std::uint8_t blue { 0 };
    std::uint8_t green { 0 };
    std::uint8_t red { 0 };
};
PatternColour pattern_colour(PatternLook look);

/// The rectangles of one frame, for drawing with any tool: the background, then the cells
/// (16 across the band from 1/8 to 3/8 of the height; the first always white, the last
/// always black, the 14 between the number's bits, highest first), then the bar.
struct PatternRect {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    PatternColour colour;
};
/// Calls `draw` for every rectangle of frame `number`, background first.
template<typename Draw>
void for_each_pattern_rect(std::uint32_t width, std::uint32_t height, std::uint32_t number, PatternLook look, Draw&& draw);

/// Draws frame `number` into top-down BGRA rows `row_pitch` bytes apart (byte order RGBA
/// when `rgba`). Alpha is 255.
void draw_pattern(std::span<std::uint8_t> rows, std::uint32_t width, std::uint32_t height, std::uint32_t row_pitch,
    std::uint32_t number, PatternLook look, bool rgba = false);

/// Reads the number from a top-down grey picture of the pattern (any size); nothing when
/// the guard cells are not white and black.
std::optional<std::uint32_t> read_pattern_number(std::span<std::uint8_t const> grey, std::uint32_t width,
    std::uint32_t height);

// ---------------------------------------------------------------------------------------

inline constexpr std::uint32_t pattern_cells = 16;

template<typename Draw>
void for_each_pattern_rect(std::uint32_t width, std::uint32_t height, std::uint32_t number, PatternLook look, Draw&& draw)
{
    auto const w = static_cast<std::int32_t>(width);
    auto const h = static_cast<std::int32_t>(height);
    draw(PatternRect { 0, 0, w, h, pattern_colour(look) });
    std::int32_t const band_top = h / 8;
    std::int32_t const band_bottom = 3 * h / 8;
    PatternColour const white { 255, 255, 255 };
    PatternColour const black { 0, 0, 0 };
    for (std::uint32_t i = 0; i < pattern_cells; ++i) {
        bool on = false;
        if (i == 0)
            on = true;
        else if (i + 1 < pattern_cells)
            on = ((number % pattern_number_limit) >> (pattern_cells - 2 - i)) & 1;
        std::int32_t const left = static_cast<std::int32_t>(std::int64_t(w) * i / pattern_cells);
        std::int32_t const right = static_cast<std::int32_t>(std::int64_t(w) * (i + 1) / pattern_cells);
        draw(PatternRect { left, band_top, right - left, band_bottom - band_top, on ? white : black });
    }
    std::int32_t const bar = std::max(2, w / 32);
    std::int32_t const travel = std::max(1, w - bar);
    std::int32_t const bar_x = static_cast<std::int32_t>((std::int64_t(number) * 8) % travel);
    draw(PatternRect { bar_x, h / 2, bar, h - h / 2, white });
}

}
