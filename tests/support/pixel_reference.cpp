// SPDX-License-Identifier: MIT
#include "support/pixel_reference.h"

#include <algorithm>
#include <utility>

namespace velmarin::testing {

// Resamples by averaging four source pixels for each output pixel, found by turning its row and
// then its column into two source positions each.
std::vector<std::uint8_t> plain_box_sampling(std::span<std::uint8_t const> rows, std::size_t pitch, bool rgba,
    std::uint32_t sw, std::uint32_t sh, std::uint32_t w, std::uint32_t h)
{
    auto points = [](std::uint32_t i, std::uint32_t source, std::uint32_t out) {
        std::uint64_t const a = std::uint64_t(i) * source / out;
        std::uint64_t const b = std::uint64_t(i + 1) * source / out;
        // The span is at least 1, so enlarging reads the same position twice. Shrinking 8 to 2,
        // output 1 covers 4 to 8 and takes positions 5 and 7.
        std::uint64_t const span = std::max(b, a + 1) - a;
        return std::pair { a + span / 4, std::min<std::uint64_t>(source - 1, a + 3 * span / 4) };
    };
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        auto const [y0, y1] = points(y, sh, h);
        for (std::uint32_t x = 0; x < w; ++x) {
            auto const [x0, x1] = points(x, sw, w);
            auto average = [&](int channel) {
                auto byte = [&](std::uint64_t px, std::uint64_t py) { return int(rows[py * pitch + px * 4 + std::uint64_t(channel)]); };
                return static_cast<std::uint8_t>((byte(x0, y0) + byte(x1, y0) + byte(x0, y1) + byte(x1, y1)) >> 2);
            };
            // Output rows are stored from the bottom up: y = 0 goes to the last row.
            auto* o = out.data() + (std::size_t(h - 1 - y) * w + x) * 4;
            // Channels 0 and 2 trade places only for RGBA input.
            o[0] = average(rgba ? 2 : 0);
            o[1] = average(1);
            o[2] = average(rgba ? 0 : 2);
            o[3] = 255;
        }
    }
    return out;
}

}
