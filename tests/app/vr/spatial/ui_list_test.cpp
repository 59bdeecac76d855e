// SPDX-License-Identifier: MIT
#include "app/vr/spatial/ui_list.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmarin::vr {
namespace {

// Checks the tile grid, the clipped hit regions, the buttons and the colours of the panel's
// drawing list against worked pixel values. A list holds two things side by side: `items`, the
// draw commands in the order they were pushed, and `hits`, a shared list of pressable regions. The
// button tests read both, since one button call has to fill the two consistently. This helper
// gives each list a new HitList, so hits from one case can't leak into the next. The grid and
// colour tests call plain functions and need no list.
UiList fresh_list() { return ui_list_new(std::make_shared<HitList>()); }

// Tiles are 16:9 with a gap of 16 in a width of 1048: one column gives 1048 × 9 / 16 = 589.5, cut
// to 589, and two give (1048 − 16) / 2 = 516 by 290. The content height has a floor of 652, so two
// rows (2 × 306 − 16 = 596) still report 652, while the five rows of nine tiles report 1514.
TEST(TileGrid, ChosenGridsAndHeights)
{
    struct Case {
        std::size_t count;
        std::int32_t columns;
        std::int32_t w, h;
        std::vector<std::int32_t> xs; // of the first row
        std::vector<std::int32_t> row_ys;
        std::int32_t content_height;
    };
    Case const cases[] = {
        { 1, 1, 1048, 589, { 0 }, { 0 }, 652 },
        { 2, 2, 516, 290, { 0, 532 }, { 0 }, 652 },
        { 3, 2, 516, 290, { 0, 532 }, { 0, 306 }, 652 },
        { 4, 2, 516, 290, { 0, 532 }, { 0, 306 }, 652 },
        { 9, 2, 516, 290, { 0, 532 }, { 0, 306, 612, 918, 1224 }, 1514 },
    };
    for (auto const& c : cases) {
        TileGrid const grid = choose_tile_grid(c.count);
        // Stops the test on a mismatch, because the loop below indexes `rects` up to the count.
        ASSERT_EQ(grid.rects.size(), c.count) << c.count;
        EXPECT_EQ(grid.columns, c.columns) << c.count;
        EXPECT_EQ(grid.content_height, c.content_height) << c.count;
        for (std::size_t k = 0; k < c.count; ++k) {
            auto const& r = grid.rects[k];
            EXPECT_EQ(r.w, c.w) << c.count;
            EXPECT_EQ(r.h, c.h) << c.count;
            // Tiles run row by row and `xs` has one entry per column: of three tiles, k = 2 gives
            // column 2 % 2 = 0 and row 2 / 2 = 1, so it sits at (0, 306).
            EXPECT_EQ(r.x, c.xs[k % c.xs.size()]) << c.count << " tile " << k;
            EXPECT_EQ(r.y, c.row_ys[k / c.xs.size()]) << c.count << " tile " << k;
        }
    }
    TileGrid const none = choose_tile_grid(0);
    EXPECT_TRUE(none.rects.empty());
    EXPECT_EQ(none.content_height, 652);
}

TEST(TileGrid, EveryLargerCountTakesTwoColumnsAndStaysBounded)
{
    for (std::size_t count : { 5U, 8U, 16U, 17U, 255U, 10'000U }) {
        TileGrid const grid = choose_tile_grid(count);
        EXPECT_EQ(grid.columns, 2) << count;
        // Rounds up, so an odd last tile gets a row of its own: 5 tiles make 3 rows and a height
        // of 3 × 306 − 16 = 902, already above the 652 floor.
        std::int32_t const rows = static_cast<std::int32_t>((count + 1) / 2);
        EXPECT_EQ(grid.content_height, rows * 306 - 16) << count;
        EXPECT_EQ(grid.rects.back().y, (rows - 1) * 306) << count;
    }
}

TEST(UiPushHit, CutToTheCurrentClip)
{
    UiList list = fresh_list();
    ui_push_hit(list, { 10, 10, 50, 50 }, PanelAction::page(PageAction::Back), true, 20);
    ui_push_clip(list, PixelRect { 100, 100, 100, 100 });
    ui_push_hit(list, { 0, 0, 50, 50 }, PanelAction::page(PageAction::Heart), true, 20);   // outside: dropped
    ui_push_hit(list, { 0, 0, 100, 150 }, PanelAction::page(PageAction::Heart), true, 20); // touches only: dropped
    // The clip spans 100 to 200 on both axes, so this region keeps x 150 to 200 and y 100 to 180.
    // `full_rect` still holds the uncut rectangle.
    ui_push_hit(list, { 150, 80, 100, 100 }, PanelAction::page(PageAction::Tile, 4), false, 16);
    ui_push_clip(list, std::nullopt);
    // With the clip lifted, even a region with negative coordinates is kept whole; nothing cuts it
    // to the panel.
    ui_push_hit(list, { -5, -5, 10, 10 }, PanelAction::page(PageAction::Log, 2), true, 20);

    HitList const& hits = *list.hits;
    ASSERT_EQ(hits.size(), 3U);
    EXPECT_EQ(hits[0].rect, (PixelRect { 10, 10, 50, 50 }));
    EXPECT_EQ(hits[1].rect, (PixelRect { 150, 100, 50, 80 }));
    EXPECT_EQ(hits[1].full_rect, (PixelRect { 150, 80, 100, 100 }));
    EXPECT_FALSE(hits[1].enabled);
    EXPECT_EQ(hits[1].radius, 16);
    EXPECT_EQ(hits[2].rect, (PixelRect { -5, -5, 10, 10 }));
    // Only the two clip changes are draw commands; pushing a hit adds nothing to `items`.
    ASSERT_EQ(list.items.size(), 2U);
    EXPECT_EQ(std::get<DrawClip>(list.items[1]).rect, std::nullopt);
}

TEST(UiButtons, FaceLabelAndTarget)
{
    struct Case {
        char const* what;
        // A plain function pointer takes only lambdas without captures, so each case spells out
        // the rectangle that `r` repeats below. Change them together.
        void (*push)(UiList&);
        Colour background;
        Colour label;
        // Plain labels are inset by 8 on the left and right (100 + 8 = 108, 300 − 16 = 284).
        // Wrapped ones also lose 4 at the top and bottom, and symbols use the whole face.
        PixelRect label_box;
        std::int32_t largest, smallest;
        bool wrap;
        bool symbol;
        bool enabled;
    };
    PixelRect const r { 100, 200, 300, 96 };
    Case const cases[] = {
        { "primary", [](UiList& l) { ui_button(l, "Go", { 100, 200, 300, 96 }, ButtonStyle::Primary, PanelAction::page(PageAction::Send)); },
            rgb(0xF59E0B), rgb(0x1A1204), { 108, 200, 284, 96 }, 46, 38, false, false, true },
        { "disabled", [](UiList& l) { ui_button(l, "Go", { 100, 200, 300, 96 }, ButtonStyle::Disabled, PanelAction::page(PageAction::Send)); },
            rgb(0x232733), rgb(0x7B8394), { 108, 200, 284, 96 }, 46, 38, false, false, false },
        { "danger wrap", [](UiList& l) { ui_button_wrap(l, "Go", { 100, 200, 300, 96 }, ButtonStyle::Danger, PanelAction::page(PageAction::Send)); },
            rgb(0xF87171), rgb(0x1F0606), { 108, 204, 284, 88 }, 40, 32, true, false, true },
        { "selected", [](UiList& l) { ui_button(l, "Go", { 100, 200, 300, 96 }, ButtonStyle::Selected, PanelAction::page(PageAction::Send)); },
            rgb(0xF59E0B), rgb(0x1A1204), { 108, 200, 284, 96 }, 46, 38, false, false, true },
        { "choice secondary", [](UiList& l) { ui_choice_button(l, "Go", { 100, 200, 300, 96 }, true, PanelAction::page(PageAction::Send)); },
            rgb(0x2F374A), rgb(0xF3F4F6), { 108, 200, 284, 96 }, 46, 38, false, false, true },
        { "symbol off", [](UiList& l) { ui_symbol_button(l, "‹", { 100, 200, 300, 96 }, false, PanelAction::page(PageAction::Send)); },
            rgb(0x232733), rgb(0x7B8394), { 100, 200, 300, 96 }, 52, 52, false, true, false },
    };
    for (auto const& c : cases) {
        UiList list = fresh_list();
        c.push(list);
        // The face has to come before the label, or it would be painted over the text; the indexes
        // below rely on that order.
        ASSERT_EQ(list.items.size(), 2U) << c.what;
        EXPECT_EQ(std::get<DrawRect>(list.items[0]), (DrawRect { r, 24, c.background })) << c.what;
        auto const& text = std::get<DrawText>(list.items[1]);
        EXPECT_EQ(text.rect, c.label_box) << c.what;
        EXPECT_EQ(text.colour, c.label) << c.what;
        EXPECT_EQ(text.largest, c.largest) << c.what;
        EXPECT_EQ(text.smallest, c.smallest) << c.what;
        EXPECT_EQ(text.wrap, c.wrap) << c.what;
        EXPECT_EQ(text.symbol, c.symbol) << c.what;
        EXPECT_EQ(text.bold, !c.symbol) << c.what;
        EXPECT_EQ(text.align, TextAlign::Centre) << c.what;
        ASSERT_EQ(list.hits->size(), 1U) << c.what;
        EXPECT_EQ((*list.hits)[0].rect, r) << c.what;
        EXPECT_EQ((*list.hits)[0].radius, 24) << c.what;
        // A disabled button still registers its region, only marked as not enabled.
        EXPECT_EQ((*list.hits)[0].enabled, c.enabled) << c.what;
    }
}

TEST(UiButtons, BackButtonInEachLanguage)
{
    // Indexed by the integer value of `Lang`, so the order here must follow that enum.
    char const* const labels[] = { "‹ 戻る", "‹ Back", "‹ 뒤로", "‹ 返回" };
    for (Lang lang : kAllLangs) {
        UiList list = fresh_list();
        ui_back_button(list, lang);
        EXPECT_EQ(std::get<DrawText>(list.items[1]).text, labels[static_cast<int>(lang)]);
        EXPECT_EQ(std::get<DrawRect>(list.items[0]).colour, rgb(0x2F374A));
        ASSERT_EQ(list.hits->size(), 1U);
        EXPECT_EQ((*list.hits)[0].rect, (PixelRect { 376, 120, 200, 96 }));
        EXPECT_EQ((*list.hits)[0].action.code(), static_cast<std::uint8_t>(PageAction::Back));
    }
}

TEST(SpatialColours, StyleAndShimmer)
{
    // The packed value has red in the lowest byte: amber F59E0B reads 0x000B9EF5.
    EXPECT_EQ(style_colour(1), 0x00F6F4F3U);
    EXPECT_EQ(style_colour(5), 0x000B9EF5U);
    EXPECT_EQ(style_colour(12), 0x00281E1AU);

    // At t = 0 the highlight is e^-40 small: the base slate itself.
    ShimmerColour const dark = shimmer_colour(0.0F);
    EXPECT_NEAR(dark.r, 58.0 / 255, 1e-6);
    EXPECT_NEAR(dark.g, 61.0 / 255, 1e-6);
    EXPECT_NEAR(dark.b, 67.0 / 255, 1e-6);
    // At the middle the base is at its brightest and the highlight almost gone.
    ShimmerColour const middle = shimmer_colour(0.5F);
    // The base is 157 / 255 ≈ 0.6157 and the highlight adds about 0.0025, far more than the
    // tolerance, so leaving it out would fail.
    EXPECT_NEAR(middle.r, (58.0 + 99.0) / 255 + (1 - (58.0 + 99.0) / 255) * 0.35 * std::exp(-4.0), 1e-5);
    // The highlight peaks at 0.38 and lifts every channel above its neighbours'.
    ShimmerColour const peak = shimmer_colour(0.38F);
    // The base is darker at 0.38 than at the middle, so a larger value here can only come from the
    // highlight.
    EXPECT_GT(peak.g, middle.g);
    EXPECT_GT(peak.b, shimmer_colour(0.30F).b);
}

}
}
