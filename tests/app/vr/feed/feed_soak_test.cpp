// SPDX-License-Identifier: MIT
// A VR session that browses a year of days and two years of months back and forth, as the
// panel does it: every step starts the reads, runs them against the fake service, and the
// panel takes a copy of the feed whenever its change counter moved. The feed must stay
// within its budget, hold a bounded amount of memory, and each copy must cost the same at
// the end of the session as at its start.
#include "app/vr/feed/feed_actions.h"
#include "app/vr/feed/panel_feed.h"

#include "feed_fixture.h"
#include "support/heap_use.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::FakeFeedService;
using velmarin::testing::FeedTest;
using velmarin::testing::heap_bytes_in_use;

namespace {

// What the feed of this session may hold at most: 60 day logs of three clips, 60 logs lists,
// 24 calendars and 24 month summaries with their keys and the bookkeeping of the budget.
constexpr std::size_t feed_bytes_bound = 1u << 20;
// What one copy of the feed may allocate: its few texts (the server base), never its lists.
constexpr std::ptrdiff_t copy_bytes_bound = 1024;

std::string day_before(std::string const& today, int days)
{
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    std::sscanf(today.c_str(), "%4d-%2u-%2u", &y, &m, &d);
    std::chrono::sys_days day = std::chrono::year_month_day { std::chrono::year(y), std::chrono::month(m), std::chrono::day(d) };
    std::chrono::year_month_day back(day - std::chrono::days(days));
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(back.year()), static_cast<unsigned>(back.month()),
        static_cast<unsigned>(back.day()));
    return text;
}

std::string month_before(int months)
{
    int index = 2026 * 12 + 4 - months; // May 2026 is month index 4.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d", index / 12, index % 12 + 1);
    return text;
}

class FeedSoak : public FeedTest {
protected:
    // The panel's side of a step: a new copy when the counter moved, and what that cost.
    void panel_tick()
    {
        std::uint64_t counter = vr::lock_feed_state(*feed)->data.change_counter;
        if (counter == copy.change_counter)
            return;
        // The least of three copies, so that another thread freeing meanwhile cannot hide a cost.
        std::ptrdiff_t cost = PTRDIFF_MAX;
        for (int i = 0; i < 3; ++i) {
            auto state = vr::lock_feed_state(*feed);
            auto before = static_cast<std::ptrdiff_t>(heap_bytes_in_use());
            FeedData next = state->data;
            cost = std::min(cost, static_cast<std::ptrdiff_t>(heap_bytes_in_use()) - before);
            if (i == 2)
                copy = std::move(next);
        }
        max_copy_cost = std::max(max_copy_cost, cost);
        ++copies;
    }

    void browse_day(std::string const& day)
    {
        prefetch_logs(*f, feed, day);
        prefetch_day(*f, feed, "g1", day);
        run();
        panel_tick();
        EXPECT_TRUE(copy.day_logs->contains({ "g1", day })) << day;
        EXPECT_TRUE(copy.logs_by_day->contains(day)) << day;
    }

    void browse_month(std::string const& month)
    {
        prefetch_calendar(*f, feed, "me", month);
        prefetch_month_summary(*f, feed, "me", month);
        run();
        panel_tick();
        EXPECT_TRUE(copy.calendars->contains({ "me", month })) << month;
        EXPECT_TRUE(copy.month_summaries->contains({ "me", month })) << month;
    }

    void expect_within_budget()
    {
        auto state = vr::lock_feed_state(*feed);
        EXPECT_LE(state->data.logs_by_day->size(), 60u);
        EXPECT_LE(state->data.day_logs->size(), 60u);
        EXPECT_LE(state->data.calendars->size(), 24u);
        EXPECT_LE(state->data.month_summaries->size(), 24u);
        EXPECT_EQ(state->orders.logs.size(), state->data.logs_by_day->size());
        EXPECT_EQ(state->orders.day_logs.size(), state->data.day_logs->size());
        EXPECT_EQ(state->orders.calendars.size(), state->data.calendars->size());
        EXPECT_EQ(state->orders.month_summaries.size(), state->data.month_summaries->size());
        EXPECT_TRUE(state->in_flight.empty());
    }

    FeedData copy;
    std::ptrdiff_t max_copy_cost { 0 };
    std::size_t copies { 0 };
};

TEST_F(FeedSoak, AYearOfDaysAndTwoYearsOfMonthsBackAndForth)
{
    prefetch_self(*f, feed);
    prefetch_groups(*f, feed);
    prefetch_unsent(*f, feed);
    prefetch_meta(*f, feed);
    prefetch_logs(*f, feed, std::nullopt);
    run();
    panel_tick();
    std::ptrdiff_t const first_cost = max_copy_cost;

    // A copy shares every part that a change did not touch.
    FeedData const before_day = copy;
    browse_day(world.today());
    EXPECT_FALSE(copy.day_logs.shares_with(before_day.day_logs));
    EXPECT_TRUE(copy.calendars.shares_with(before_day.calendars));
    EXPECT_EQ(copy.groups, before_day.groups);
    EXPECT_EQ(copy.unsent_rows, before_day.unsent_rows);

    for (int back = 1; back < 365; ++back) {
        browse_day(day_before(world.today(), back));
        if (back % 30 == 0) {
            // The player reacts now and then while browsing.
            request_reaction(*f, feed, FakeFeedService::clip_id("g1", day_before(world.today(), back), 0), true);
            request_seen(*f, feed, "g1", 1000);
            run();
            panel_tick();
        }
        if (back == 60)
            expect_within_budget();
    }
    for (int back = 364; back >= 0; --back)
        browse_day(day_before(world.today(), back));
    for (int back = 0; back < 24; ++back)
        browse_month(month_before(back));
    for (int back = 23; back >= 0; --back)
        browse_month(month_before(back));
    expect_within_budget();

    // The newest stored entries are the ones kept.
    EXPECT_TRUE(copy.day_logs->contains({ "g1", day_before(world.today(), 59) }));
    EXPECT_FALSE(copy.day_logs->contains({ "g1", day_before(world.today(), 60) }));

    EXPECT_LE(max_copy_cost, copy_bytes_bound);
    EXPECT_LE(max_copy_cost, std::max<std::ptrdiff_t>(first_cost, 0) + 64);

    // What the feed holds: the heap it frees when the panel and the feed let it go.
    auto held = static_cast<std::ptrdiff_t>(heap_bytes_in_use());
    copy = FeedData {};
    feed.reset();
    auto feed_bytes = held - static_cast<std::ptrdiff_t>(heap_bytes_in_use());
    std::printf("feed held %td bytes after %zu copies; the largest copy allocated %td bytes\n", feed_bytes, copies, max_copy_cost);
    EXPECT_LT(feed_bytes, static_cast<std::ptrdiff_t>(feed_bytes_bound));
}

}
