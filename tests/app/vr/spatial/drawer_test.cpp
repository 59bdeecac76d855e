// SPDX-License-Identifier: MIT
// The panel drawer on a small screen of our own: what each change of the view repaints,
// the hover and press patches, the scroll window, the overlay cache and the generation.
#include "app/vr/spatial/drawer.h"

#include <gtest/gtest.h>

namespace velmarin::vr::drawer_tests {
namespace {

// The three rects lie apart, so a probe inside one cannot hit another: Menu covers x 40 to 319 and
// y 200 to 295, Back starts at y 320 and the tile at x 400. The pixel checks below depend on these
// numbers.
constexpr PixelRect menu_button { 40, 200, 280, 96 };
constexpr PixelRect back_button { 40, 320, 280, 96 };
constexpr PixelRect tile { 400, 300, 400, 225 };
// 80 in each channel, far enough from 0 and 255 that the lightened 94 and the darkened 70 are both
// distinct from it.
constexpr Colour button_grey = 0x505050;
// The edge rows get colours that no grey band has, so a repeated first or last row can be told
// from the band it belongs to.
constexpr Colour top_line = 0xFF00FF;
constexpr Colour bottom_line = 0x00FFFF;

// The hit list and the view's hover and press fields are filled from the same constants, so a
// hovered or pressed action finds its item.
PanelAction const menu = PanelAction::page(PageAction::Menu);
PanelAction const back = PanelAction::page(PageAction::Back);
PanelAction const tile0 = PanelAction::page(PageAction::Tile, 0);

// A screen read from a few fields of the view: the status text in the top bar, the Menu
// button enabled by `can_capture`, 100 px content bands per chip (grey 10, 20, ... 250,
// again from 10 every 25 bands) with a marked first and
// last row, the scroll offset, and a clip tile whose overlay shows `new_today`.
SpatialScreen test_screen(SpatialView const& view)
{
    // The screen depends on nothing but `view`, so equal views give equal lists. The tests that
    // expect no frame rest on this; an input from elsewhere would break them.
    SpatialScreen screen;
    // One hit list is shared by the four regions and the scroll content, so a change in it is
    // separate from a change in a region's draw items.
    screen.hits = std::make_shared<HitList>();
    for (std::size_t r = 0; r < 4; ++r) {
        screen.regions[r] = ui_list_new(screen.hits);
        // Each region has its own grey: 0x10, 0x18, 0x20 and 0x28 for regions 0 to 3. The last one
        // shows where the scroll window ends.
        screen.regions[r].items.push_back(DrawRect { spatial_regions[r], 0, 0x101010 + static_cast<Colour>(r) * 0x080808 });
    }
    // The text may shrink only to size 28 in a box 300 px wide, so a long status text does not fit
    // and must turn up in the frame's overflow.
    screen.regions[0].items.push_back(DrawText { .text = view.status_text, .rect = { 20, 20, 300, 60 }, .largest = 32, .smallest = 28, .colour = 0xFFFFFF });
    screen.regions[1].items.push_back(DrawRect { menu_button, 24, button_grey });
    screen.regions[1].items.push_back(DrawRect { back_button, 24, button_grey });
    // The offset is an item of region 3 alone, which is why scrolling changes that region's list
    // and no other.
    screen.regions[3].items.push_back(DrawScrollCopy { view.content_scroll });
    // `can_capture` goes into the hit list and not into the button's draw items, so changing it
    // alters no pixel.
    screen.hits->push_back({ menu_button, menu_button, 24, menu, view.can_capture });
    // Back is disabled in all views, which gives the press test an item that must not react.
    screen.hits->push_back({ back_button, back_button, 24, back, false });
    screen.hits->push_back({ tile, tile, 24, tile0, true });

    // With no chips the scroll content, its height and its range keep their defaults.
    std::int32_t const bands = static_cast<std::int32_t>(view.chips.size());
    if (bands > 0) {
        UiList content = ui_list_new(screen.hits);
        // 25 bands is the limit for steps of 10: k = 24 gives 250, while a 26th step would be 260
        // and carry into the next channel. Band 9 is 100 and band 25 is 10 again.
        for (std::int32_t k = 0; k < bands; ++k)
            content.items.push_back(DrawRect { { 0, k * 100, 1048, 100 }, 0, static_cast<Colour>(k % 25 + 1) * 0x0A0A0A });
        // The two marked rows come after the bands so that they are painted over them. With 10
        // bands the last one is row 999.
        content.items.push_back(DrawRect { { 0, 0, 1048, 1 }, 0, top_line });
        content.items.push_back(DrawRect { { 0, bands * 100 - 1, 1048, 1 }, 0, bottom_line });
        screen.scroll_content = std::move(content);
        screen.content_height = bands * 100;
        // Content shorter than the window must not give a negative range: 3 bands are 300 rows,
        // fewer than `scroll_rows`, so the range is 0.
        screen.content_range = std::max(0, bands * 100 - scroll_rows);
    }
    // The overlay's rect is relative to the tile, so it fills rows 10 to 19 of the overlay. Its
    // colour is `new_today`, so each new value makes a different overlay without touching a
    // region's list.
    screen.layers.push_back(PictureLayerSpec { .media = "clips/a.mp4",
        .overlay = std::vector<DrawItem> { DrawRect { { 0, 10, 50, 10 }, 0, static_cast<Colour>(view.new_today) } },
        .rect = tile,
        .clip = tile,
        .radius = 24 });
    return screen;
}

SpatialView base_view()
{
    SpatialView view;
    view.status_text = "Ready";
    view.can_capture = true;
    // Ten chips make 1000 rows of content, the figure behind the range and the scroll cases below.
    view.chips.resize(10);
    view.new_today = 0x123456;
    view.lang = Lang::En;
    return view;
}

std::optional<SpatialFrame> draw(SpatialDrawer& drawer, SpatialView const& view)
{
    // The result is empty when there is nothing to send, so callers check it before they read the
    // frame.
    return spatial_draw_with(drawer, view, test_screen);
}

SpatialDrawer drawn_drawer(SpatialView const& view)
{
    auto drawer = spatial_drawer_new();
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a drawer.
    EXPECT_TRUE(drawer);
    EXPECT_TRUE(draw(*drawer, view));
    // The drawer leaves here with one frame drawn, so its generation is 1 and the next frame a
    // test gets is number 2.
    return std::move(*drawer);
}

PixelRect rect_of(PicturePatch const& p) { return { p.x, p.y, p.w, p.h }; }

std::array<std::uint8_t, 4> pixel_of(PicturePatch const& p, std::int32_t x, std::int32_t y)
{
    // `x` and `y` are panel coordinates and must lie inside the patch. For the Menu patch at (40,
    // 200), 280 wide, the point (180, 248) is row 48, column 140: (48 × 280 + 140) × 4 = 54320.
    auto const i = (static_cast<std::size_t>(y - p.y) * static_cast<std::size_t>(p.w) + static_cast<std::size_t>(x - p.x)) * 4;
    return { p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], p.pixels[i + 3] };
}

TEST(SpatialDrawer, FirstDrawPaintsEveryRegionWithRoundedCorners)
{
    auto drawer = spatial_drawer_new();
    ASSERT_TRUE(drawer);
    auto const frame = draw(*drawer, base_view());
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->full);
    EXPECT_EQ(frame->generation, 1U);
    ASSERT_EQ(frame->patches.size(), 4U);
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(rect_of(frame->patches[r]), spatial_regions[r]);
        EXPECT_EQ(frame->patches[r].pixels.size(), static_cast<std::size_t>(spatial_regions[r].w * spatial_regions[r].h * 4));
    }
    // Only the outer corners of the panel are see-through. Points on the top or bottom edge but
    // away from a corner, such as (720, 0) and (1000, 899), must stay opaque.
    EXPECT_LT(pixel_of(frame->patches[0], 0, 0)[3], 255);
    EXPECT_EQ(pixel_of(frame->patches[0], 100, 50)[3], 255);
    EXPECT_EQ(pixel_of(frame->patches[0], 720, 0)[3], 255);
    EXPECT_LT(pixel_of(frame->patches[0], 1439, 0)[3], 255);
    EXPECT_LT(pixel_of(frame->patches[1], 0, 899)[3], 255);
    EXPECT_LT(pixel_of(frame->patches[3], 1439, 899)[3], 255);
    EXPECT_EQ(pixel_of(frame->patches[3], 1000, 899)[3], 255);
    // The canvas's colours in B, G, R order.
    EXPECT_EQ(pixel_of(frame->patches[1], 100, 250), (std::array<std::uint8_t, 4> { 0x50, 0x50, 0x50, 255 }));

    // The zones keep the order in which the screen pushed its hits: Menu, Back, tile.
    ASSERT_EQ(frame->hit_zones.size(), 3U);
    EXPECT_EQ(frame->hit_zones[0].x, menu_button.x);
    EXPECT_EQ(frame->hit_zones[0].action.value, menu.value);
    EXPECT_EQ(frame->hit_zones[1].enabled, 0);
    EXPECT_EQ(frame->hit_zones[2].w, tile.w);
    EXPECT_EQ(frame->content_range, 1000 - scroll_rows);
    ASSERT_EQ(frame->layers.size(), 1U);
    EXPECT_EQ(frame->layers[0].media, "clips/a.mp4");
}

TEST(SpatialDrawer, UnchangedViewOrScreenGivesNothing)
{
    auto drawer = drawn_drawer(base_view());
    EXPECT_FALSE(draw(drawer, base_view()));
    EXPECT_EQ(drawer.generation, 1U);

    // A view that differs in a field the screen does not show: same lists, nothing drawn.
    auto wider = base_view();
    wider.panel_width_cm = 140;
    // The views differ but their lists are equal, so no frame comes and the generation stays. The
    // second call repeats the same view and must be just as quiet.
    EXPECT_FALSE(draw(drawer, wider));
    EXPECT_FALSE(draw(drawer, wider));
    EXPECT_EQ(drawer.generation, 1U);
}

TEST(SpatialDrawer, HoverAndPressGiveFeedbackPatchesOnly)
{
    std::array<std::uint8_t, 4> const ring { 0x8A, 0xE6, 0xFD, 255 }; // #FDE68A
    // The expected bytes are fixed numbers: 80 + 175 × 0.08 = 94 here, and 80 × 0.88 = 70.4, held
    // as 70, for the press.
    std::array<std::uint8_t, 4> const lightened { 94, 94, 94, 255 };  // 0x50 + (255 - 0x50) × 0.08
    std::array<std::uint8_t, 4> const darkened { 70, 70, 70, 255 };   // 0x50 × 0.88
    struct Case {
        char const* name;
        std::optional<PanelAction> hover;
        std::optional<PanelAction> press;
        std::vector<PixelRect> rects;
        std::optional<std::array<std::uint8_t, 4>> centre;
        std::optional<std::array<std::uint8_t, 4>> edge;
    };
    PixelRect const t = tile;
    // The ring is cut into four strips 6 px thick and four corners of 22 px that do not overlap,
    // in the order top, bottom, left, right, then the corners. The top strip is (422, 300, 356,
    // 6), and the left one is 225 - 44 = 181 high.
    std::vector<PixelRect> const tile_ring { { t.x + 22, t.y, t.w - 44, 6 }, { t.x + 22, t.y + t.h - 6, t.w - 44, 6 },
        { t.x, t.y + 22, 6, t.h - 44 }, { t.x + t.w - 6, t.y + 22, 6, t.h - 44 }, { t.x, t.y, 22, 22 },
        { t.x + t.w - 22, t.y, 22, 22 }, { t.x, t.y + t.h - 22, 22, 22 }, { t.x + t.w - 22, t.y + t.h - 22, 22, 22 } };
    for (auto const& c : std::initializer_list<Case> {
             { "hover", menu, std::nullopt, { menu_button }, lightened, ring },
             { "press", std::nullopt, menu, { menu_button }, darkened, darkened },
             { "hover and press", menu, menu, { menu_button }, darkened, ring },
             { "press on a disabled item", std::nullopt, back, {}, std::nullopt, std::nullopt },
             { "hover on a clip tile", tile0, std::nullopt, tile_ring, std::nullopt, std::nullopt },
             { "press on a clip tile", std::nullopt, tile0, {}, std::nullopt, std::nullopt },
             { "hover on a tile, press on a button", tile0, menu, [&] {
                  auto rects = tile_ring;
                  // The hovered tile's patches come before the pressed button's, and the vectors
                  // are compared in order.
                  rects.push_back(menu_button);
                  return rects;
              }(),
                 std::nullopt, std::nullopt },
         }) {
        // Each case starts from a fresh drawer, so the generation is 2 whatever the cases before
        // it did.
        auto drawer = drawn_drawer(base_view());
        auto view = base_view();
        view.hover_action = c.hover;
        view.press_action = c.press;
        auto const frame = draw(drawer, view);
        // A frame comes even when the case expects no patches, as for a press on the disabled Back
        // button: the changed pointer alone raises the generation.
        ASSERT_TRUE(frame) << c.name;
        EXPECT_TRUE(frame->patches.empty()) << c.name;
        EXPECT_FALSE(frame->full) << c.name;
        EXPECT_EQ(frame->generation, 2U) << c.name;
        EXPECT_EQ(frame->hit_zones.size(), 3U) << c.name;
        EXPECT_EQ(frame->layers.size(), 1U) << c.name;
        std::vector<PixelRect> rects;
        for (auto const& p : frame->highlight_patches)
            rects.push_back(rect_of(p));
        EXPECT_EQ(rects, c.rects) << c.name;
        // `centre` and `edge` are set together in the cases, so one check covers both. The probes
        // are (180, 248) and (42, 248), the second only 2 px from the button's left side, where a
        // hover ring shows.
        if (c.centre) {
            auto const& p = frame->highlight_patches.at(0);
            EXPECT_EQ(pixel_of(p, menu_button.x + 140, menu_button.y + 48), *c.centre) << c.name;
            EXPECT_EQ(pixel_of(p, menu_button.x + 2, menu_button.y + 48), *c.edge) << c.name;
        }
        // The same pointer again: nothing.
        EXPECT_FALSE(draw(drawer, view)) << c.name;
        EXPECT_EQ(drawer.generation, 2U) << c.name;
    }
}

TEST(SpatialDrawer, ClipTileRingPatchesHoldOnlyTheRing)
{
    auto drawer = drawn_drawer(base_view());
    auto view = base_view();
    view.hover_action = tile0;
    auto const frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->highlight_patches.size(), 8U);
    std::array<std::uint8_t, 4> const ring { 0x8A, 0xE6, 0xFD, 255 };
    auto const& top = frame->highlight_patches[0];
    EXPECT_EQ(pixel_of(top, tile.x + 200, tile.y + 2), ring);
    auto const& corner = frame->highlight_patches[4];
    // (420, 320) is inside the corner patch but within the ring's curve, so it must show the grey
    // of content band 0 and not the ring's colour.
    EXPECT_EQ(pixel_of(corner, tile.x + 20, tile.y + 20), (std::array<std::uint8_t, 4> { 0x0A, 0x0A, 0x0A, 255 }));
}

TEST(SpatialDrawer, LanguageChangeRepaintsEverything)
{
    auto drawer = drawn_drawer(base_view());
    auto view = base_view();
    // `test_screen` does not read the language, so the lists are equal and the language by itself
    // must cause the full repaint.
    view.lang = Lang::Ja;
    auto const frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->full);
    EXPECT_EQ(frame->patches.size(), 4U);
    EXPECT_EQ(frame->generation, 2U);
}

TEST(SpatialDrawer, OnlyChangedRegionsAreRepaintedAndTheirOverflowReplaced)
{
    auto drawer = drawn_drawer(base_view());
    auto view = base_view();
    // Only region 0 holds the status text, so one patch is expected, and the overflow lists the
    // whole text, not the part that was cut.
    view.status_text = "A status text far too long for the three hundred pixels of its box";
    auto frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->patches.size(), 1U);
    EXPECT_EQ(rect_of(frame->patches[0]), spatial_regions[0]);
    EXPECT_FALSE(frame->full);
    EXPECT_EQ(frame->overflow, std::vector<std::string> { view.status_text });

    // The short text fits. Repainting the region must drop its old overflow entry, or the list
    // would still name a text no longer shown.
    view.status_text = "Ok";
    frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->patches.size(), 1U);
    EXPECT_TRUE(frame->overflow.empty());
}

TEST(SpatialDrawer, HitListChangeAloneGivesFreshZones)
{
    auto drawer = drawn_drawer(base_view());
    auto view = base_view();
    view.can_capture = false;
    auto const frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    // The draw items are equal, so a frame without patches must still come to carry the new
    // enabled flags.
    EXPECT_TRUE(frame->patches.empty());
    EXPECT_EQ(frame->hit_zones.at(0).enabled, 0);
    EXPECT_EQ(frame->generation, 2U);
}

TEST(SpatialDrawer, ScrollOffsetRepaintsOnlyTheContentRegionByCopy)
{
    auto drawer = drawn_drawer(base_view());
    ASSERT_TRUE(drawer.scroll_canvas);
    EXPECT_EQ(drawer.scroll_canvas->height(), 1000);
    // A mark in the scroll canvas that painting the content again would cover.
    auto const scroll_pixels = draw::canvas_pixels(*drawer.scroll_canvas);
    // Content row 150, column 10, in a canvas 1048 px wide. Offset 100 puts it at window row 50;
    // painting the content again would show band 1's grey, 20, in its place.
    std::size_t const mark = (static_cast<std::size_t>(150) * 1048 + 10) * 4;
    scroll_pixels[mark] = 1;
    scroll_pixels[mark + 1] = 2;
    scroll_pixels[mark + 2] = 3;
    draw::canvas_pixels_written(*drawer.scroll_canvas);

    struct Case {
        std::int32_t offset;
        std::int32_t window_row; // a row of the window
        std::array<std::uint8_t, 4> colour;
    };
    std::array<std::uint8_t, 4> const top { 0xFF, 0x00, 0xFF, 255 };
    // The greys and `top_line` read the same with blue and red swapped. These bytes do not, so
    // they also check the channel order.
    std::array<std::uint8_t, 4> const bottom { 0x00, 0xFF, 0xFF, 255 };
    std::array<std::uint8_t, 4> const band0 { 0x0A, 0x0A, 0x0A, 255 };
    std::optional<SpatialFrame> frame;
    std::int32_t drawn_offset = 0;
    for (auto const& c : std::initializer_list<Case> {
             { 100, 50, { 1, 2, 3, 255 } }, // the mark: copied, not painted again
             { -100, 0, top },              // before the start: the first row repeated
             { -100, 100, top },
             { -100, 101, band0 },
             { 500, 651, bottom }, // past the end: the last row repeated
             { 450, 549, bottom },
             { 450, 548, { 0x64, 0x64, 0x64, 255 } },
         }) {
        // Drawing the same offset twice gives no frame, so neighbouring cases with one offset
        // share the frame drawn for the first. The content row is offset + window row, held to 0
        // to 999: -100 + 101 is row 1, 450 + 548 is row 998 in band 9 (0x64), and 500 + 651 stops
        // at row 999.
        if (!frame || c.offset != drawn_offset) {
            auto view = base_view();
            view.content_scroll = c.offset;
            frame = draw(drawer, view);
            drawn_offset = c.offset;
            ASSERT_TRUE(frame) << c.offset;
            ASSERT_EQ(frame->patches.size(), 1U) << c.offset;
            EXPECT_EQ(rect_of(frame->patches[0]), spatial_regions[3]);
        }
        EXPECT_EQ(pixel_of(frame->patches[0], scroll_window.x + 10, scroll_window.y + c.window_row), c.colour)
            << c.offset << " row " << c.window_row;
        // The copy covers the window only.
        EXPECT_EQ(pixel_of(frame->patches[0], scroll_window.x - 1, scroll_window.y + c.window_row),
            (std::array<std::uint8_t, 4> { 0x28, 0x28, 0x28, 255 }));
    }
}

TEST(SpatialDrawer, ScrollCanvasIsAtLeastAWindowHighAndOnlyGrows)
{
    auto view = base_view();
    view.chips.resize(3);
    auto drawer = drawn_drawer(view);
    ASSERT_TRUE(drawer.scroll_canvas);
    EXPECT_EQ(drawer.scroll_canvas->height(), scroll_rows);

    view.chips.resize(20);
    ASSERT_TRUE(draw(drawer, view));
    EXPECT_EQ(drawer.scroll_canvas->height(), 2000);
    // 800 rows of content would fit in a smaller canvas, but the one of 2000 rows is kept.
    view.chips.resize(8);
    auto const frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->patches.size(), 1U);
    EXPECT_EQ(drawer.scroll_canvas->height(), 2000);
}

TEST(SpatialDrawer, TallContentIsHeldAsABandAroundTheWindow)
{
    auto view = base_view();
    view.chips.resize(200); // 20,000 rows of content
    auto drawer = drawn_drawer(view);
    ASSERT_TRUE(drawer.scroll_canvas);
    EXPECT_EQ(drawer.scroll_canvas->height(), max_scroll_canvas_rows);

    // For a grey pixel one channel is enough, so the first byte, blue, stands for the whole
    // colour.
    auto const window_grey = [](SpatialFrame const& frame, std::int32_t row) {
        return pixel_of(frame.patches.at(0), scroll_window.x + 10, scroll_window.y + row)[0];
    };
    // Far down: the band moves there and is painted again (band 149 ends at row 14999).
    view.content_scroll = 14990;
    auto frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->patches.size(), 1U);
    EXPECT_EQ(window_grey(*frame, 9), 250);
    EXPECT_EQ(window_grey(*frame, 10), 10);
    EXPECT_EQ(drawer.scroll_canvas->height(), max_scroll_canvas_rows);

    // Within the band the window is copied, not painted again: a mark in the band shows.
    std::int32_t const top = drawer.scroll_top;
    EXPECT_LE(top, 14990);
    auto const pixels = draw::canvas_pixels(*drawer.scroll_canvas);
    std::size_t const mark = (static_cast<std::size_t>(15505 - top) * 1048 + 10) * 4;
    // 7 is not a multiple of 10, so no band can give it; a repaint would show band 155's grey, 60.
    // Only the blue byte is written, the one `window_grey` reads.
    pixels[mark] = 7;
    draw::canvas_pixels_written(*drawer.scroll_canvas);
    view.content_scroll = 15500;
    frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    EXPECT_EQ(window_grey(*frame, 5), 7);
    EXPECT_EQ(drawer.scroll_top, top);

    // Past the end: the band's last rows, the content's last row repeated.
    view.content_scroll = 20000 - scroll_rows + 100;
    frame = draw(drawer, view);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixel_of(frame->patches.at(0), scroll_window.x + 10, scroll_window.y + scroll_rows - 1),
        (std::array<std::uint8_t, 4> { 0x00, 0xFF, 0xFF, 255 }));
    EXPECT_EQ(drawer.scroll_canvas->height(), max_scroll_canvas_rows);
}

TEST(SpatialDrawer, LayerOverlaysComeFromTheCache)
{
    auto view = base_view();
    auto drawer = drawn_drawer(view);
    ASSERT_TRUE(drawer.last);
    // The overlays are compared by pointer. Holding this one keeps its address in use, so an
    // overlay made later cannot be mistaken for it.
    auto const first = drawer.last->layers.at(0).overlay;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, tile.w);
    EXPECT_EQ(first->height, tile.h);
    // Only the rows of the overlay's rect hold drawn pixels.
    for (std::size_t row = 0; row < first->row_flags.size(); ++row)
        ASSERT_EQ(first->row_flags[row] != 0, row >= 10 && row < 20) << row;

    // The overlay is kept while its items stay the same.
    view.status_text = "Other";
    ASSERT_TRUE(draw(drawer, view));
    EXPECT_EQ(drawer.last->layers.at(0).overlay, first);

    // 48 other overlays push the first one out; the newest ones stay.
    std::shared_ptr<LayerOverlay const> newest;
    for (std::uint32_t i = 1; i <= 48; ++i) {
        // Values 1 to 48 all differ from 0x123456, so with the first one 49 different overlays are
        // asked for.
        view.new_today = i;
        draw(drawer, view);
        newest = drawer.last->layers.at(0).overlay;
    }
    EXPECT_EQ(drawer.overlay_cache.size(), overlay_cache_size);
    draw(drawer, view);
    EXPECT_EQ(drawer.last->layers.at(0).overlay, newest);
    // The items equal those of the first overlay, but its entry has gone, so a new object is made
    // and the cache stays at its limit.
    view.new_today = base_view().new_today;
    draw(drawer, view);
    EXPECT_NE(drawer.last->layers.at(0).overlay, first);
    EXPECT_EQ(drawer.overlay_cache.size(), overlay_cache_size);
}

TEST(SpatialDrawer, GenerationGrowsWithEveryFrame)
{
    auto drawer = drawn_drawer(base_view());
    auto view = base_view();
    std::uint64_t expected = 1;
    for (int i = 0; i < 6; ++i) {
        // Hover flips on each step, so each view differs from the one before. The status text is
        // "Ready" at steps 0 and 3, which mixes pointer changes with a repaint of region 0.
        view.hover_action = i % 2 == 0 ? std::optional(menu) : std::nullopt;
        view.status_text = i % 3 == 0 ? "Ready" : "Busy";
        auto const frame = draw(drawer, view);
        if (frame) {
            ++expected;
            EXPECT_EQ(frame->generation, expected);
        }
        EXPECT_EQ(drawer.generation, expected);
    }
    // Without this check the loop would also pass if no frame came at all.
    EXPECT_GT(expected, 1U);
}

}
}
