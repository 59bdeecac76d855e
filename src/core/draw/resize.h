// SPDX-License-Identifier: MIT
// Triangle-filter (bilinear) resampling of pictures, widening its support when it shrinks
// so every source pixel counts.
#pragma once

#include "core/photo.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velmarin::draw {

/// Pixels of `channels` bytes each (source_width × source_height, rows top to bottom)
/// resampled to width × height (each at least 1) with a triangle filter. An empty or short
/// source gives zero pixels.
std::vector<std::uint8_t> resize_triangle(std::span<std::uint8_t const> pixels, std::uint32_t source_width,
    std::uint32_t source_height, std::uint32_t channels, std::uint32_t width, std::uint32_t height);

/// The RGB picture resampled to width × height (each at least 1) with a triangle filter.
Picture resize_rgb_triangle(Picture const& picture, std::uint32_t width, std::uint32_t height);

}
