// SPDX-License-Identifier: MIT
#include "core/encoder/nv12.h"
#include "support/pixel_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace velmarin;

namespace {

struct Bgr {
    std::uint8_t b, g, r;
};

std::vector<std::uint8_t> solid(std::uint32_t width, std::uint32_t height, Bgr colour)
{
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < width * height; ++i)
        out.insert(out.end(), { colour.b, colour.g, colour.r, 0x7F });
    return out;
}

}

TEST(BgraToNv12, SolidColoursGiveTheLimitedRangeValues)
{
    struct Case {
        std::string name;
        Bgr colour;
        std::uint8_t y, cb, cr;
    };
    std::vector<Case> const cases {
        { "black", { 0, 0, 0 }, 16, 128, 128 },
        // The Cb weights add up to -1 and the shift rounds towards minus infinity.
        { "white", { 255, 255, 255 }, 235, 127, 128 },
        { "red", { 0, 0, 255 }, 63, 102, 240 },
        { "green", { 0, 255, 0 }, 172, 41, 26 },
        { "blue", { 255, 0, 0 }, 32, 240, 118 },
        // Cb comes out at 15 and is clamped up.
        { "yellow", { 0, 255, 255 }, 219, 16, 138 },
    };
    // 66 columns: the wide path's 64, then the plain one's last block.
    constexpr std::uint32_t w = 66;
    for (auto const& c : cases) {
        auto nv12 = bgra_to_nv12(solid(w, 2, c.colour), w, 2);
        ASSERT_EQ(nv12.size(), 3u * w) << c.name;
        for (std::size_t i = 0; i < 2 * w; ++i)
            EXPECT_EQ(nv12[i], c.y) << c.name << " Y " << i;
        for (std::size_t i = 2 * w; i < 3 * w; i += 2) {
            EXPECT_EQ(nv12[i], c.cb) << c.name << " Cb " << i;
            EXPECT_EQ(nv12[i + 1], c.cr) << c.name << " Cr " << i;
        }
    }
}

TEST(BgraToNv12, FlipsBottomUpRowsAndAveragesEachBlock)
{
    // 2×4 picture stored bottom-up: memory rows 0,1 are picture rows 3,2 (white), memory
    // rows 2,3 are picture rows 1,0 (black, except one blue pixel in picture row 0).
    std::uint32_t const w = 2, h = 4;
    std::vector<std::uint8_t> bgra(w * h * 4, 0);
    for (std::size_t i = 0; i < 2 * w * 4; ++i)
        bgra[i] = 255;
    std::size_t const picture_row0 = 3 * w * 4;
    bgra[picture_row0 + 0] = 255; // blue in the top-left pixel
    auto nv12 = bgra_to_nv12(bgra, w, h);
    std::vector<std::uint8_t> const expected_y { 32, 16, 16, 16, 235, 235, 235, 235 };
    EXPECT_EQ(std::vector<std::uint8_t>(nv12.begin(), nv12.begin() + 8), expected_y);
    // Top block: average blue (255 + 2) >> 2 = 64, others 0.
    EXPECT_EQ(nv12[8], ((112 * 64 + 128) >> 8) + 128);
    EXPECT_EQ(nv12[9], ((-10 * 64 + 128) >> 8) + 128);
    EXPECT_EQ(nv12[10], 127);
    EXPECT_EQ(nv12[11], 128);

    std::vector<std::uint8_t> top_down(nv12.size());
    bgra_to_nv12_into(bgra, w, h, RowOrder::TopDown, top_down);
    std::vector<std::uint8_t> const flipped_y { 235, 235, 235, 235, 16, 16, 32, 16 };
    EXPECT_EQ(std::vector<std::uint8_t>(top_down.begin(), top_down.begin() + 8), flipped_y);
}

namespace {

// The conversion written straight from its formulas, one pixel and one block at a time.
std::vector<std::uint8_t> plain_nv12(std::vector<std::uint8_t> const& bgra, std::uint32_t w, std::uint32_t h, RowOrder order)
{
    auto pixel = [&](std::uint32_t x, std::uint32_t y, int channel) -> int {
        std::uint32_t const stored = order == RowOrder::BottomUp ? h - 1 - y : y;
        return bgra[(std::size_t(stored) * w + x) * 4 + std::size_t(channel)];
    };
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            out[std::size_t(y) * w + x] = static_cast<std::uint8_t>(((16 * pixel(x, y, 0) + 157 * pixel(x, y, 1) + 47 * pixel(x, y, 2) + 128) >> 8) + 16);
    }
    for (std::uint32_t y = 0; y < h; y += 2) {
        for (std::uint32_t x = 0; x < w; x += 2) {
            int average[3];
            for (int c = 0; c < 3; ++c)
                average[c] = (pixel(x, y, c) + pixel(x + 1, y, c) + pixel(x, y + 1, c) + pixel(x + 1, y + 1, c) + 2) >> 2;
            int const cb = ((112 * average[0] - 26 * average[2] - 87 * average[1] + 128) >> 8) + 128;
            int const cr = ((112 * average[2] - 102 * average[1] - 10 * average[0] + 128) >> 8) + 128;
            std::size_t const at = std::size_t(w) * h + std::size_t(y / 2) * w + x;
            out[at] = static_cast<std::uint8_t>(std::clamp(cb, 16, 240));
            out[at + 1] = static_cast<std::uint8_t>(std::clamp(cr, 16, 240));
        }
    }
    return out;
}

}

// Widths around the 32 columns the wide path takes at once, with random pixels and with
// the colours at the edges of the value ranges (yellow's Cb is clamped up to 16).
TEST(BgraToNv12, EqualsThePlainFormulasOnEverySizeAndEdgeValue)
{
    std::mt19937 random(47);
    std::vector<Bgr> const edges { { 0, 0, 0 }, { 255, 255, 255 }, { 0, 255, 255 }, { 255, 255, 0 }, { 255, 0, 0 }, { 0, 255, 0 },
        { 0, 0, 255 }, { 255, 0, 255 }, { 1, 254, 1 } };
    struct Size {
        std::uint32_t w, h;
    };
    for (Size size : std::vector<Size> { { 2, 2 }, { 14, 2 }, { 16, 2 }, { 18, 4 }, { 30, 6 }, { 32, 2 }, { 34, 10 }, { 62, 2 }, { 64, 4 }, { 66, 4 }, { 96, 2 }, { 1282, 6 } }) {
        for (int fill = 0; fill < 3; ++fill) {
            std::vector<std::uint8_t> bgra(std::size_t(size.w) * size.h * 4);
            for (std::size_t i = 0; i < bgra.size(); i += 4) {
                // Random bytes; edge colours pixel by pixel; edge colours in 2×2-breaking stripes.
                Bgr const c = fill == 0 ? Bgr { static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()) } : edges[(fill == 1 ? i / 4 : i / 4 / 3 + i / 4 / size.w) % edges.size()];
                bgra[i] = c.b;
                bgra[i + 1] = c.g;
                bgra[i + 2] = c.r;
                bgra[i + 3] = static_cast<std::uint8_t>(random());
            }
            for (RowOrder order : { RowOrder::BottomUp, RowOrder::TopDown }) {
                auto const want = plain_nv12(bgra, size.w, size.h, order);
                velmarin::testing::for_each_pixel_path([&](std::string_view path) {
                    std::vector<std::uint8_t> nv12(std::size_t(size.w) * size.h * 3 / 2);
                    bgra_to_nv12_into(bgra, size.w, size.h, order, nv12);
                    EXPECT_EQ(nv12, want) << size.w << "x" << size.h << " fill " << fill << (order == RowOrder::BottomUp ? " bottom-up" : " top-down") << " " << path;
                });
            }
        }
    }
}
