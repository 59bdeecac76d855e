// SPDX-License-Identifier: MIT
#include "app/vr/spatial/spatial_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace velmarin::vr {
namespace {

// Each call makes a new object, so two calls with the same shade give equal pixels at different
// addresses. The identity test depends on this.
std::shared_ptr<Picture const> picture(std::uint8_t shade)
{
    return std::make_shared<Picture const>(Picture { .width = 1, .height = 1, .rgb = { shade, shade, shade } });
}

// The view holds at least one of each thing the change cases touch: a chip, a Home tile, a picture
// and a hover. Those cases reach for index 0 and the Home page without checking.
SpatialView sample_view()
{
    SpatialView view;
    view.status_text = "撮れます";
    view.chips = { LogChip { .label = "me", .count = 3, .unread = 1, .selected = true } };
    HomeTile tile;
    tile.title = "A";
    tile.clip_count = 1;
    HomeScreenHome home;
    home.title = "Today";
    home.log_title = "Mine";
    home.tiles = { tile };
    view.screen = home;
    view.picture_ids["/media/a/sub"] = picture(10);
    view.hover_action = PanelAction::page(PageAction::Tile, 0);
    return view;
}

TEST(SpatialViewEquality, PictureIdentityNotPixels)
{
    SpatialView const a = sample_view();
    SpatialView b = a;
    EXPECT_EQ(a, b) << "a copy shares the pictures";

    // The same pixels decoded again under the same name are a different picture.
    b.picture_ids["/media/a/sub"] = picture(10);
    EXPECT_NE(a, b);
    EXPECT_FALSE(views_equal_but_pointer(a, b));
}

TEST(SpatialViewEquality, EachKindOfChangeIsSeen)
{
    struct Case {
        char const* what;
        // Lambdas without captures convert to plain function pointers, so the table can hold one
        // change per row.
        void (*change)(SpatialView&);
        bool pointer_only;
    };
    // pointer_only marks the changes that plain equality must see but views_equal_but_pointer must
    // ignore. Just the hover and press actions are such changes. All other rows have to count as
    // different in both comparisons.
    Case const cases[] = {
        { "hover", [](SpatialView& v) { v.hover_action = PanelAction::page(PageAction::Tile, 1); }, true },
        { "hover gone", [](SpatialView& v) { v.hover_action.reset(); }, true },
        { "press", [](SpatialView& v) { v.press_action = PanelAction::page(PageAction::Back); }, true },
        { "status text byte", [](SpatialView& v) { v.status_text += " "; }, false },
        { "chip unread", [](SpatialView& v) { v.chips[0].unread = 2; }, false },
        { "chip count known", [](SpatialView& v) { v.chips[0].count.reset(); }, false },
        { "page kind", [](SpatialView& v) { v.screen = HomeScreenReport {}; }, false },
        { "tile field", [](SpatialView& v) { std::get<HomeScreenHome>(v.screen).tiles[0].is_new = true; }, false },
        { "picture name", [](SpatialView& v) { v.picture_ids["/media/b/sub"] = v.picture_ids["/media/a/sub"]; }, false },
        { "content scroll", [](SpatialView& v) { v.content_scroll = 1; }, false },
        { "language", [](SpatialView& v) { v.lang = Lang::En; }, false },
        { "follow", [](SpatialView& v) { v.follow = PanelFollow::Left; }, false },
    };
    SpatialView const base = sample_view();
    for (auto const& c : cases) {
        // Each case starts from a new copy, so one change cannot hide or add to another.
        SpatialView changed = base;
        c.change(changed);
        EXPECT_NE(base, changed) << c.what;
        EXPECT_EQ(views_equal_but_pointer(base, changed), c.pointer_only) << c.what;
    }
}

TEST(SpatialViewEquality, EmptyPagesOfDifferentKindsDiffer)
{
    SpatialView a;
    SpatialView b;
    // Both views are otherwise default, so the kind of page is the sole difference and has to be
    // enough to make them unequal.
    a.screen = HomeScreenReport {};
    b.screen = HomeScreenReview {};
    EXPECT_NE(a, b);
    b.screen = HomeScreenReport {};
    EXPECT_EQ(a, b);
}

TEST(CalendarCellWord, WordAndRecordAgree)
{
    CalendarCell const cell { .count = 0xDEADBEEF, .mine = 1, .selectable = 0, .today = 1, .chosen = 0xAB };
    std::uint64_t const word = calendar_cell_word(cell);
    // The count fills the low 32 bits, followed upwards by mine, selectable, today and chosen with
    // 8 bits each. The value 0xAB in chosen shows that a flag's whole byte is kept and not reduced
    // to 0 or 1.
    EXPECT_EQ(word, 0xAB01'0001'DEAD'BEEFULL);
    EXPECT_EQ(calendar_cell_from_word(word), cell);

    // Read as a record in memory order: the count, then the four flags.
    static_assert(sizeof(CalendarCell) == 8);
    std::uint64_t in_memory = 0;
    std::memcpy(&in_memory, &cell, sizeof in_memory);
    // The two agree on a little-endian machine, where the count's lowest byte comes first in
    // memory.
    EXPECT_EQ(in_memory, word);
}

TEST(RoundToI32, NearestWithSaturation)
{
    struct Case {
        float in;
        std::int32_t out;
    };
    // Halves round away from zero, so 0.5 gives 1 and -0.5 gives -1. 2147483520 is the largest
    // float below 2^31 and passes unchanged, while 2^31 itself does not fit and becomes the
    // maximum. NaN has no nearest integer and gives 0. Converting such values with a plain cast
    // would be undefined behaviour in C++.
    Case const cases[] = {
        { 1.2F * 100.0F, 120 },
        { 0.5F, 1 },
        { -0.5F, -1 },
        { 2.4F, 2 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { 2147483520.0F, 2147483520 },
        { 2147483648.0F, std::numeric_limits<std::int32_t>::max() },
        { std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max() },
        { -std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::min() },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(round_to_i32(c.in), c.out) << c.in;
    }
}

}
}
