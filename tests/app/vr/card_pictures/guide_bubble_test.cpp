// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/guide_bubble.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmarin::vr::guide_bubble_tests {
namespace {

// Checks the guide bubble's drawing steps on a canvas of 500 by 400 pixels with one fixed body and
// tail. The coverage mask and the blur are tested alone first, then the composed picture, whose
// alpha and colours are read at chosen pixels. The expected positions are worked out from the
// constants below, so a change to the canvas, body or tail means working them out again. Helper
// at() reads one-byte masks, while pixel_at() reads four-byte pixels.
constexpr std::int32_t width = 500;
constexpr std::int32_t height = 400;
// Covers x 20 to 419 and y 40 to 239.
constexpr draw::PixelRect body { 20, 40, 400, 200 }; // right edge at x 420
// Reaches 30 px past the body, to x 450; its base is centred on y 120 and extends 22 px either
// way, from 98 to 142.
constexpr BubbleTail tail { 30, 120.0F, 22.0F };

std::uint8_t at(std::vector<std::uint8_t> const& values, std::int32_t x, std::int32_t y)
{
    return values[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
}

/// A canvas of one colour, in the canvas's B, G, R, X bytes.
std::vector<std::uint8_t> plain_canvas(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (std::int32_t i = 0; i < width * height; ++i) {
        pixels.insert(pixels.end(), { b, g, r, 0 });
    }
    return pixels;
}

// Gives the channels as int, so that a failed comparison prints numbers and not characters.
std::array<int, 4> pixel_at(std::vector<std::uint8_t> const& rgba, std::int32_t x, std::int32_t y)
{
    auto const* p = &rgba[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
    return { p[0], p[1], p[2], p[3] };
}

TEST(BubbleCoverage, TailBaseInsideTheBodyAndTipPastIt)
{
    auto const bubble = bubble_coverage(width, height, body, 40.0F, tail);
    // Just right of the body the base spans y 98 to 142.
    EXPECT_EQ(at(bubble, 421, 120), 255);
    // Rows 101 and 139 lie 3 px inside the base, rows 96 and 144 lie 2 px outside it.
    EXPECT_GT(at(bubble, 421, 101), 0);
    EXPECT_GT(at(bubble, 421, 139), 0);
    EXPECT_EQ(at(bubble, 421, 96), 0);
    EXPECT_EQ(at(bubble, 421, 144), 0);
    // The tip lies 30 px right of the body, at y 125.94.
    std::int32_t brightest = 0;
    // Looks for the tip in column 449, the last one before it ends at x 450. The search starts
    // from row 0, where nothing is drawn, and keeps the first of equal rows.
    for (std::int32_t y = 100; y < 140; ++y) {
        if (at(bubble, 449, y) > at(bubble, 449, brightest)) {
            brightest = y;
        }
    }
    // A tip at y 125.94 falls in the pixel row that covers 125 to 126.
    EXPECT_EQ(brightest, 125);
    EXPECT_EQ(at(bubble, 451, 125), 0);
    // The body itself: full inside, nothing past its rounded corners.
    EXPECT_EQ(at(bubble, 220, 140), 255);
    EXPECT_EQ(at(bubble, 20, 40), 0);
    EXPECT_EQ(at(bubble, 19, 140), 0);
}

TEST(BoxBlur, RunningSumWithAFixedDivisor)
{
    std::vector<std::uint8_t> values(static_cast<std::size_t>(width) * height, 0);
    values[static_cast<std::size_t>(10) * width + 10] = 255;
    // Radius 1 divides by 3 in each direction: 255 / 3 = 85, then 85 / 3 = 28. All nine pixels of
    // the square get that value, and two columns away nothing arrives.
    box_blur(values, width, height, 1);
    EXPECT_EQ(at(values, 10, 10), 28); // 255 / 3 / 3
    EXPECT_EQ(at(values, 9, 11), 28);
    EXPECT_EQ(at(values, 12, 10), 0);

    std::vector<std::uint8_t> full(static_cast<std::size_t>(width) * height, 200);
    box_blur(full, width, height, 3);
    // At the corner 4 of the 7 window pixels are inside: 200 * 4 / 7 = 114, then 114 * 4 / 7 = 65,
    // rounded down each time.
    EXPECT_EQ(at(full, 0, 0), 200 * 4 / 7 * 4 / 7) << "outside counts as 0 at the border";
    EXPECT_EQ(at(full, 250, 200), 200);
    // Even 500 pixels of 200 sum to just 100000, far less than the divisor of 2000001, so the
    // result is 0.
    box_blur(full, width, height, 1'000'000);
    EXPECT_EQ(at(full, 250, 200), 0) << "a radius far past the picture divides the whole line";
}

TEST(ComposeGuideBubble, ShadowStaysBlackFaintAndBelowItsOffset)
{
    BubbleMascot const mascot { 400, 200, 120 };
    auto const bubble = bubble_coverage(width, height, body, 40.0F, tail);
    // Each blur comes with the first row that may hold shadow; every row above it must stay fully
    // transparent.
    for (auto [blur, offset] : { std::pair { 9U, 6 }, std::pair { 13U, 8 } }) {
        auto const rgba = compose_guide_bubble(plain_canvas(250, 250, 250), width, height, body, 40.0F, tail, mascot, blur);
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(width) * height * 4);
        int max_alpha = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                bool const in_mascot = x >= mascot.x && x < mascot.x + mascot.size && y >= mascot.y && y < mascot.y + mascot.size;
                // Skips each pixel the bubble or mascot may cover, even partly, so what is left
                // can hold shadow alone.
                if (at(bubble, x, y) > 0 || in_mascot) {
                    continue;
                }
                auto const p = pixel_at(rgba, x, y);
                ASSERT_EQ((std::array { p[0], p[1], p[2] }), (std::array { 0, 0, 0 })) << x << "," << y;
                max_alpha = std::max(max_alpha, p[3]);
                if (y < offset) {
                    ASSERT_EQ(p[3], 0) << "blur " << blur << " row " << y;
                }
            }
        }
        // The lower bound proves that a shadow is there at all; 90 is the strength it has without
        // blur.
        EXPECT_GT(max_alpha, 40) << "blur " << blur;
        EXPECT_LE(max_alpha, 90) << "blur " << blur;
    }
}

TEST(ComposeGuideBubble, RadiusZeroShadowIsTheBubbleTwoRowsDown)
{
    // The body's last row is 239, so a shadow two rows lower ends at row 241. Without blur it
    // keeps its full alpha of 90 there and stops sharply.
    auto const rgba = compose_guide_bubble(plain_canvas(250, 250, 250), width, height, body, 40.0F, tail, {}, 0);
    EXPECT_EQ(pixel_at(rgba, 200, 241), (std::array { 0, 0, 0, 90 }));
    EXPECT_EQ(pixel_at(rgba, 200, 242), (std::array { 0, 0, 0, 0 }));
}

TEST(ComposeGuideBubble, BubbleTakesTheCanvasColoursInTheirOrder)
{
    // Three different channel values are needed here: with the grey canvas of the other tests,
    // swapped red and blue would go unnoticed.
    auto const rgba = compose_guide_bubble(plain_canvas(230, 20, 10), width, height, body, 40.0F, tail, {}, 9);
    EXPECT_EQ(pixel_at(rgba, 200, 140), (std::array { 230, 20, 10, 255 }));
    auto const edge = pixel_at(rgba, 449, 125);
    EXPECT_GT(edge[3], 0) << "the tail's tip is partly covered";
    EXPECT_LT(edge[3], 255);
}

TEST(ComposeGuideBubble, MascotOverTheEdgeIsCutAndCastsShadow)
{
    // Covers x -50 to 99 and y 200 to 349, so a third of it is cut off at the left. Row 356 is 7
    // rows under it and too far below the body to get the bubble's shadow.
    BubbleMascot const mascot { -50, 200, 150 };
    auto const with = compose_guide_bubble(plain_canvas(250, 250, 250), width, height, body, 40.0F, tail, mascot, 9);
    auto const without = compose_guide_bubble(plain_canvas(250, 250, 250), width, height, body, 40.0F, tail, {}, 9);
    EXPECT_EQ(pixel_at(with, 25, 300)[3], 255) << "the visible part of the mascot is drawn";
    EXPECT_GT(pixel_at(with, 25, 356)[3], 0) << "and casts shadow under itself";
    EXPECT_EQ(pixel_at(without, 25, 356)[3], 0);
    // Twelve bytes are three pixels, while the canvas needs 800000 bytes; the result still has the
    // full size.
    EXPECT_TRUE(compose_guide_bubble(std::vector<std::uint8_t>(12), width, height, body, 40.0F, tail, mascot, 9)
        == std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4))
        << "a short canvas gives a transparent picture";
}

}
}
