// SPDX-License-Identifier: MIT
#include "app/vr/spatial/spatial_screen.h"

#include "app/vr/spatial/spatial_samples.h"
#include "screen_probe.h"

#include <gtest/gtest.h>

#include <set>

namespace velmarin::vr {
namespace {

// The page comes already loaded, and the top bar and chips are those of base_view: 2 unsent, 3 new
// and three logs. Tests that need other counters or states overwrite them afterwards.
SpatialView home_view(std::vector<HomeTile> tiles, Lang lang = Lang::En)
{
    SpatialView view = samples::base_view(lang);
    HomeScreenHome home;
    home.title = "Today";
    home.log_title = "Mine";
    home.load = LoadState::Loaded;
    home.tiles = std::move(tiles);
    view.screen = home;
    return view;
}

// These media names have no poster in base_view, so the tiles draw no picture. They do have a main
// clip, so they still produce video layers.
std::vector<HomeTile> many_tiles(std::size_t n)
{
    std::vector<HomeTile> tiles;
    for (std::size_t i = 0; i < n; ++i) {
        tiles.push_back(samples::tile("P" + std::to_string(i), 1, "/media/t" + std::to_string(i)));
    }
    return tiles;
}

TEST(SpatialFrame, RegionsBeginWithTheirBackgrounds)
{
    SpatialScreen const screen = build_spatial_screen(home_view({}));
    // The fills are listed in region order: top bar, log column, page header and scroll area. The
    // last two share a colour.
    Colour const fills[] = { rgb(0x1D222F), rgb(0x12151D), rgb(0x161A24), rgb(0x161A24) };
    for (std::size_t r = 0; r < 4; ++r) {
        ASSERT_FALSE(screen.regions[r].items.empty());
        // The background has to be the first item, because later items are painted over earlier
        // ones. It covers its region exactly and has square corners.
        EXPECT_EQ(std::get<DrawRect>(screen.regions[r].items.front()), (DrawRect { spatial_regions[r], 0, fills[r] })) << r;
        EXPECT_EQ(screen.regions[r].hits, screen.hits) << "every region shares the one hit list";
    }
}

TEST(SpatialFrame, TopBarMovesWithItsCounters)
{
    struct Case {
        std::uint32_t fresh, unsent;
        std::int32_t capture_x, status_w;
        std::optional<PixelRect> unsent_rect, new_rect;
    };
    // The buttons are packed from the right edge at 1024 with gaps of 12. With both counters, New
    // starts at 1024 - 184 = 840, Unsent at 840 - 196 = 644 and capture at 644 - 12 - 264 = 368.
    // The status text starts at 24 and ends 20 before capture, so its width is 368 - 44 = 324. A
    // zero counter removes its button and the others move right.
    Case const cases[] = {
        { 0, 0, 760, 716, std::nullopt, std::nullopt },
        { 3, 2, 368, 324, PixelRect { 644, 8, 184, 96 }, PixelRect { 840, 8, 184, 96 } },
        { 0, 2, 564, 520, PixelRect { 840, 8, 184, 96 }, std::nullopt },
        { 3, 0, 564, 520, std::nullopt, PixelRect { 840, 8, 184, 96 } },
    };
    for (auto const& c : cases) {
        SpatialView view = home_view({});
        view.new_today = c.fresh;
        view.unsent_count = c.unsent;
        SpatialScreen const screen = build_spatial_screen(view);
        UiList const& bar = screen.regions[0];
        EXPECT_EQ(probe::only_hit(screen, PanelActionCode::CaptureNow).rect, (PixelRect { c.capture_x, 8, 264, 96 }));
        EXPECT_EQ(probe::text(bar, view.status_text)->rect, (PixelRect { 24, 8, c.status_w, 96 }));
        auto const unsent = probe::hits(screen, PageAction::OpenSheet);
        auto const fresh = probe::hits(screen, PageAction::Fresh);
        // A zero counter must leave no press target behind, and not just hide the drawing.
        ASSERT_EQ(unsent.size(), c.unsent_rect ? 1U : 0U);
        ASSERT_EQ(fresh.size(), c.new_rect ? 1U : 0U);
        if (c.unsent_rect) {
            EXPECT_EQ(unsent[0].rect, *c.unsent_rect);
            EXPECT_NE(probe::text(bar, "Unsent 2"), nullptr);
        }
        if (c.new_rect) {
            EXPECT_EQ(fresh[0].rect, *c.new_rect);
            EXPECT_NE(probe::text(bar, "New 3"), nullptr);
        }
    }
}

TEST(SpatialFrame, CaptureReviewAndStatusLooks)
{
    SpatialView view = home_view({});
    view.can_capture = false;
    view.status_shown = false;
    SpatialScreen screen = build_spatial_screen(view);
    // When capturing is not possible the target stays in the hit list but is disabled, so the
    // button keeps its place.
    EXPECT_FALSE(probe::only_hit(screen, PanelActionCode::CaptureNow).enabled);
    DrawText const* status = probe::text(screen.regions[0], view.status_text);
    EXPECT_FALSE(status->bold);
    EXPECT_EQ(status->colour, rgb(0xF3F4F6));
    EXPECT_TRUE(status->wrap);

    view.review_waiting = true;
    view.status_shown = true;
    view.screen = HomeScreenReview {};
    screen = build_spatial_screen(view);
    // A waiting review takes the capture target away and puts OpenConfirm in its stead, so the two
    // are never offered together here.
    EXPECT_TRUE(probe::hits(screen, PanelActionCode::CaptureNow).empty());
    HitItem const review = probe::only_hit(screen, PageAction::OpenConfirm);
    EXPECT_EQ(probe::button_at(screen.regions[0], review.rect), rgb(0xF59E0B)) << "selected on the review page";
    // The text has to be looked up again, because the earlier pointer referred to items of the
    // screen that was just replaced.
    status = probe::text(screen.regions[0], view.status_text);
    EXPECT_TRUE(status->bold);
    EXPECT_EQ(status->colour, rgb(0xFBBF24));
    // On the sheet page the unsent button turns primary; elsewhere it is secondary.
    EXPECT_EQ(probe::button_at(screen.regions[0], { 644, 8, 184, 96 }), rgb(0x2F374A));
    view.screen = HomeScreenSheet {};
    screen = build_spatial_screen(view);
    EXPECT_EQ(probe::button_at(screen.regions[0], { 644, 8, 184, 96 }), rgb(0xF59E0B));
}

TEST(SpatialChips, BadgeCountsAndTargets)
{
    SpatialView const view = home_view({});
    SpatialScreen const screen = build_spatial_screen(view);
    UiList const& column = screen.regions[1];
    EXPECT_NE(probe::text(column, "99"), nullptr) << "120 unread show as 99";
    // Chips are 128 apart, so the second chip's items sit 128 below those of the first. The badge
    // starts at x = 268, and the label beside it ends at 28 + 232 = 260, which leaves a gap of 8.
    EXPECT_EQ(probe::rect(column, { 268, 128 + 134, 64, 48 })->colour, rgb(0xF59E0B));
    EXPECT_EQ(probe::text(column, "Night Owls")->rect, (PixelRect { 28, 128 + 126, 232, 64 })) << "narrowed by the badge";
    EXPECT_EQ(probe::text(column, "Mine")->rect, (PixelRect { 28, 126, 304, 64 }));
    EXPECT_NE(probe::text(column, "Clips: 12"), nullptr);
    EXPECT_NE(probe::text(column, "—"), nullptr) << "an unknown count";
    auto const logs = probe::hits(screen, PageAction::Log);
    ASSERT_EQ(logs.size(), 3U);
    EXPECT_FALSE(logs[0].enabled) << "the selected log";
    EXPECT_TRUE(logs[1].enabled);
    // The payload is the chip's index in the view's list, so a press can be matched to its log.
    EXPECT_EQ(logs[2].action.payload(), 2);
    EXPECT_EQ(logs[2].rect, (PixelRect { 8, 256 + 120, 344, 120 }));
}

TEST(SpatialChips, LongListShowsOnlyTheWindowAndNoTargetPast254)
{
    SpatialView view = home_view({});
    view.chips.clear();
    for (int i = 0; i < 10'000; ++i) {
        view.chips.push_back(LogChip { .label = "L" + std::to_string(i), .count = 1, .unread = 0, .selected = false });
    }
    struct Case {
        std::int32_t scroll;
        std::set<int> payloads;
    };
    Case const cases[] = {
        { 250 * 128, { 250, 251, 252, 253, 254 } }, // entries 255 and on are drawn but take no press
        { 1'000'000'000, {} },                      // past the end: clamped to the last chips
    };
    for (auto const& c : cases) {
        view.list_scroll = c.scroll;
        SpatialScreen const screen = build_spatial_screen(view);
        std::set<int> payloads;
        for (auto const& hit : probe::hits(screen, PageAction::Log)) {
            payloads.insert(hit.action.payload());
        }
        EXPECT_EQ(payloads, c.payloads) << c.scroll;
        // Ten thousand chips must not create items for those out of view, or the cost of a frame
        // would grow with the list.
        EXPECT_LT(screen.regions[1].items.size(), 60U) << "only the chips in view";
        // The range is the height of all the chips less the window: 1,280,000 - 772 = 1,279,228.
        EXPECT_EQ(screen.list_range, 10'000 * 128 - 772);
    }
    view.list_scroll = 1'000'000'000;
    // The temporary screen lives until the end of this statement, so the pointer from the probe
    // may be tested here but not kept.
    EXPECT_NE(probe::text(build_spatial_screen(view).regions[1], "L9999"), nullptr);
}

TEST(SpatialChips, NoChipsSaysWhy)
{
    SpatialView view = home_view({}, Lang::Ja);
    view.chips.clear();
    view.chips_loading = false;
    // An empty list alone does not tell loading from failure. chips_loading decides, and with it
    // false the failure message is shown.
    EXPECT_EQ(probe::text(build_spatial_screen(view).regions[1], "読み込めませんでした")->rect, (PixelRect { 24, 136, 312, 96 }));
    view.chips_loading = true;
    EXPECT_NE(probe::text(build_spatial_screen(view).regions[1], "読み込み中…"), nullptr);
}

TEST(SpatialHome, HeaderDayAndLog)
{
    SpatialView view = home_view({});
    // This reference points into the page held by view.screen, so later edits through it change
    // the view. It would dangle if another kind of page were assigned.
    auto& home = std::get<HomeScreenHome>(view.screen);
    home.can_next_day = false;
    home.can_prev_day = true;
    SpatialScreen screen = build_spatial_screen(view);
    EXPECT_TRUE(probe::only_hit(screen, PageAction::DayPrev).enabled);
    EXPECT_FALSE(probe::only_hit(screen, PageAction::DayNext).enabled);
    // The day label gains an arrow, so the probe has to look for the decorated text and not the
    // bare title.
    EXPECT_EQ(probe::text(screen.regions[2], "Today ▼")->rect, (PixelRect { 496, 120, 284, 96 }));
    EXPECT_TRUE(probe::hits(screen, PageAction::OpenGroup).empty());
    EXPECT_EQ(probe::text(screen.regions[2], "Mine")->colour, rgb(0xAAB1C0));

    home.is_group = true;
    screen = build_spatial_screen(view);
    // For a group the log title becomes a press target, is aligned right and gains a mark. For the
    // viewer's own log it is plain muted text without a target.
    EXPECT_EQ(probe::only_hit(screen, PageAction::OpenGroup).rect, (PixelRect { 916, 120, 508, 96 }));
    EXPECT_EQ(probe::text(screen.regions[2], "Mine ›")->align, TextAlign::Right);
}

TEST(SpatialHome, EmptyLoadingFailedAndLoaded)
{
    struct Case {
        LoadState load;
        Lang lang;
        char const* message; // none: an empty grid
    };
    Case const cases[] = {
        { LoadState::Loading, Lang::Ja, "読み込み中…" },
        { LoadState::Failed, Lang::Ko, "불러오지 못했어요" },
        { LoadState::Loaded, Lang::En, nullptr },
    };
    for (auto const& c : cases) {
        SpatialView view = home_view({}, c.lang);
        std::get<HomeScreenHome>(view.screen).load = c.load;
        SpatialScreen const screen = build_spatial_screen(view);
        if (c.message != nullptr) {
            DrawText const* text = probe::text(screen.regions[3], c.message);
            ASSERT_NE(text, nullptr) << c.message;
            EXPECT_EQ(text->rect, scroll_window);
            // A message page has no scroll content at all, while a loaded page with no tiles still
            // has a canvas.
            EXPECT_FALSE(screen.scroll_content.has_value());
        } else {
            ASSERT_TRUE(screen.scroll_content.has_value());
            // With no tiles the content is as high as the window, so there is nothing to scroll.
            EXPECT_EQ(screen.content_height, 652);
            EXPECT_EQ(probe::all<DrawScrollCopy>(screen.regions[3]).size(), 1U);
        }
    }
}

TEST(SpatialHome, NineTilesScrollAndCutTheirTargets)
{
    SpatialView view = home_view(many_tiles(9));
    view.content_scroll = 5000; // past the end: clamped to the range
    SpatialScreen const screen = build_spatial_screen(view);
    // Nine tiles in two columns make five rows. Rows are 290 high and 306 apart, and the last has
    // no gap below it: 5 * 306 - 16 = 1514.
    EXPECT_EQ(screen.content_height, 1514);
    EXPECT_EQ(screen.content_range, 1514 - 652);
    std::int32_t const c = 1514 - 652;
    // Item 0 is the region's background, so the scroll copy is item 1. Its offset is the clamped
    // 862 and not the requested 5000.
    EXPECT_EQ(std::get<DrawScrollCopy>(screen.regions[3].items[1]).offset, c);
    auto const tiles = probe::hits(screen, PageAction::Tile);
    // Rows 3 and 4 (y 918 and 1224 of the canvas) and the lower part of row 2 show.
    std::set<int> payloads;
    for (auto const& hit : tiles) {
        payloads.insert(hit.action.payload());
        // rect_intersect returns an optional, and it equals the hit's own rect only when the whole
        // hit lies inside the window.
        EXPECT_TRUE(draw::rect_intersect(hit.rect, scroll_window) == hit.rect) << "cut to the window";
    }
    EXPECT_EQ(payloads, (std::set<int> { 4, 5, 6, 7, 8 }));
    HitItem const row2 = tiles.front();
    // full_rect keeps the tile's uncut place. Row 2 starts at 612 on the canvas and the window at
    // 232 on the panel, so its top is at 612 + 232 - 862 = -18, above the window.
    EXPECT_EQ(row2.full_rect, (PixelRect { 376, 612 + 232 - c, 516, 290 }));
    // The visible part starts at the window's top and is 612 + 290 - 862 = 40 rows high. A press
    // on the header above must not reach the tile.
    EXPECT_EQ(row2.rect, (PixelRect { 376, 232, 516, 612 + 290 - c }));
    // A layer for every visible tile with a video, clipped to what shows.
    ASSERT_EQ(screen.layers.size(), 5U);
    EXPECT_EQ(screen.layers[0].clip, row2.rect);
    EXPECT_EQ(screen.layers[0].media, "/media/t4/main");
    EXPECT_FALSE(screen.layers[0].full_size);
}

TEST(SpatialHome, SilentNewAndCountedTiles)
{
    // The three tiles are a silent one, a new one whose poster is held, and a plain one whose
    // poster is missing from the view.
    std::vector<HomeTile> tiles = { samples::tile("Quiet", 0, ""), samples::tile("Fresh", 3, "/media/sample0", true),
        samples::tile("Plain", 2, "/media/none") };
    SpatialView const view = home_view(tiles);
    SpatialScreen const screen = build_spatial_screen(view);
    auto const targets = probe::hits(screen, PageAction::Tile);
    ASSERT_EQ(targets.size(), 2U) << "the silent tile takes no press";
    EXPECT_EQ(targets[0].action.payload(), 1);
    EXPECT_EQ(targets[1].action.payload(), 2) << "later tiles keep their index";

    UiList const& canvas = *screen.scroll_content;
    // Using the same grid choice for three tiles gives the cells without repeating their
    // coordinates here.
    TileGrid const grid = choose_tile_grid(3);
    PixelRect const quiet = grid.rects[0];
    EXPECT_EQ(probe::rect(canvas, quiet)->colour, rgb(0x1C202B));
    DrawText const* name = probe::text(canvas, "Quiet");
    EXPECT_EQ(name->align, TextAlign::Centre);
    EXPECT_EQ(name->colour, rgb(0xAAB1C0));

    PixelRect const fresh = grid.rects[1];
    DrawRect const* frame = probe::rect(canvas, fresh);
    EXPECT_EQ(frame->colour, rgb(0xF59E0B));
    EXPECT_EQ(frame->radius, 20);
    // The new tile's coloured frame fills the whole cell, and the tile itself is drawn 6 smaller
    // on each side with a tighter corner radius.
    PixelRect const inner { fresh.x + 6, fresh.y + 6, fresh.w - 12, fresh.h - 12 };
    EXPECT_EQ(probe::rect(canvas, inner)->radius, 16);
    auto const pictures = probe::all<DrawPicture>(canvas);
    ASSERT_EQ(pictures.size(), 1U) << "a poster the view does not hold is not drawn";
    EXPECT_EQ(*pictures[0], (DrawPicture { "/media/sample0/sub", inner, 16 }));
    // The silent tile gets no layer, so layer 0 belongs to the new tile. The plain tile has one
    // even though its poster is missing.
    ASSERT_EQ(screen.layers.size(), 2U);
    EXPECT_TRUE(screen.layers[0].highlighted);
    EXPECT_EQ(screen.layers[0].radius, 20);
    EXPECT_EQ(screen.layers[1].radius, 16);
    ASSERT_TRUE(screen.layers[0].overlay.has_value());
    EXPECT_FALSE(screen.layers[0].overlay->empty());
}

TEST(SpatialHome, TileLabels)
{
    struct Case {
        char const* what;
        HomeTile tile;
        PixelRect rect;
        std::int32_t name_size;
        std::optional<PixelRect> count_badge;
    };
    HomeTile timed = samples::tile("A", 3, "/m");
    HomeTile untimed = timed;
    untimed.time.reset();
    HomeTile single = timed;
    single.clip_count = 1;
    HomeTile fresh = timed;
    fresh.is_new = true;
    Case const cases[] = {
        { "wide, timed", timed, { 0, 0, 516, 290 }, 46, PixelRect { 516 - 150 - 84, 10, 84, 52 } },
        { "narrow", timed, { 0, 0, 300, 168 }, 40, PixelRect { 300 - 150 - 84, 10, 84, 52 } },
        { "no time: the badge moves right", untimed, { 0, 0, 516, 290 }, 46, PixelRect { 516 - 10 - 84, 10, 84, 52 } },
        { "one clip: no badge", single, { 0, 0, 516, 290 }, 46, std::nullopt },
        { "no room left", timed, { 0, 0, 240, 135 }, 40, std::nullopt },
        { "new: inset by 6", fresh, { 0, 0, 516, 290 }, 46, PixelRect { 6 + 504 - 150 - 84, 16, 84, 52 } },
    };
    for (auto const& c : cases) {
        UiList list = ui_list_new(nullptr);
        tile_label(list, c.tile, c.rect);
        DrawText const* name = probe::text(list, "A");
        ASSERT_NE(name, nullptr) << c.what;
        EXPECT_EQ(name->largest, c.name_size) << c.what;
        EXPECT_TRUE(name->shadow && name->quiet) << c.what;
        DrawText const* count = probe::text(list, "×" + std::to_string(c.tile.clip_count));
        // A missing badge means that the count text is missing too, not just its background.
        EXPECT_EQ(count != nullptr, c.count_badge.has_value()) << c.what;
        if (c.count_badge) {
            EXPECT_NE(probe::rect(list, *c.count_badge), nullptr) << c.what;
        }
    }
}

TEST(SpatialHome, TenThousandTilesStayBoundedAndNoTargetPast254)
{
    SpatialView view = home_view(many_tiles(10'000));
    // Rows 127 (tiles 254, 255) and 126 in view.
    view.content_scroll = 126 * 306;
    SpatialScreen screen = build_spatial_screen(view);
    std::set<int> payloads;
    for (auto const& hit : probe::hits(screen, PageAction::Tile)) {
        payloads.insert(hit.action.payload());
    }
    EXPECT_EQ(payloads, (std::set<int> { 252, 253, 254 }));
    EXPECT_LE(screen.layers.size(), 8U) << "layers only for the tiles in view";

    view.content_scroll = 1'000'000'000;
    screen = build_spatial_screen(view);
    // At the very end the visible tiles have indexes far above 254, so they are drawn without
    // targets.
    EXPECT_TRUE(probe::hits(screen, PageAction::Tile).empty());
    EXPECT_EQ(std::get<DrawScrollCopy>(screen.regions[3].items[1]).offset, screen.content_range);
    // Ten thousand tiles make 5000 rows. The height is counted in full even though few of the
    // tiles are in view.
    EXPECT_EQ(screen.content_height, 5000 * 306 - 16);
}

TEST(SpatialScreens, EveryPageInEveryLanguageIsWordedAndPlaced)
{
    for (Lang lang : kAllLangs) {
        for (auto const& [name, view] : samples::views(lang)) {
            SpatialScreen const screen = build_spatial_screen(view);
            for (std::size_t r = 0; r < 4; ++r) {
                for (auto const* text : probe::texts(screen.regions[r])) {
                    EXPECT_FALSE(text->text.empty()) << name;
                    // A placeholder left in the text would mean that a translated pattern was
                    // shown without its value filled in.
                    EXPECT_EQ(text->text.find("{0}"), std::string::npos) << name << ": " << text->text;
                    // (The settings rows below the window are there to scroll in.)
                    if (name != "menu") {
                        // Touching the region is enough. Text may run past its edge, as a tile cut
                        // by the scroll window does.
                        EXPECT_TRUE(draw::rect_intersect(text->rect, spatial_regions[r]).has_value())
                            << name << ": " << text->text << " lies outside its region";
                    }
                }
            }
            // An empty rect could never be pressed, and a target without an action would do
            // nothing, so neither may enter the list.
            for (auto const& hit : *screen.hits) {
                EXPECT_GT(hit.rect.w, 0) << name;
                EXPECT_GT(hit.rect.h, 0) << name;
                EXPECT_FALSE(hit.action.is_none()) << name;
            }
            // Every page but Home, Sheet and Ask has its back button.
            bool const has_back = !probe::hits(screen, PageAction::Back).empty();
            // The names are those given in samples::views. A page added there is expected to have
            // a back button unless its name is listed here.
            bool const wants_back = name != "home" && name != "home_loading" && name != "sheet" && name != "ask";
            EXPECT_EQ(has_back, wants_back) << name;
        }
    }
}

}
}
