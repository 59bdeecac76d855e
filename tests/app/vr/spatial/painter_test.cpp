// SPDX-License-Identifier: MIT
// The panel's painter: clip items under an outer clip, rects, texts with their shadow,
// quiet and symbol flags, pictures by name, the scroll copy and QR items, and the overlays
// of picture layers.
#include "app/vr/spatial/painter.h"

#include <gtest/gtest.h>

namespace velmarin::vr::painter_tests {
namespace {

// The low byte is red and the high byte is blue, the reverse of the usual RRGGBB way of writing
// colours.
constexpr Colour red = 0x0000FF; // 0x00BBGGRR
constexpr Colour blue = 0xFF0000;
// The backdrop of every canvas made by canvas_of. It differs from the red, blue, black and white
// the tests paint with, so a grey pixel is one that nothing was drawn on.
constexpr Colour grey = 0x404040;

// Gives each test its own canvas, already filled with grey, so that colour_at can tell painted
// pixels from untouched ones.
draw::GdiCanvas canvas_of(std::int32_t w, std::int32_t h)
{
    auto canvas = draw::canvas_new(w, h, Lang::En);
    EXPECT_TRUE(canvas);
    draw::canvas_clear(*canvas, grey);
    return std::move(*canvas);
}

// The colour of a pixel as 0x00BBGGRR.
Colour colour_at(draw::GdiCanvas& canvas, std::int32_t x, std::int32_t y)
{
    // The pixels lie row by row, four bytes each, with blue first, then green and red; the fourth
    // byte is ignored. On a canvas 100 wide, (20, 1) starts at byte (1 * 100 + 20) * 4 = 480.
    auto const px = draw::canvas_pixels(canvas);
    auto const i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width()) + static_cast<std::size_t>(x)) * 4;
    return Colour { px[i] } << 16 | Colour { px[i + 1] } << 8 | px[i + 2];
}

// One square rect over a whole 100 by 100 canvas, so that only the clip in force decides which
// pixels change.
std::vector<DrawItem> fill_all(Colour colour) { return { DrawRect { { 0, 0, 100, 100 }, 0, colour } }; }

TEST(Painter, ClipItemsFollowTheOuterClip)
{
    struct Case {
        std::optional<PixelRect> outer;
        std::optional<PixelRect> item;
        PixelRect area;
    };
    // The outer clip spans 20 to 69 in both directions, as 20 + 50 = 70 is already outside. An
    // item clip spanning 10 to 39 leaves 20 to 39, which is 20 by 20. An item that starts at 80,
    // or exactly at 70, shares no pixel with it, and the empty result is expected as all zeros,
    // not as a rect of no size somewhere else.
    for (auto const& c : std::initializer_list<Case> {
             { std::nullopt, PixelRect { 10, 10, 30, 30 }, { 10, 10, 30, 30 } },
             { PixelRect { 20, 20, 50, 50 }, PixelRect { 10, 10, 30, 30 }, { 20, 20, 20, 20 } },
             { PixelRect { 20, 20, 50, 50 }, PixelRect { 80, 80, 10, 10 }, { 0, 0, 0, 0 } },
             { PixelRect { 20, 20, 50, 50 }, PixelRect { 70, 20, 10, 10 }, { 0, 0, 0, 0 } }, // touching only
             { PixelRect { 20, 20, 50, 50 }, std::nullopt, { 20, 20, 50, 50 } },
             { std::nullopt, std::nullopt, { 0, 0, 100, 100 } },
         }) {
        auto canvas = canvas_of(100, 100);
        // A leftover clip of one pixel, which the painter has to replace. Without it the last
        // case, with neither clip given, would pass even if the clip item did nothing.
        draw::canvas_set_clip(canvas, PixelRect { 1, 1, 1, 1 });
        std::vector<DrawItem> const items { DrawClip { c.item } };
        paint_ui_items(canvas, {}, items, c.outer);
        EXPECT_EQ(draw::canvas_clip_area(canvas), c.area);
    }
}

TEST(Painter, ClipOutsideTheOuterClipHidesItemsUntilTheNextClip)
{
    auto canvas = canvas_of(100, 100);
    PixelRect const outer { 10, 10, 20, 20 };
    // This clip spans 60 to 69 and the outer one 10 to 29, so nothing may show until the next clip
    // item. An empty overlap must not be taken for "no clip".
    std::vector<DrawItem> items { DrawClip { PixelRect { 60, 60, 10, 10 } } };
    auto const red_fill = fill_all(red);
    items.insert(items.end(), red_fill.begin(), red_fill.end());
    items.push_back(DrawText { .text = "Hidden", .rect = { 0, 0, 100, 100 }, .largest = 20, .smallest = 20, .colour = red });
    // A clip item without a rect goes back to the outer clip, not to the whole canvas; the blue
    // fill after it shows how far that reaches.
    items.push_back(DrawClip {});
    items.push_back(DrawRect { { 0, 0, 100, 100 }, 0, blue });
    paint_ui_items(canvas, {}, items, outer);

    // Every third pixel is enough to catch both edges: 9 and 30 lie just outside the outer clip,
    // 12 and 27 inside it.
    for (std::int32_t y = 0; y < 100; y += 3) {
        for (std::int32_t x = 0; x < 100; x += 3) {
            bool const inside = x >= 10 && x < 30 && y >= 10 && y < 30;
            // ASSERT ends the test at the first wrong pixel, where EXPECT could report more than a
            // thousand.
            ASSERT_EQ(colour_at(canvas, x, y), inside ? blue : grey) << x << "," << y;
        }
    }
    // The last clip stays set.
    EXPECT_EQ(draw::canvas_clip_area(canvas), outer);
}

TEST(Painter, RectsAreSquareOnlyWithRadiusZero)
{
    auto canvas = canvas_of(100, 100);
    std::vector<DrawItem> const items { DrawRect { { 0, 0, 40, 40 }, 0, red }, DrawRect { { 50, 50, 40, 40 }, 12, blue } };
    paint_ui_items(canvas, {}, items, std::nullopt);
    // The first and last pixel of the 40 px square are both filled, so no corner is cut.
    EXPECT_EQ(colour_at(canvas, 0, 0), red);
    EXPECT_EQ(colour_at(canvas, 39, 39), red);
    EXPECT_EQ(colour_at(canvas, 50, 50), grey); // the rounded corner
    EXPECT_EQ(colour_at(canvas, 70, 70), blue);
}

TEST(Painter, TextsReportOverflowOnceAndQuietTextsNever)
{
    std::string const long_text = "This text is much too long for so narrow a box";
    struct Case {
        bool shadow;
        bool quiet;
        std::size_t reported;
    };
    // A shadowed text puts two copies of its words on the canvas, but its overflow may be reported
    // only once. The quiet flag silences the report with or without the shadow.
    for (auto const& c : std::initializer_list<Case> {
             { false, false, 1 },
             { true, false, 1 },
             { false, true, 0 },
             { true, true, 0 },
         }) {
        // A fresh canvas for each case, so that no overflow of an earlier case is counted.
        auto canvas = canvas_of(200, 60);
        std::vector<DrawItem> const items { DrawText { .text = long_text, .rect = { 0, 0, 60, 30 }, .largest = 24, .smallest = 20, .shadow = c.shadow, .quiet = c.quiet, .colour = 0xFFFFFF } };
        paint_ui_items(canvas, {}, items, std::nullopt);
        auto const overflow = draw::canvas_take_overflow(canvas, 0);
        EXPECT_EQ(overflow.size(), c.reported) << "shadow " << c.shadow << " quiet " << c.quiet;
    }
}

TEST(Painter, ShadowIsDrawnBlackTwoRightThreeDown)
{
    auto canvas = canvas_of(100, 60);
    // Equal largest and smallest sizes leave no room for shrinking, so the block is drawn at 30
    // px.
    DrawText const text { .text = "\xE2\x96\x88", .rect = { 10, 10, 40, 40 }, .largest = 30, .smallest = 30, .shadow = true, .colour = 0xFFFFFF };
    std::vector<DrawItem> const items { text };
    paint_ui_items(canvas, {}, items, std::nullopt);
    // The full block: white where the text lies, black where the shadow reaches out past
    // its right and bottom edges, by 2 and 3 px.
    std::int32_t white_right = -1;
    std::int32_t white_bottom = -1;
    std::int32_t black_right = -1;
    std::int32_t black_bottom = -1;
    for (std::int32_t y = 0; y < 60; ++y) {
        for (std::int32_t x = 0; x < 100; ++x) {
            Colour const c = colour_at(canvas, x, y);
            // Only pure white and pure black count, so blended edge pixels move neither edge.
            if (c == 0xFFFFFF) {
                white_right = std::max(white_right, x);
                white_bottom = std::max(white_bottom, y);
            } else if (c == 0x000000) {
                black_right = std::max(black_right, x);
                black_bottom = std::max(black_bottom, y);
            }
        }
    }
    // If no white was found, the -1 it started with would make the two differences meaningless.
    ASSERT_GE(white_right, 0);
    // With the white ending at column 40, for example, the black has to end at column 42.
    EXPECT_EQ(black_right - white_right, 2);
    EXPECT_EQ(black_bottom - white_bottom, 3);
}

TEST(Painter, SymbolTextsLeaveNoFaceOverride)
{
    auto canvas = canvas_of(100, 60);
    // Starts without an override, so that one found after painting can only have been left by the
    // symbol text.
    canvas.face_override.reset();
    // The clip item after the symbol text shows that the rest of the list is still carried out.
    std::vector<DrawItem> const items { DrawText { .text = "\xE2\x9A\x99", .rect = { 0, 0, 60, 60 }, .largest = 30, .smallest = 30, .symbol = true, .colour = 0xFFFFFF },
        DrawClip { PixelRect { 5, 5, 10, 10 } } };
    paint_ui_items(canvas, {}, items, std::nullopt);
    EXPECT_FALSE(canvas.face_override);
    EXPECT_EQ(draw::canvas_clip_area(canvas), (PixelRect { 5, 5, 10, 10 }));
}

TEST(Painter, PicturesAreDrawnByNameAndMissingOnesSkipped)
{
    auto picture = std::make_shared<Picture>();
    picture->width = 4;
    picture->height = 4;
    picture->rgb.assign(4 * 4 * 3, 0);
    // Three bytes per pixel, red first: setting every third byte of the 48 to 255 makes all 16
    // pixels red.
    for (std::size_t i = 0; i < picture->rgb.size(); i += 3)
        picture->rgb[i] = 255; // red
    // Besides a usable picture, the map holds one without size or pixels and one null pointer; a
    // name that is not in the map at all is the fourth case.
    PictureMap const pictures { { "clips/a.jpg", picture }, { "clips/empty.jpg", std::make_shared<Picture>() },
        { "clips/null.jpg", nullptr } };
    auto canvas = canvas_of(100, 100);
    // The missing and the null picture share the rect at (50, 50), so the one check at (70, 70)
    // covers both. The last item is a usable picture with a target of no size, which must leave
    // even its own corner pixel alone.
    std::vector<DrawItem> const items { DrawPicture { "clips/a.jpg", { 0, 0, 40, 40 }, 0 },
        DrawPicture { "clips/missing.jpg", { 50, 50, 40, 40 }, 0 }, DrawPicture { "clips/empty.jpg", { 0, 50, 40, 40 }, 8 },
        DrawPicture { "clips/null.jpg", { 50, 50, 40, 40 }, 0 }, DrawPicture { "clips/a.jpg", { 60, 0, 0, 0 }, 0 } };
    paint_ui_items(canvas, pictures, items, std::nullopt);
    EXPECT_EQ(colour_at(canvas, 20, 20), red);
    EXPECT_EQ(colour_at(canvas, 70, 70), grey);
    EXPECT_EQ(colour_at(canvas, 60, 0), grey);
    // A picture of no pixels is left to the kit (as one dark pixel), within its rect only.
    EXPECT_EQ(colour_at(canvas, 20, 95), grey);
}

TEST(Painter, ScrollCopyChangesNothingAndQrItemsDrawTheCode)
{
    auto canvas = canvas_of(100, 100);
    std::vector<DrawItem> const copy { DrawScrollCopy { 40 } };
    paint_ui_items(canvas, {}, copy, PixelRect { 0, 0, 50, 50 });
    EXPECT_EQ(colour_at(canvas, 0, 0), grey);
    EXPECT_EQ(draw::canvas_clip_area(canvas), (PixelRect { 0, 0, 100, 100 }));

    // 29 modules of 4 px would need 116 px, more than the box has, so 3 px is the largest whole
    // size. The 13 px left over put the square at 6.
    std::vector<DrawItem> const qr { DrawQr { "HTTPS://EXAMPLE.TEST/JOIN/AB12", { 0, 0, 100, 100 } } };
    paint_ui_items(canvas, {}, qr, std::nullopt);
    // Version 2 (25 modules + 4): 3 px modules in an 87 px square at (6, 6).
    EXPECT_EQ(colour_at(canvas, 5, 5), grey);
    EXPECT_EQ(colour_at(canvas, 6, 6), 0xFFFFFFU);
    // The light border is two modules wide, so 6 + 2 * 3 = 12 is the first pixel of the code
    // itself, the dark corner of a finder pattern.
    EXPECT_EQ(colour_at(canvas, 12, 12), 0x000000U);
}

TEST(Painter, LayerOverlayHasTheAmberRingOnBothBackgrounds)
{
    auto canvas = canvas_of(120, 80);
    // A leftover clip of one pixel must not keep the overlay from covering the whole canvas.
    draw::canvas_set_clip(canvas, PixelRect { 0, 0, 1, 1 });
    std::vector<DrawItem> const items { DrawRect { { 40, 30, 20, 10 }, 0, red } };
    constexpr Colour amber = 0x0B9EF5;
    // Both rounds use the same canvas, so the second also shows that nothing of the first
    // background stays behind.
    for (Colour const background : { Colour { 0x000000 }, Colour { 0xFFFFFF } }) {
        auto const pixels = render_layer_overlay(canvas, {}, items, true, background);
        ASSERT_EQ(pixels.size(), std::size_t { 120 * 80 * 4 });
        auto const at = [&](std::int32_t x, std::int32_t y) {
            auto const i = static_cast<std::size_t>(y * 120 + x) * 4;
            return Colour { pixels[i] } << 16 | Colour { pixels[i + 1] } << 8 | pixels[i + 2];
        };
        // The ring is 6 px wide: columns 0 and 5 are amber and column 6 is background again.
        // Column 119 and row 79 are the last ones of the canvas.
        for (auto const& [x, y] : { std::pair { 0, 40 }, std::pair { 5, 40 }, std::pair { 60, 0 }, std::pair { 60, 5 },
                 std::pair { 119, 40 }, std::pair { 60, 79 } })
            EXPECT_EQ(at(x, y), amber) << x << "," << y << " on " << background;
        EXPECT_EQ(at(0, 0), background); // outside the outer corner
        EXPECT_EQ(at(6, 40), background);
        EXPECT_EQ(at(50, 35), red);
    }

    auto const plain = render_layer_overlay(canvas, {}, items, false, 0x000000);
    // The red byte of pixel (0, 40), which the ring would set to 0xF5; without the ring it keeps
    // the 0 of the black background.
    EXPECT_EQ(plain[static_cast<std::size_t>(40 * 120 + 0) * 4 + 2], 0);
}

TEST(Painter, LayerOverlayOfAOnePixelCanvas)
{
    // The canvas is smaller than the ring is wide, and the overlay must still come back as one
    // pixel of four bytes.
    auto canvas = canvas_of(1, 1);
    auto const pixels = render_layer_overlay(canvas, {}, {}, true, 0xFFFFFF);
    EXPECT_EQ(pixels.size(), 4U);
}

}
}
