// SPDX-License-Identifier: MIT
#include "app/vr/spatial/home_view.h"

#include "base/panic.h"
#include "home_samples.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmarin::vr {
namespace {

using namespace home_samples;

// Fixes the follow mode, the width of 120 and the optional inputs, so each test names only what it
// varies. The home is a mutable reference because a build writes back clamped scroll offsets and
// replaces pages that can no longer be shown.
SpatialView view_of(HomeState& home, FeedData const& feed, PanelScreenModel const& model = {}, Lang lang = Lang::En,
    std::uint64_t now_ms = 0)
{
    return build_home_view(home, feed, lang, PanelFollow::Head, 120, model, std::nullopt, std::nullopt, {}, now_ms);
}

/// A copy of the view's screen, which must be of kind `Screen`.
template<typename Screen>
Screen shown_screen(SpatialView const& view)
{
    // get_if gives null for another kind of screen, so the check must come before the dereference.
    // Returning a copy lets callers pass the temporary from view_of directly.
    Screen const* screen = std::get_if<Screen>(&view.screen);
    VERIFY(screen && "the view shows another screen");
    return *screen;
}

TEST(HomeView, ChipsFollowTheDaysListOrTheGroups)
{
    FeedData feed = sample_feed();
    // logs_of takes no clip count for the own log, so the lambda sets it before the list is
    // stored. In log_row, the number before the name is the unread count and the one after it the
    // clip count.
    put_logs(feed, [] {
        Logs logs = logs_of("2024-03-01", std::nullopt, std::nullopt, { log_row("g1", 3, "Crew", 4), log_row("g2", 1, "Pair", 0) });
        logs.me.clip_count = 2;
        return logs;
    }());
    put_logs(feed, logs_of("2024-02-29", std::nullopt, std::nullopt, { log_row("g1", 5, "Crew", 1) }));
    HomeState home;
    home.log_key = "me";
    SpatialView view = view_of(home, feed);
    ASSERT_EQ(view.chips.size(), 3U);
    EXPECT_EQ(view.chips[0], (LogChip { "Me", 2U, 0, true }));
    EXPECT_EQ(view.chips[1], (LogChip { "Crew", 4U, 3, false }));
    EXPECT_EQ(view.chips[2], (LogChip { "Pair", 0U, 1, false }));
    // The unread numbers of today's list added up: 3 for Crew and 1 for Pair.
    EXPECT_EQ(view.new_today, 4U);
    EXPECT_EQ(view.unsent_count, 1U);
    EXPECT_FALSE(view.chips_loading);

    // The list of this day has 5 unread for Crew, yet its chip shows 0, and new_today is still
    // taken from the list of 2024-03-01.
    home.chosen_day = "2024-02-29";
    view = view_of(home, feed, {}, Lang::Ja);
    ASSERT_EQ(view.chips.size(), 2U);
    EXPECT_EQ(view.chips[0].label, "自分");
    EXPECT_EQ(view.chips[1], (LogChip { "Crew", 1U, 0, false })) << "no unread numbers on another day";
    EXPECT_EQ(view.new_today, 4U) << "the news count is today's";

    home.chosen_day = "2024-02-28";
    home.log_key = "g2";
    view = view_of(home, feed);
    ASSERT_EQ(view.chips.size(), 3U) << "no list for the day: the groups";
    // The clip count is empty, not 0, since without a list for the day the number is unknown.
    EXPECT_EQ(view.chips[2], (LogChip { "Pair", std::nullopt, 0, true }));
    EXPECT_EQ(shown_screen<HomeScreenHome>(view).log_title, "Pair");

    // A day is known, but there is neither a list nor any groups to build chips from. This reads
    // as loading until logs_failed says that no list is coming.
    FeedData empty;
    empty.logs_day = "2024-03-01";
    view = view_of(home, empty);
    EXPECT_TRUE(view.chips.empty());
    EXPECT_TRUE(view.chips_loading);
    empty.logs_failed = true;
    view = view_of(home, empty);
    EXPECT_TRUE(view.chips.empty());
    EXPECT_FALSE(view.chips_loading) << "the log list failed to load";
}

TEST(HomeView, HomeScreenByDayAndLoad)
{
    FeedData feed = sample_feed();
    // Stored entries are shared and const, so the test copies one, edits the copy and puts a new
    // pointer in its place.
    feed.day_logs.change([](auto& map) {
        DayLogEntry entry = *map.at(GroupDay { "g1", "2024-03-01" });
        // The "now" slot takes its time from now_at: 08:05 plus the region offset of 60 minutes
        // gives 09:05. The slot "h0930" carries its own time and becomes 10:30 in the same way.
        entry.now_at = kDay + 8 * kHour + 5 * 60'000;
        entry.rows[0].slot = "now";
        entry.rows[1].slot = "h0930";
        map[GroupDay { "g1", "2024-03-01" }] = std::make_shared<DayLogEntry const>(entry);
    });
    HomeState home;
    // The build below runs at 10'000. A mark lasts while its end is later than the clock, so
    // 10'001 still counts and 10'000 has run out.
    home.new_until = { { "u2", 10'001 }, { "u1", 10'000 } };
    PanelScreenModel model;
    model.region_offset_min = 60;
    SpatialView view = view_of(home, feed, model, Lang::En, 10'000);
    auto const screen = shown_screen<HomeScreenHome>(view);
    EXPECT_EQ(screen.title, "Today 3/1");
    EXPECT_FALSE(screen.can_next_day);
    EXPECT_TRUE(screen.can_prev_day);
    EXPECT_TRUE(screen.is_group);
    EXPECT_EQ(screen.log_title, "Crew");
    EXPECT_EQ(screen.load, LoadState::Loaded);
    ASSERT_EQ(screen.tiles.size(), 4U);
    EXPECT_EQ(screen.tiles[0].title, "Aki");
    EXPECT_EQ(screen.tiles[1].time, "10:30") << "Cam's 09:30 slot shown at +60";
    EXPECT_TRUE(screen.tiles[1].is_new);
    EXPECT_EQ(screen.tiles[2].time, "09:05") << "Ben's first clip is in the day's \"now\"";
    EXPECT_EQ(screen.tiles[2].clip_count, 2U);
    EXPECT_FALSE(screen.tiles[2].is_new) << "the mark ran out";
    EXPECT_EQ(screen.tiles[2].sub, "/media/c1/sub");
    EXPECT_EQ(screen.tiles[2].main, "/media/c1/main");
    // A silent member still gets a tile, with time and both pictures empty and a clip count of 0.
    EXPECT_EQ(screen.tiles[3], (HomeTile { "Dee", std::nullopt, std::nullopt, std::nullopt, 0, true, false }));

    struct LoadCase {
        std::optional<std::string> day;
        bool failed;
        LoadState load;
        char const* title;
    };
    // The first two rows are the same day before and after it is entered as failed. The third is
    // not a date, so its title falls back to the raw text. It stays loading because the failure is
    // recorded for the other day only.
    LoadCase const loads[] = {
        { "2024-02-29", false, LoadState::Loading, "2/29" },
        { "2024-02-29", true, LoadState::Failed, "2/29" },
        { "2024-2-x", false, LoadState::Loading, "2024-2-x" },
    };
    for (auto const& c : loads) {
        home.chosen_day = c.day;
        if (c.failed)
            feed.failed_day_logs.set({ GroupDay { "g1", *c.day } });
        auto const other = shown_screen<HomeScreenHome>(view_of(home, feed));
        EXPECT_EQ(other.load, c.load) << c.title;
        EXPECT_EQ(other.title, c.title);
        EXPECT_TRUE(other.can_next_day);
        EXPECT_TRUE(other.tiles.empty());
    }

    FeedData none;
    none.logs_failed = true;
    HomeState fresh;
    EXPECT_EQ(shown_screen<HomeScreenHome>(view_of(fresh, none)), (HomeScreenHome { "", "", {}, false, false, false, LoadState::Failed }))
        << "no day at all: the empty Home screen";
    // A clip can only be looked up in a day's log. With no day the build shows the Home screen but
    // does not rewrite the page, unlike a clip missing from a loaded log.
    fresh.page = clip_page("u1", "c1");
    EXPECT_EQ(shown_screen<HomeScreenHome>(view_of(fresh, none)).load, LoadState::Failed);
    EXPECT_EQ(home_current_page(fresh), clip_page("u1", "c1")) << "without a day a clip page is kept";
}

TEST(HomeView, TheHomeScreenKeptBetweenBuildsFollowsEachOfItsInputs)
{
    FeedData feed = sample_feed();
    HomeState home;
    home.new_until = { { "u2", 5'000 } };
    PanelScreenModel model;
    // Captures by reference, so every call sees the latest changes to the feed, home and model
    // below.
    auto const screen = [&](Lang lang, std::uint64_t now_ms) { return shown_screen<HomeScreenHome>(view_of(home, feed, model, lang, now_ms)); };
    HomeScreenHome const first = screen(Lang::En, 1'000);
    ASSERT_EQ(first.tiles.size(), 4U);
    EXPECT_EQ(first.title, "Today 3/1");
    EXPECT_EQ(first.tiles[1].time, "10:00");
    EXPECT_TRUE(first.tiles[1].is_new);
    EXPECT_EQ(screen(Lang::En, 1'000), first) << "built again from nothing new";

    // Only the clock differs from the call before. A kept screen that compared just the feed and
    // home would go on showing the mark.
    EXPECT_FALSE(screen(Lang::En, 5'000).tiles[1].is_new) << "the new mark runs out with the clock alone";
    home.new_until["u1"] = 9'000;
    EXPECT_TRUE(screen(Lang::En, 5'000).tiles[2].is_new) << "a new mark";

    // The offset can be negative: 10:00 less 120 minutes is 08:00.
    model.region_offset_min = -120;
    EXPECT_EQ(screen(Lang::En, 5'000).tiles[1].time, "08:00") << "another region's clock";

    // Switching to another language and back guards against a kept title that outlives the
    // language it was made for.
    HomeScreenHome const japanese = screen(Lang::Ja, 5'000);
    EXPECT_NE(japanese.title, first.title) << "the words of another language";
    EXPECT_EQ(screen(Lang::En, 5'000).title, first.title);

    // Only Dee has a clip now, so her row moves to the front. The count stays at four because the
    // other members keep their silent tiles.
    put_day(feed, "g1", "2024-03-01", { clip("c5", "u3", "Dee", kDay + 14 * kHour) });
    HomeScreenHome const replaced = screen(Lang::En, 5'000);
    ASSERT_EQ(replaced.tiles.size(), 4U);
    EXPECT_EQ(replaced.tiles[0].title, "Dee") << "a new day log";
    EXPECT_EQ(replaced.tiles[0].sub, "/media/c5/sub");

    // The day is chosen explicitly so that the same log stays on screen while today moves on. The
    // title then loses its "Today".
    feed.logs_day = "2024-03-02";
    home.chosen_day = "2024-03-01";
    EXPECT_EQ(screen(Lang::En, 5'000).title, "3/1") << "the shown day is no longer today";

    EXPECT_EQ(screen(Lang::En, 5'000).log_title, "Crew");
    // The groups still call it "Crew", so this shows that the name in the day's list takes
    // precedence over the name of the group.
    put_logs(feed, logs_of("2024-03-01", std::nullopt, std::nullopt, { LogRow { "g1", "Crew 2", 4, 4, 0 } }));
    EXPECT_EQ(screen(Lang::En, 5'000).log_title, "Crew 2") << "the day's list of logs names it anew";
}

TEST(HomeView, PagesWhoseSubjectIsGoneFallBack)
{
    FeedData feed = sample_feed();
    HomeState home;
    // One entry of history is enough to tell the two fallbacks apart: a vanished clip leaves it in
    // place, a group that was left clears it.
    home.history = { HomePage { HomePage::Menu {} } };
    home.page = clip_page("u1", "c4");
    SpatialView view = view_of(home, feed);
    auto const shown = shown_screen<HomeScreenClip>(view);
    EXPECT_EQ(shown.title, "Ben");
    // The position counts through the clips of all rows in shown order: one of u0, one of u2, then
    // c1 and c4 of Ben, which makes c4 the fourth.
    EXPECT_EQ(shown.position, 4U);
    EXPECT_EQ(shown.count, 4U);
    EXPECT_FALSE(shown.own);

    put_day(feed, "g1", "2024-03-01", { clip("c1", "u1", "Ben", kDay + 10 * kHour) });
    // The build itself moves home.page to Home when the clip is missing from the loaded log, so
    // the next build starts from a valid page.
    view = view_of(home, feed);
    EXPECT_TRUE(std::holds_alternative<HomeScreenHome>(view.screen)) << "the clip was deleted";
    EXPECT_EQ(home_current_page(home), HomePage {});
    EXPECT_EQ(home.history.size(), 1U) << "a vanished clip keeps the history";

    home.page = group_page("g2");
    EXPECT_EQ(shown_screen<HomeScreenGroup>(view_of(home, feed)).title, "Pair");
    // Only the first group remains. The list is loaded and lacks g2, which is what marks the group
    // as left.
    feed.groups = std::make_shared<std::vector<FeedGroup> const>(std::vector { sample_groups()[0] });
    view = view_of(home, feed);
    EXPECT_TRUE(std::holds_alternative<HomeScreenHome>(view.screen)) << "the group was left";
    EXPECT_TRUE(home.history.empty());
    EXPECT_EQ(home_current_page(home), HomePage {});

    // A null list says nothing about membership. Treating it like a list without g2 would throw
    // the user off the page whenever groups are still loading.
    feed.groups.reset();
    home.page = group_page("g2");
    EXPECT_EQ(shown_screen<HomeScreenGroup>(view_of(home, feed)), HomeScreenGroup {}) << "groups not loaded yet: kept";
    EXPECT_EQ(home_current_page(home), group_page("g2"));

    // A review without a staged clip shows the remembered page in the same build.
    feed = sample_feed();
    home.page = HomePage { HomePage::Menu {} };
    home_open_review(home);
    PanelScreenModel model;
    model.review = ReviewInfo { "file:/tmp/p.png", "Deadline 21:40", true };
    EXPECT_EQ(shown_screen<HomeScreenReview>(view_of(home, feed, model)), (HomeScreenReview { "file:/tmp/p.png", "Deadline 21:40", true }));
    EXPECT_TRUE(view_of(home, feed, model).review_waiting);
    // The default model holds no review, so this build closes it and goes on with the remembered
    // menu page.
    view = view_of(home, feed);
    EXPECT_TRUE(std::holds_alternative<HomeScreenMenu>(view.screen));
    EXPECT_FALSE(view.review_waiting);

    // Closing the review onto a clip that vanished meanwhile ends on Home.
    home.page = clip_page("u1", "gone");
    home_open_review(home);
    // Two fallbacks in one build: the review gives way to the remembered clip page, and that page
    // is then checked too and gives way to Home. Checking the clip before closing the review would
    // miss it.
    EXPECT_TRUE(std::holds_alternative<HomeScreenHome>(view_of(home, feed).screen));
    EXPECT_EQ(home_current_page(home), HomePage {});
}

TEST(HomeView, CalendarCells)
{
    FeedData feed = sample_feed();
    Calendar answer;
    answer.month = "2024-02";
    // The answer bounds the days that can be picked from the 5th to the 20th. Entries outside
    // these bounds are included on purpose to test both edges.
    answer.first_day = "2024-02-05";
    answer.last_day = "2024-02-20";
    answer.posted = { "2024-02-03", "2024-02-21" };
    answer.days = { { "2024-02-03", 2, true }, { "2024-02-04", 0, false }, { "2024-02-21", 5, false } };
    put_calendar(feed, "g1", answer);
    HomeState home;
    home.chosen_day = "2024-02-10";
    home.page = calendar_page("2024-02");
    auto const screen = shown_screen<HomeScreenCalendar>(view_of(home, feed, {}, Lang::Ja));
    ASSERT_EQ(screen.cells.size(), 29U) << "February of a leap year";
    EXPECT_EQ(screen.title, "2024年2月");
    // Weekdays count from Sunday as 0, so Thursday is 4.
    EXPECT_EQ(screen.first_weekday, 4U) << "2024-02-01 was a Thursday";
    EXPECT_EQ(screen.posted_days, 2U);
    EXPECT_TRUE(screen.has_days);
    EXPECT_TRUE(screen.can_next_month);
    EXPECT_FALSE(screen.is_this_month);
    EXPECT_EQ(screen.load, LoadState::Loaded);
    struct CellCase {
        int day;
        CalendarCell cell;
        char const* why;
    };
    // A cell holds the clip count, the flag from the answer's day entry, then whether the day is
    // selectable, is today and is the shown day. Clips make a day before the first one selectable,
    // as on the 3rd, but not a day after the last, as on the 21st.
    CellCase const cells[] = {
        { 3, { 2, 1, 1, 0, 0 }, "before the first day, with clips" },
        { 4, { 0, 0, 0, 0, 0 }, "before the first day, without clips" },
        { 5, { 0, 0, 1, 0, 0 }, "the first day" },
        { 10, { 0, 0, 1, 0, 1 }, "the shown day" },
        { 20, { 0, 0, 1, 0, 0 }, "the last day" },
        { 21, { 5, 0, 0, 0, 0 }, "after the last day, even with clips" },
    };
    // Cells start at index 0 for the 1st of the month, hence the day less one.
    for (auto const& c : cells)
        EXPECT_EQ(screen.cells[static_cast<std::size_t>(c.day - 1)], c.cell) << c.why;

    // March has no stored answer, so today, the 1st, serves as the upper bound: the first cell can
    // be picked and the second cannot. The shown day is still in February, so no cell here is
    // marked as shown.
    home.page = calendar_page("2024-03");
    auto const now = shown_screen<HomeScreenCalendar>(view_of(home, feed));
    EXPECT_EQ(now.cells.size(), 31U);
    EXPECT_EQ(now.cells[0], (CalendarCell { 0, 0, 1, 1, 0 })) << "today, bounded by today without an answer";
    EXPECT_EQ(now.cells[1].selectable, 0) << "after today";
    EXPECT_TRUE(now.is_this_month);
    EXPECT_FALSE(now.can_next_month);
    EXPECT_EQ(now.load, LoadState::Loading);

    struct MonthCase {
        char const* month;
        std::size_t cells;
        std::uint32_t weekday;
    };
    // The last two are not real months. The calendar must still come out with a usable number of
    // cells and a weekday of 0.
    MonthCase const months[] = { { "2024-09", 30, 0 }, { "2023-02", 28, 3 }, { "2024-13", 31, 0 }, { "bad", 30, 0 } };
    for (auto const& c : months) {
        home.page = calendar_page(c.month);
        auto const month = shown_screen<HomeScreenCalendar>(view_of(home, feed));
        EXPECT_EQ(month.cells.size(), c.cells) << c.month;
        EXPECT_EQ(month.first_weekday, c.weekday) << c.month;
    }
    // Failures are recorded for a log and month together, so only January of g1 is affected.
    feed.failed_calendars.set({ ScopeMonth { "g1", "2024-01" } });
    home.page = calendar_page("2024-01");
    EXPECT_EQ(shown_screen<HomeScreenCalendar>(view_of(home, feed)).load, LoadState::Failed);
}

TEST(HomeView, RecapPositionAndTitle)
{
    FeedData feed = sample_feed();
    put_recap(feed, "g1", "2024-02", 3);
    HomeState home;
    // The index 7 lies past the three clips and is clamped to the last one. Positions on screen
    // start at 1, so the last clip reads 3 of 3.
    home.page = HomePage { HomePage::Recap { "2024-02", 7 } };
    auto const last = shown_screen<HomeScreenRecap>(view_of(home, feed));
    EXPECT_EQ(last.position, 3U) << "past the end: the last clip";
    EXPECT_EQ(last.count, 3U);
    EXPECT_EQ(last.user_name, "Ben");
    EXPECT_EQ(last.day_label, "2/12");
    EXPECT_EQ(last.sub, "/media/r2/sub");
    EXPECT_EQ(last.title, "2/2024 on Velmarin");
    EXPECT_EQ(last.load, LoadState::Loaded);

    // A recap without clips has no last clip to clamp to, so the position is 0. The title also
    // changes, because 2024-03 is the month of the feed's today.
    put_recap(feed, "g1", "2024-03", 0);
    home.page = HomePage { HomePage::Recap { "2024-03", 0 } };
    auto const empty = shown_screen<HomeScreenRecap>(view_of(home, feed));
    EXPECT_EQ(empty.position, 0U);
    EXPECT_EQ(empty.count, 0U);
    EXPECT_EQ(empty.title, "This month on Velmarin");
}

TEST(HomeView, ScrollOffsetsAreClampedAndWrittenBack)
{
    FeedData feed = sample_feed();
    std::vector<FeedGroup> groups;
    // Eleven groups and the own log make twelve chips, enough for the list to scroll. The furthest
    // offset is then 764, so 900 is cut back to it.
    for (int i = 0; i < 11; ++i)
        groups.push_back(FeedGroup { "g" + std::to_string(i + 1), "G", {} });
    feed.groups = std::make_shared<std::vector<FeedGroup> const>(groups);
    HomeState home;
    home.list_scroll = 900;
    home.content_scroll = 10;
    SpatialView view = view_of(home, feed);
    EXPECT_EQ(view.chips.size(), 12U);
    EXPECT_EQ(view.list_scroll, 764);
    // The clamped value goes into home as well as the view, so the stored offset does not stay
    // beyond the end.
    EXPECT_EQ(home.list_scroll, 764);
    EXPECT_EQ(home.content_scroll, 0) << "the tiles fit";
    EXPECT_EQ(view.panel_width_cm, 120);
    EXPECT_EQ(view.follow, PanelFollow::Head);

    home.list_scroll = -5;
    // NaN compares false with every number, so an ordinary clamp would let it through. It has to
    // end as 0 like the negative offset.
    home.content_scroll = std::nanf("");
    home.page = HomePage { HomePage::Menu {} };
    view = view_of(home, feed);
    EXPECT_EQ(home.list_scroll, 0);
    EXPECT_EQ(home.content_scroll, 0);
    // On the menu page 700.4 lies past the end and becomes 676. 300.4 is within range and only
    // loses its fraction in the view.
    home.content_scroll = 700.4F;
    view = view_of(home, feed);
    EXPECT_EQ(view.content_scroll, 676);
    home.content_scroll = 300.4F;
    EXPECT_EQ(view_of(home, feed).content_scroll, 300);
}

TEST(HomeView, SheetMenuAndQuestions)
{
    FeedData feed = sample_feed();
    HomeState home;
    // The mark 1 is the version of the unsent list the sheet was opened against. Until a newer
    // list arrives or the clip id is set, the sheet waits.
    home_open_sheet(home, 1, false);
    auto sheet = shown_screen<HomeScreenSheet>(view_of(home, feed));
    EXPECT_TRUE(sheet.waiting) << "no newer unsent list yet";
    EXPECT_FALSE(sheet.clip_missing);
    ASSERT_EQ(sheet.groups.size(), 2U);
    EXPECT_EQ(sheet.groups[0], (SheetRow { "Crew", 4, false }));

    // Once the id is set and found, waiting ends even though the list is no newer than the mark.
    home.sheet->clip_id = "s1";
    home.sheet->groups = { "g2" };
    home.sheet->stage = 9;
    sheet = shown_screen<HomeScreenSheet>(view_of(home, feed));
    EXPECT_FALSE(sheet.waiting);
    EXPECT_EQ(sheet.picture, "/media/s1/sub");
    EXPECT_TRUE(sheet.groups[1].chosen);
    EXPECT_EQ(sheet.stage, 0) << "an unknown stage reads as choosing";

    // This id matches no clip in the feed, which reads as missing at once and not as waiting.
    home.sheet->clip_id = "sent-meanwhile";
    EXPECT_TRUE(shown_screen<HomeScreenSheet>(view_of(home, feed)).clip_missing);
    home.sheet->clip_id.reset();
    // Version 2 is past the mark of 1, so the awaited list has arrived. Still having no clip id
    // then means that the clip is missing.
    feed.unsent_version = 2;
    EXPECT_TRUE(shown_screen<HomeScreenSheet>(view_of(home, feed)).clip_missing) << "a newer list without the clip";
    home.sheet.reset();
    EXPECT_TRUE(shown_screen<HomeScreenSheet>(view_of(home, feed)).waiting) << "the sheet page without a sheet";

    PanelScreenModel model;
    model.interval_known = 1;
    model.interval_minutes = 30;
    // Only these four switches are on. The other flags keep their defaults, so the mix of true and
    // false in the expected screen shows up values that land in the wrong field.
    model.hourly = model.sound = model.vr_haptics = model.vr_hand_notify = true;
    home.page = HomePage { HomePage::Menu {} };
    EXPECT_EQ(shown_screen<HomeScreenMenu>(view_of(home, feed, model)),
        (HomeScreenMenu { 30U, true, false, true, false, true, false, false, true }));
    // interval_minutes still holds 30, but it counts only while interval_known is set. Otherwise
    // the interval is empty.
    model.interval_known = 0;
    EXPECT_EQ(shown_screen<HomeScreenMenu>(view_of(home, feed, model)).interval_min, std::nullopt);

    struct AskCase {
        HomeAsk ask;
        Lang lang;
        char const* question;
        char const* yes;
    };
    AskCase const asks[] = {
        { HomeAsk { HomeAsk::Block { "u1", "Ben" } }, Lang::En, "Block Ben?", "Block" },
        { HomeAsk { HomeAsk::Leave { "g1", "Crew" } }, Lang::Ko, "\"Crew\"에서 나갈까요?", "나가기" },
        { HomeAsk { HomeAsk::ReportReason { 2, "c1" } }, Lang::ZhHant, "要檢舉這支影片嗎？", "檢舉" },
    };
    for (auto const& c : asks) {
        home.page = HomePage { HomePage::Ask { c.ask } };
        // The ask stage is passed on as it is, unlike the stage of the sheet, where an unknown
        // number is turned into 0.
        home.ask_stage = 4;
        auto const ask = shown_screen<HomeScreenAsk>(view_of(home, feed, {}, c.lang));
        EXPECT_EQ(ask.question, c.question);
        EXPECT_EQ(ask.yes_label, c.yes);
        EXPECT_EQ(ask.ask_stage, 4);
    }
    // The reason number picks the first line of the body, and the general text follows after a
    // blank line. For the unknown reason 9 below, that line is empty and the rest stays the same.
    home.page = HomePage { HomePage::Ask { HomeAsk { HomeAsk::ReportReason { 1, "c1" } } } };
    EXPECT_EQ(shown_screen<HomeScreenAsk>(view_of(home, feed)).body,
        "Rights violation\n\nOnce reported, it won't be shown to you. They won't be told.");
    home.page = HomePage { HomePage::Ask { HomeAsk { HomeAsk::ReportReason { 9, "c1" } } } };
    EXPECT_EQ(shown_screen<HomeScreenAsk>(view_of(home, feed)).body, "\n\nOnce reported, it won't be shown to you. They won't be told.");
}

TEST(HomeView, GroupMembersAndInvite)
{
    FeedData feed = sample_feed();
    std::vector<FeedGroup> groups = sample_groups();
    // A member without a name gets the word for a member in the current language, so the last row
    // reads "メンバー".
    groups[1].members.push_back({ "u5", "" });
    feed.groups = std::make_shared<std::vector<FeedGroup> const>(groups);
    // Blocked ids are matched against the members, which sets the last flag for Ben. The flag
    // before it marks the player's own row.
    feed.blocked.set({ "u1" });
    feed.group_meta.set({ { "g2", ApiGroupMeta { "g2", "INV1", false } } });
    HomeState home;
    home.page = group_page("g2");
    auto const screen = shown_screen<HomeScreenGroup>(view_of(home, feed, {}, Lang::Ja));
    EXPECT_EQ(screen.members,
        (std::vector<MemberRow> { { "Aki", true, false }, { "Ben", false, true }, { "メンバー", false, false } }));
    EXPECT_EQ(screen.invite_link, "https://velmarin.example/join/INV1");
    // The link joins the server base and the invite code. The code INV1 is still there, but
    // without a base no link is offered at all.
    feed.server_base.clear();
    EXPECT_EQ(shown_screen<HomeScreenGroup>(view_of(home, feed)).invite_link, std::nullopt);
}

}
}
