// SPDX-License-Identifier: MIT
#include "support/spout_pictures.h"

#include "fakes/frame_pattern.h"

namespace velmarin::testing {

// Turns a bottom-up BGRA frame into top-down grey, the form in which the pattern reader gets it.
// The frame must hold width × height × 4 bytes.
std::vector<std::uint8_t> grey_of_frame(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> grey(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Flips the rows: at height 180, output row 0 reads source row 179.
            auto const* p = bgra.data() + (std::size_t(height - 1 - y) * width + x) * 4;
            // The weights add up to 256, so white stays 255 and fits a byte.
            grey[std::size_t(y) * width + x] = static_cast<std::uint8_t>((p[2] * 54 + p[1] * 183 + p[0] * 19) / 256);
        }
    return grey;
}

std::optional<std::uint32_t> frame_number_of(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height)
{
    return fakes::read_pattern_number(grey_of_frame(bgra, width, height), width, height);
}

}
