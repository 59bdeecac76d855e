// SPDX-License-Identifier: MIT
// Pixel work written straight from its rules, one pixel at a time: the output that the
// program's faster loops must give, for tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmarin::testing {

/// The box sampling of a top-down picture (4-byte pixels, rows `pitch` bytes apart, byte
/// order RGBA when `rgba`) from `sw` × `sh` to bottom-up BGRA `w` × `h` with alpha 255:
/// each output pixel averages the source pixels at the quarter points of its area.
std::vector<std::uint8_t> plain_box_sampling(std::span<std::uint8_t const> rows, std::size_t pitch, bool rgba,
    std::uint32_t sw, std::uint32_t sh, std::uint32_t w, std::uint32_t h);

}
