// SPDX-License-Identifier: MIT
// Triangle-filter (bilinear) resampling of pictures, widening its support when it shrinks
// so every source pixel counts.
#pragma once

#include "core/photo.h"

#include <cstdint>

namespace velmarin::draw {

/// The RGB picture resampled to width × height (each at least 1) with a triangle filter.
/// An empty or short picture gives black pixels where it holds none.
Picture resize_rgb_triangle(Picture const& picture, std::uint32_t width, std::uint32_t height);

}
