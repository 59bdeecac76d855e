// SPDX-License-Identifier: MIT
// The guide cards' speech bubble: the card's canvas cut into a rounded bubble with a tail
// on its right, a soft shadow under the bubble and the mascot, and the mascot beside the
// tail, as one straight-alpha R, G, B, A picture.
#pragma once

#include "core/draw/pixels.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velmarin::vr {

/// The bubble's tail: its tip reaches `length` px right of the body's right edge; its base
/// is centred at `centre_y` and `half_height` high on either side.
struct BubbleTail {
    std::int32_t length { 0 };
    float centre_y { 0 };
    float half_height { 0 };
};

/// The square mascot's top-left corner and edge length.
struct BubbleMascot {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t size { 0 };
};

/// The bubble's coverage (0 to 255) of every pixel of a width × height picture: the
/// rounded body and the tail (sampled 16 times a pixel where the body does not cover it).
std::vector<std::uint8_t> bubble_coverage(
    std::int32_t width, std::int32_t height, draw::PixelRect body, float radius, BubbleTail tail);

/// Blurs width × height values in place with a box of 2r + 1 along every row, then down
/// every column (outside counts as 0, the divisor stays 2r + 1). Its cost does not depend
/// on r.
void box_blur(std::vector<std::uint8_t>& values, std::int32_t width, std::int32_t height, std::uint32_t r);

/// The finished bubble: `canvas_pixels` (B, G, R, X per pixel, width × height) inside the
/// bubble, the mascot over it, and a black shadow of both (alpha at most 90) blurred twice
/// with radius `blur` and moved down. Without a decodable mascot picture the bubble stands
/// alone. A buffer shorter than width × height × 4 gives a transparent picture.
std::vector<std::uint8_t> compose_guide_bubble(std::span<std::uint8_t const> canvas_pixels, std::int32_t width,
    std::int32_t height, draw::PixelRect body, float radius, BubbleTail tail, BubbleMascot mascot, std::uint32_t blur);

}
