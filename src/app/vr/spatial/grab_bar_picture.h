// SPDX-License-Identifier: MIT
// Two small pictures computed pixel by pixel: the grab bar's soft capsule across a
// 256-pixel-wide strip, in the colour and strength of the bar's look, and the laser beam
// shown from each controller.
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
std::vector<std::uint8_t> grab_bar_texture(std::uint32_t height, std::uint8_t look);

/// The laser beam picture's width in pixels.
inline constexpr std::uint32_t laser_beam_width = 16;

/// The rows of the beam picture of a length class: 0 long (1024), 1 middle (512), 2 short
/// (256); a class past the known ones is short.
std::uint32_t laser_beam_rows(std::uint8_t length_class);

/// A 16 × rows picture, R, G, B, A rows top-down (straight alpha): a soft tip disc of
/// radius 6 centred at (8, 6) and from its centre down a 4-pixel stripe that grows more
/// opaque towards the far end.
std::vector<std::uint8_t> laser_beam_texture(std::uint8_t length_class);

}
