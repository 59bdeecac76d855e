// SPDX-License-Identifier: MIT
#include "app/vr/spatial/home_state.h"

#include "home_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace velmarin::vr {
namespace {

using namespace home_samples;

TEST(PanelRequest, KindCodesAndTheEndOfAList)
{
    // The codes are written out as literals so that a renumbered or reordered request kind fails
    // here. End stands apart at 255, far from the sampled codes of the other kinds.
    EXPECT_EQ(panel_request_kind(request::Refresh {}), 0);
    EXPECT_EQ(panel_request_kind(request::SendClip {}), 5);
    EXPECT_EQ(panel_request_kind(request::HidePanel {}), 8);
    EXPECT_EQ(panel_request_kind(request::SetLang {}), 13);
    EXPECT_EQ(panel_request_kind(request::ReportClip {}), 17);
    EXPECT_EQ(panel_request_kind(request::End {}), 255);

    // End works as a terminator in the middle of a list: carried_requests keeps LoadGroups and
    // LoadMeta and drops HidePanel behind it. A list without End, as in the last check, is carried
    // whole.
    PanelRequests const list { request::LoadGroups {}, request::LoadMeta {}, request::End {}, request::HidePanel {} };
    auto const carried = carried_requests(list);
    // An ASSERT, since the next check indexes element 1 and would read out of bounds on a shorter
    // list.
    ASSERT_EQ(carried.size(), 2U);
    EXPECT_EQ(carried[1], PanelRequest { request::LoadMeta {} });
    EXPECT_EQ(carried_requests(PanelRequests { request::HidePanel {} }).size(), 1U);
}

TEST(HomePush, HistoryKeepsTheEightNewestPages)
{
    HomeState home;
    home.list_scroll = 40;
    home.content_scroll = 300;
    // A fresh HomeState has no page set, which reads as Home, so this pushes the page already
    // showing. The content scroll still goes back to 0, while the list scroll is left alone.
    home_push_page(home, kHome);
    EXPECT_TRUE(home.history.empty()) << "pushing the current page adds no history";
    EXPECT_EQ(home.content_scroll, 0);
    EXPECT_EQ(home.list_scroll, 40) << "the list scroll stays";

    std::vector<HomePage> pushed;
    // Nine months, 2024-01 to 2024-09. With i + 1 below 10, the fixed "0" still gives two-digit
    // months.
    for (int i = 0; i < 9; ++i)
        pushed.push_back(calendar_page("2024-0" + std::to_string(i + 1)));
    for (HomePage const& page : pushed)
        home_push_page(home, page);
    // Each push stores the page being left, so nine pushes store Home and then pushed[0] to
    // pushed[7]. That is one more than the limit of eight, so the oldest entry goes. pushed[8] is
    // the current page and is not in the history.
    ASSERT_EQ(home.history.size(), 8U);
    EXPECT_EQ(home.history.front(), pushed[0]) << "the first Home dropped out";
    EXPECT_EQ(home.history.back(), pushed[7]);
    EXPECT_EQ(home_current_page(home), pushed[8]);
}

TEST(HomeReview, OpenAndCloseReturnToTheRightPage)
{
    struct Case {
        char const* what;
        std::optional<HomePage> before;
        bool sheet_open;
        int opens;
        HomePage after_close;
    };
    // An unset page stands for Home. In the second row the repeated open must not overwrite the
    // remembered page with the review itself, or closing would lead back to the review. The two
    // sheet rows differ only in whether a sheet exists at closing time, which decides between the
    // sheet and Home.
    Case const cases[] = {
        { "from Home", std::nullopt, false, 1, kHome },
        { "twice remembers the page before the first", kMenu, false, 2, kMenu },
        { "a remembered sheet that closed meanwhile", kSheet, false, 1, kHome },
        { "a remembered sheet still open", kSheet, true, 1, kSheet },
        { "from a clip", clip_page("u1", "c1"), false, 1, clip_page("u1", "c1") },
    };
    for (auto const& c : cases) {
        HomeState home;
        home.page = c.before;
        // The history and the scroll get recognisable values because a review, unlike a pushed
        // page, must leave both untouched. The checks after closing look for exactly these.
        home.history = { kMenu };
        home.content_scroll = 120;
        if (c.sheet_open)
            home.sheet = SendSheet {};
        for (int i = 0; i < c.opens; ++i)
            home_open_review(home);
        EXPECT_EQ(home_current_page(home), kReview) << c.what;
        if (c.before && c.before->is<HomePage::Sheet>() && !c.sheet_open)
            home.sheet.reset();
        home_close_review(home);
        EXPECT_EQ(home_current_page(home), c.after_close) << c.what;
        EXPECT_EQ(home.history, std::vector { kMenu }) << c.what;
        EXPECT_EQ(home.content_scroll, 120) << c.what;
        // Closing consumes the remembered page, so a later close cannot return to a stale one.
        EXPECT_FALSE(home.review_return) << c.what;
    }

    // Closing acts only while the review shows. On the menu it leaves the page alone. On a review
    // page set directly, with nothing in review_return, it falls back to Home.
    HomeState home;
    home.page = kMenu;
    home_close_review(home);
    EXPECT_EQ(home_current_page(home), kMenu) << "closing when no review shows does nothing";
    home.page = kReview;
    home_close_review(home);
    EXPECT_EQ(home_current_page(home), kHome) << "no remembered page";
}

TEST(HomeSheet, OpenReplacesAndCloseReturns)
{
    HomeState home;
    home.page = kMenu;
    home.content_scroll = 50;
    // The 7 ends up in unsent_mark, and the last argument in hide_after. Opening does not fetch by
    // itself: it returns a Refresh for the caller and sets the "unsent" fetch key to 0.
    PanelRequests const requests = home_open_sheet(home, 7, false);
    EXPECT_EQ(requests, PanelRequests { request::Refresh {} });
    // at() throws when the key is missing, so this also proves that opening the sheet creates the
    // entry.
    EXPECT_EQ(home.fetch_keys.at("unsent"), 0U);
    ASSERT_TRUE(home.sheet);
    EXPECT_EQ(home.sheet->return_page, kMenu);
    EXPECT_EQ(home.sheet->unsent_mark, 7U);
    EXPECT_EQ(home_current_page(home), kSheet);
    EXPECT_EQ(home.content_scroll, 0);

    // The open sheet is filled in first, so that the second open has something to clear. Choices
    // and stage start over, but the return page carries over: taking the current page instead
    // would make the sheet return to itself.
    home.sheet->groups = { "g1" };
    home.sheet->stage = 3;
    home_open_sheet(home, 9, true);
    EXPECT_EQ(home.sheet->return_page, kMenu) << "opened over itself, it keeps the old return page";
    EXPECT_TRUE(home.sheet->groups.empty());
    EXPECT_EQ(home.sheet->stage, 0);
    EXPECT_TRUE(home.sheet->hide_after);

    home_close_sheet(home);
    EXPECT_FALSE(home.sheet);
    EXPECT_EQ(home_current_page(home), kMenu);

    // Page and sheet are separate state and can disagree. Here the page names the sheet but none
    // exists, so there is no older return page to inherit.
    home.page = kSheet;
    home_open_sheet(home, 1, false);
    EXPECT_EQ(home.sheet->return_page, kHome) << "the sheet page without a sheet returns Home";
    // The return page is forced to the sheet page. Following it after the sheet is gone would show
    // a sheet page with nothing behind it, so closing goes to Home.
    home.sheet->return_page = kSheet;
    home_close_sheet(home);
    EXPECT_EQ(home_current_page(home), kHome) << "a sheet never returns to itself";
    home_close_sheet(home);
    EXPECT_EQ(home_current_page(home), kHome) << "closing without a sheet";
}

TEST(HomeLookups, DayLogAndFinders)
{
    FeedData feed;
    HomeState home;
    // With neither a chosen day nor a day from the feed there is no selected day, while the log
    // key still has a fallback, the player's own log.
    EXPECT_EQ(home_selected_day(home, feed), std::nullopt);
    EXPECT_EQ(home_log_key(home, feed), "me");
    // A loaded list without groups differs from a null pointer. The default log must not reach for
    // a first group in either case.
    feed.groups = std::make_shared<std::vector<FeedGroup> const>();
    EXPECT_EQ(home_log_key(home, feed), "me") << "an empty groups list";
    EXPECT_FALSE(find_group(feed, "g1"));

    feed = sample_feed();
    // Nothing is chosen yet, so both values come from the feed: its day and its first group.
    EXPECT_EQ(home_selected_day(home, feed), "2024-03-01");
    EXPECT_EQ(home_log_key(home, feed), "g1");
    // Explicit choices take precedence over the defaults of the feed.
    home.chosen_day = "2024-02-11";
    home.log_key = "g2";
    EXPECT_EQ(home_selected_day(home, feed), "2024-02-11");
    EXPECT_EQ(home_log_key(home, feed), "g2");
    ASSERT_TRUE(find_group(feed, "g2"));
    EXPECT_EQ(find_group(feed, "g2")->name, "Pair");
    // Ids are compared exactly, including their case.
    EXPECT_FALSE(find_group(feed, "G2"));
    ASSERT_TRUE(cached_day_log(feed, "g1", "2024-03-01"));
    // Day logs are cached by group and day together, so the log of g1 does not answer for g2 on
    // the same date.
    EXPECT_FALSE(cached_day_log(feed, "g2", "2024-03-01"));

    // The lookup needs an open sheet, a clip id on it and a clip with that id in the feed. The
    // steps below add these one at a time, then s2 breaks the last one.
    EXPECT_FALSE(find_sheet_clip(home, feed)) << "no sheet";
    home_open_sheet(home, 0, false);
    EXPECT_FALSE(find_sheet_clip(home, feed)) << "no clip id yet";
    home.sheet->clip_id = "s1";
    ASSERT_TRUE(find_sheet_clip(home, feed));
    home.sheet->clip_id = "s2";
    EXPECT_FALSE(find_sheet_clip(home, feed));
}

// Folds each row into its key and clip count, "u1:2" for two clips and "u3-" for none, so that one
// comparison checks order, keys and counts.
std::vector<std::string> keys_of(std::vector<HomeDayRow> const& rows)
{
    std::vector<std::string> keys;
    for (HomeDayRow const& row : rows)
        keys.push_back(row.key + (row.clips.empty() ? "-" : ":" + std::to_string(row.clips.size())));
    return keys;
}

TEST(HomeDayItems, OwnRowFirstPostersByFirstPostSilentMembersLast)
{
    FeedData feed = sample_feed();
    HomeState home;
    // home_day_items returns a reference to rows it keeps, so the test copies them before calling
    // it again.
    std::vector<HomeDayRow> const rows = home_day_items(home, feed);
    EXPECT_EQ(keys_of(rows), (std::vector<std::string> { "u0:1", "u2:1", "u1:2", "u3-" }));
    EXPECT_EQ(rows[2].name, "Ben") << "member names win";
    EXPECT_EQ(rows[2].clips[0].id, "c1") << "clips keep the log's order";
    EXPECT_EQ(rows[2].clips[1].id, "c4");
    ASSERT_TRUE(home.day_order);
    // The record lists only those who posted. The silent u3 is absent and is placed anew on each
    // build.
    EXPECT_EQ(home.day_order->key_list(), (std::vector<std::string> { "u0", "u2", "u1" }));

    // The player silent too: the own row goes last.
    put_day(feed, "g1", "2024-03-01", { clip("c1", "u1", "Ben", kDay + 10 * kHour), clip("c9", "x9", "Guest", kDay) });
    // The record still holds u0, u2, u1 for this same log and day. Left in place, it would put the
    // known u1 ahead of the newcomer x9, though x9 posted first.
    home.day_order.reset();
    std::vector<HomeDayRow> const silent = home_day_items(home, feed);
    EXPECT_EQ(keys_of(silent), (std::vector<std::string> { "x9:1", "u1:1", "u2-", "u3-", "u0-" }));
    EXPECT_EQ(silent[0].name, "Guest") << "a poster who is no member is named by the clip";
}

TEST(HomeDayItems, ShownOrderHoldsAndNewcomersFollow)
{
    FeedData feed = sample_feed();
    put_day(feed, "g2", "2024-03-01", { clip("a", "u1", "Ben", kDay + 10 * kHour), clip("b", "u2", "Cam", kDay + 9 * kHour) });
    HomeState home;
    home.log_key = "g2";
    // Ben's clip comes first in the log but was posted at hour 10 and Cam's at hour 9, so u2
    // leads. This call also records u2, u1 as the shown order.
    EXPECT_EQ(keys_of(home_day_items(home, feed)), (std::vector<std::string> { "u2:1", "u1:1", "u0-" }));

    // Dee at hour 8 and Eve at hour 7 both posted before the rows already shown. Sorting by time
    // alone would move those rows, so the record keeps u2 and u1 in front, followed by u4 and then
    // u3.
    put_day(feed, "g2", "2024-03-01",
        { clip("a", "u1", "Ben", kDay + 10 * kHour), clip("b", "u2", "Cam", kDay + 9 * kHour),
            clip("c", "u3", "Dee", kDay + 8 * kHour), clip("d", "u4", "Eve", kDay + 7 * kHour) });
    EXPECT_EQ(keys_of(home_day_items(home, feed)), (std::vector<std::string> { "u2:1", "u1:1", "u4:1", "u3:1", "u0-" }))
        << "newcomers after the known rows, by first post among themselves";

    home.day_order.reset();
    EXPECT_EQ(keys_of(home_day_items(home, feed)), (std::vector<std::string> { "u4:1", "u3:1", "u2:1", "u1:1", "u0-" }))
        << "without a shown order: by first post again";

    // The record carries its log and day and applies only when both match. This day has no log, so
    // the rows are the silent members and the new record is empty.
    home.chosen_day = "2024-02-29";
    EXPECT_EQ(keys_of(home_day_items(home, feed)), (std::vector<std::string> { "u1-", "u0-" }))
        << "another day: the order of the old day does not apply, and the record is replaced";
    EXPECT_EQ(home.day_order->day, "2024-02-29");
    EXPECT_TRUE(home.day_order->key_list().empty());
}

TEST(HomeDayItems, KeptRowsFollowEveryChangeOfWhatTheyComeFrom)
{
    FeedData feed = sample_feed();
    HomeState home;
    // The address is what matters here: getting the same one again shows that the kept rows were
    // reused.
    std::vector<HomeDayRow> const* const first = &home_day_items(home, feed);
    EXPECT_EQ(&home_day_items(home, feed), first) << "nothing changed: the same rows, not worked out again";
    EXPECT_EQ(keys_of(*first), (std::vector<std::string> { "u0:1", "u2:1", "u1:2", "u3-" }));

    struct Case {
        char const* what;
        std::function<void(FeedData&, HomeState&)> change;
        std::vector<std::string> keys;
        char const* ben;
    };
    // The cases run in order on one feed and one home, each on top of the changes before it. That
    // is why "Benjamin" stays in later rows, and why moving or removing a case changes what the
    // next ones expect.
    std::vector<Case> const cases = {
        { "a member renamed in a new groups list",
            [](FeedData& f, HomeState&) {
                // The list behind feed.groups is const, so a rename means publishing a new list.
                // Keys and order stay as they were, and only the name shows that the rows were
                // built again.
                auto groups = sample_groups();
                groups[0].members[1].name = "Benjamin";
                f.groups = std::make_shared<std::vector<FeedGroup> const>(std::move(groups));
            },
            { "u0:1", "u2:1", "u1:2", "u3-" }, "Benjamin" },
        { "the day's log replaced",
            [](FeedData& f, HomeState&) { put_day(f, "g1", "2024-03-01", { clip("c1", "u1", "Ben", kDay), clip("c2", "u3", "Dee", kDay + kHour) }); },
            { "u1:1", "u3:1", "u2-", "u0-" }, "Benjamin" },
        { "another own id", [](FeedData& f, HomeState&) { f.self_id = "u3"; }, { "u3:1", "u1:1", "u0-", "u2-" }, "Benjamin" },
        { "the recorded order dropped",
            [](FeedData& f, HomeState& h) {
                // First posts now run u3, u2, u1, while the recorded order has u1 before u2. With
                // u3 as the own row in front, the two orders differ just in the last two posters.
                put_day(f, "g1", "2024-03-01",
                    { clip("c1", "u1", "Ben", kDay + 2 * kHour), clip("c2", "u2", "Cam", kDay + kHour), clip("c3", "u3", "Dee", kDay) });
                // This call matters beyond its check: it keeps rows built with the old record. The
                // reset below then has to be noticed although the feed has not changed since.
                EXPECT_EQ(keys_of(home_day_items(h, f)), (std::vector<std::string> { "u3:1", "u1:1", "u2:1", "u0-" })) << "the order shown before";
                h.day_order.reset();
            },
            { "u3:1", "u2:1", "u1:1", "u0-" }, "Benjamin" },
        { "another log chosen",
            [](FeedData& f, HomeState& h) {
                // The own id goes back to u0. The name is "Ben" here because the rename touched
                // only the first group, and g2 has its own member entry.
                f.self_id = "u0";
                h.log_key = "g2";
            },
            { "u1-", "u0-" }, "Ben" },
        { "another day chosen",
            [](FeedData&, HomeState& h) {
                h.log_key = "g1";
                h.chosen_day = "2024-02-29";
            },
            { "u1-", "u2-", "u3-", "u0-" }, "Benjamin" },
    };
    for (Case const& c : cases) {
        c.change(feed, home);
        std::vector<HomeDayRow> const& rows = home_day_items(home, feed);
        EXPECT_EQ(keys_of(rows), c.keys) << c.what;
        auto const ben = std::ranges::find(rows, std::string("u1"), &HomeDayRow::key);
        // Stops before the iterator is dereferenced if u1 has no row.
        ASSERT_NE(ben, rows.end()) << c.what;
        EXPECT_EQ(ben->name, c.ben) << c.what;
        EXPECT_EQ(&home_day_items(home, feed), &rows) << c.what << ": kept again";
    }
}

TEST(HomeDayItems, EdgeLogs)
{
    FeedData feed;
    HomeState home;
    // A record for an unrelated log and day. Without a selected day the function returns no rows
    // and does not touch the record, whereas a real day would replace it.
    home.day_order = day_order_of("x", "y", { "z" });
    EXPECT_TRUE(home_day_items(home, feed).empty()) << "no day at all";
    EXPECT_EQ(home.day_order->log_key, "x") << "the order record stays";

    home.chosen_day = "2024-03-01";
    std::vector<HomeDayRow> const mine = home_day_items(home, feed);
    ASSERT_EQ(mine.size(), 1U) << "the own log without clips: one empty own row";
    EXPECT_EQ(mine[0].key, "");
    EXPECT_EQ(mine[0].name, "");

    feed = sample_feed();
    // The own log holds the player's row alone, with no row for members of any group.
    home.log_key = "me";
    std::vector<HomeDayRow> const own = home_day_items(home, feed);
    ASSERT_EQ(own.size(), 1U);
    EXPECT_EQ(own[0].key, "u0");
    EXPECT_EQ(own[0].name, "Aki");

    // The log is found by its key although no group has that id. Without a member list there are
    // no silent rows, not even an own one.
    home.log_key = "gone";
    put_day(feed, "gone", "2024-03-01", { clip("a", "u7", "Zed", kDay) });
    EXPECT_EQ(keys_of(home_day_items(home, feed)), (std::vector<std::string> { "u7:1" }))
        << "a group not in the list: posters only";
}

TEST(HomeToday, ChosenDayAgainstTheFeed)
{
    FeedData feed;
    HomeState home;
    // No chosen day means the view follows today, so this holds even before the feed knows the
    // date.
    EXPECT_TRUE(is_today_selected(home, feed));
    home.chosen_day = "2024-03-01";
    EXPECT_FALSE(is_today_selected(home, feed)) << "today unknown";
    feed.logs_day = "2024-03-01";
    EXPECT_TRUE(is_today_selected(home, feed));
    // The feed's day moving on is enough to turn the chosen day into a past one. HomeState itself
    // is not changed.
    feed.logs_day = "2024-03-02";
    EXPECT_FALSE(is_today_selected(home, feed));
}

}
}
