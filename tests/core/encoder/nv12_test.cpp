// SPDX-License-Identifier: MIT
#include "core/encoder/nv12.h"

#include <gtest/gtest.h>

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
    };
    for (auto const& c : cases) {
        auto nv12 = bgra_to_nv12(solid(4, 2, c.colour), 4, 2);
        ASSERT_EQ(nv12.size(), 12u) << c.name;
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(nv12[i], c.y) << c.name << " Y " << i;
        for (std::size_t i = 8; i < 12; i += 2) {
            EXPECT_EQ(nv12[i], c.cb) << c.name << " Cb";
            EXPECT_EQ(nv12[i + 1], c.cr) << c.name << " Cr";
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
