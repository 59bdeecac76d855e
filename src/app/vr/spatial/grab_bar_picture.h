// SPDX-License-Identifier: MIT
// The grab bar's picture: a soft capsule across a 256-pixel-wide strip, in the colour and
// strength of the bar's look.
#pragma once

#include <cstdint>
#include <vector>

namespace velmarin::vr {

/// The bar's looks: idle, pointed at, grabbed.
inline constexpr std::uint8_t bar_idle = 0;
inline constexpr std::uint8_t bar_pointed = 1;
inline constexpr std::uint8_t bar_grabbed = 2;

/// The bar picture's width in pixels.
inline constexpr std::uint32_t grab_bar_picture_width = 256;

/// A 256 x `height` picture, R, G, B, A rows top-down (straight alpha, 0 where nothing is
/// drawn): a capsule 0.008 m thick for a strip 0.066 m tall (at least 3 pixels), from x 2
/// to 254, on the middle line. A look past the known ones draws as idle.
std::vector<std::uint8_t> spatial_ring_texture(std::uint32_t height, std::uint8_t look);

}
