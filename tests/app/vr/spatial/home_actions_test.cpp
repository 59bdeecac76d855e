// SPDX-License-Identifier: MIT
#include "app/vr/spatial/home_actions.h"

#include "app/vr/common/hit_zones.h"
#include "home_samples.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmarin::vr {
namespace {

using namespace home_samples;
using A = PageAction;

// Presses page actions on a home state through home_apply_action and checks the requests each
// press returns and the state it leaves. Most presses sit in tables of PressCase, which run_cases
// plays: each case gets a new feed and home, setup adjusts them, and its steps run in order on
// that home, so a step starts where the one before ended. What a PressStep cannot hold, such as
// the log key, the scroll or a stage, is checked by single presses or small tables beside them.
// Requests are compared and not carried out, so a test sets the outcome of a send or question by
// hand.
HomePage ask_page(HomeAsk::Block block) { return HomePage { HomePage::Ask { HomeAsk { std::move(block) } } }; }
HomePage ask_page(HomeAsk::Leave leave) { return HomePage { HomePage::Ask { HomeAsk { std::move(leave) } } }; }
HomePage recap_page(std::string month, std::uint64_t at) { return HomePage { HomePage::Recap { std::move(month), at } }; }

/// One press and what must hold after it.
struct PressStep {
    A action;
    std::uint8_t payload { 0 };
    // Fields left out of a step are still compared, with their defaults: no requests, the default
    // page, no history, no chosen day. A step that should leave a history or day alone therefore
    // has to name it again.
    PanelRequests raised {};
    HomePage page {};
    std::vector<HomePage> history {};
    std::optional<std::string> chosen_day {};
};

struct PressCase {
    char const* what;
    // May be null, in which case the case starts from the sample feed and a default home.
    std::function<void(HomeState&, FeedData&)> setup;
    std::vector<PressStep> steps;
};

void run_cases(std::span<PressCase const> cases)
{
    for (PressCase const& c : cases) {
        FeedData feed = sample_feed();
        HomeState home;
        if (c.setup)
            c.setup(home, feed);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            PressStep const& step = c.steps[i];
            std::string const where = std::string(c.what) + ", step " + std::to_string(i + 1);
            PanelRequests const raised
                = home_apply_action(home, static_cast<std::uint8_t>(step.action), step.payload, feed, 5'000);
            // EXPECT and not ASSERT, so one wrong step does not hide the following cases; later
            // steps of the same case may then fail in its wake.
            EXPECT_EQ(raised, step.raised) << where;
            EXPECT_EQ(home_current_page(home), step.page) << where;
            EXPECT_EQ(home.history, step.history) << where;
            EXPECT_EQ(home.chosen_day, step.chosen_day) << where;
            EXPECT_LE(home.history.size(), kHomeHistoryLimit) << where;
        }
    }
}

TEST(HomeActions, DaysAcrossMonthsYearsAndToday)
{
    // Today is the feed's logs_day, 2024-03-01 here, and no chosen day stands for today. So back
    // from no choice gives 2024-02-29, and forward from there clears the choice and does not store
    // today's date. The 31st of April is read as one day after the 30th: back gives 04-30, forward
    // 05-02.
    PressCase const cases[] = {
        { "leap day before the 1st of March", nullptr, { { A::DayPrev, 0, {}, kHome, {}, "2024-02-29" } } },
        { "a day beyond its month counts on from the month's end",
            [](HomeState& h, FeedData&) { h.chosen_day = "2023-04-31"; },
            { { A::DayPrev, 0, {}, kHome, {}, "2023-04-30" } } },
        { "the 31st of April forward", [](HomeState& h, FeedData&) { h.chosen_day = "2023-04-31"; },
            { { A::DayNext, 0, {}, kHome, {}, "2023-05-02" } } },
        { "a common year's February", [](HomeState& h, FeedData&) { h.chosen_day = "2023-03-01"; },
            { { A::DayPrev, 0, {}, kHome, {}, "2023-02-28" }, { A::DayNext, 0, {}, kHome, {}, "2023-03-01" } } },
        { "across the year's end", [](HomeState& h, FeedData&) { h.chosen_day = "2023-12-31"; },
            { { A::DayNext, 0, {}, kHome, {}, "2024-01-01" }, { A::DayPrev, 0, {}, kHome, {}, "2023-12-31" },
                { A::DayPrev, 0, {}, kHome, {}, "2023-12-30" } } },
        { "landing on today clears the chosen day", [](HomeState& h, FeedData&) { h.chosen_day = "2024-02-29"; },
            { { A::DayNext, 0, {}, kHome, {}, std::nullopt } } },
        { "no step past today", nullptr, { { A::DayNext, 0, {}, kHome, {}, std::nullopt } } },
        { "the cached list of logs names the neighbours",
            [](HomeState& h, FeedData& f) {
                // The list cached for the shown day names the days before and after it that a step
                // goes to, so forward from 02-10 jumps to 02-20 and not to 02-11.
                h.chosen_day = "2024-02-10";
                put_logs(f, logs_of("2024-02-10", "2024-01-31", "2024-02-20"));
            },
            { { A::DayNext, 0, {}, kHome, {}, "2024-02-20" } } },
        { "the cached previous day", [](HomeState& h, FeedData& f) {
             h.chosen_day = "2024-02-10";
             put_logs(f, logs_of("2024-02-10", "2024-01-31", std::nullopt));
         },
            { { A::DayPrev, 0, {}, kHome, {}, "2024-01-31" } } },
        { "a named next day after today is refused", [](HomeState& h, FeedData& f) {
             // The named day lies one past today. The step is dropped whole: it does not fall back
             // to 02-11, the plain next day.
             h.chosen_day = "2024-02-10";
             put_logs(f, logs_of("2024-02-10", std::nullopt, "2024-03-02"));
         },
            { { A::DayNext, 0, {}, kHome, {}, "2024-02-10" } } },
        { "a day change empties the history", [](HomeState& h, FeedData&) {
             // A day step leaves the calendar for Home and drops what was behind it, so a later
             // Back cannot return to a page of the former day.
             h.history = { kMenu };
             h.page = calendar_page("2024-02");
             h.chosen_day = "2024-02-03";
         },
            { { A::DayNext, 0, {}, kHome, {}, "2024-02-04" } } },
        { "an unreadable day stays", [](HomeState& h, FeedData&) { h.chosen_day = "2024-13-01"; }, { { A::DayPrev, 0, {}, kHome, {}, "2024-13-01" }, { A::DayNext, 0, {}, kHome, {}, "2024-13-01" } } },
        { "no day known at all", [](HomeState&, FeedData& f) { f.logs_day.reset(); }, { { A::DayPrev, 0, {}, kHome, {}, std::nullopt } } },
        { "no upper limit without today", [](HomeState& h, FeedData& f) {
             // Without logs_day there is no today to stop at or to clear the choice on, so the
             // plain next day is taken.
             f.logs_day.reset();
             h.chosen_day = "2030-01-01";
         },
            { { A::DayNext, 0, {}, kHome, {}, "2030-01-02" } } },
    };
    run_cases(cases);
}

TEST(HomeActions, CalendarMonthsDaysAndRecap)
{
    // Month steps swap the calendar page in place: the history keeps its one entry and the chosen
    // day stays. Back from 2024-01 gives 2023-12. The payload of CalDay is the day of the month,
    // so 0 and 30 are refused in February 2024 while 29 is taken.
    PressCase const cases[] = {
        { "open the calendar of the shown month", [](HomeState& h, FeedData&) { h.chosen_day = "2024-02-10"; },
            { { A::OpenCalendar, 0, {}, calendar_page("2024-02"), { kHome }, "2024-02-10" },
                { A::MonthPrev, 0, {}, calendar_page("2024-01"), { kHome }, "2024-02-10" },
                { A::MonthPrev, 0, {}, calendar_page("2023-12"), { kHome }, "2024-02-10" },
                { A::MonthNext, 0, {}, calendar_page("2024-01"), { kHome }, "2024-02-10" } } },
        { "no month after this month", [](HomeState& h, FeedData&) { h.page = calendar_page("2024-03"); },
            { { A::MonthNext, 0, {}, calendar_page("2024-03") } } },
        { "an unreadable month stays", [](HomeState& h, FeedData&) { h.page = calendar_page("2024-3"); },
            { { A::MonthPrev, 0, {}, calendar_page("2024-3") } } },
        { "days of the month", [](HomeState& h, FeedData&) { h.page = calendar_page("2024-02"); },
            { { A::CalDay, 0, {}, calendar_page("2024-02") }, { A::CalDay, 30, {}, calendar_page("2024-02") },
                { A::CalDay, 29, {}, kHome, {}, "2024-02-29" } } },
        { "no future day; today clears the choice", [](HomeState& h, FeedData&) {
             // Today is the 1st of this month, so payload 2 is a future day and changes nothing,
             // while payload 1 is today and clears the choice.
             h.page = calendar_page("2024-03");
             h.chosen_day = "2024-02-01";
         },
            { { A::CalDay, 2, {}, calendar_page("2024-03"), {}, "2024-02-01" }, { A::CalDay, 1, {}, kHome, {}, std::nullopt } } },
        { "the recap steps stay inside its clips", [](HomeState& h, FeedData& f) {
             h.page = calendar_page("2024-02");
             // Three clips give the positions 0 to 2; steps stop at both ends and replay goes back
             // to 0. These steps add no history, so a single Back returns to the calendar from any
             // position.
             put_recap(f, "g1", "2024-02", 3);
         },
            { { A::OpenRecap, 0, {}, recap_page("2024-02", 0), { calendar_page("2024-02") } }, { A::RecapPrev, 0, {}, recap_page("2024-02", 0), { calendar_page("2024-02") } }, { A::RecapNext, 0, {}, recap_page("2024-02", 1), { calendar_page("2024-02") } }, { A::RecapNext, 0, {}, recap_page("2024-02", 2), { calendar_page("2024-02") } }, { A::RecapNext, 0, {}, recap_page("2024-02", 2), { calendar_page("2024-02") } }, { A::RecapReplay, 0, {}, recap_page("2024-02", 0), { calendar_page("2024-02") } }, { A::Back, 0, {}, calendar_page("2024-02") } } },
        { "a recap that is not loaded stays at its start", [](HomeState& h, FeedData&) { h.page = recap_page("2024-01", 0); }, { { A::RecapNext, 0, {}, recap_page("2024-01", 0) } } },
        { "calendar steps need the calendar", nullptr, { { A::MonthPrev }, { A::CalDay, 1 }, { A::OpenRecap }, { A::RecapNext } } },
    };
    run_cases(cases);

    // The tables press at 5,000 and do not compare the start time, so it is checked here with
    // presses at 0 and 777.
    HomeState home;
    home.page = calendar_page("2024-02");
    FeedData const feed = sample_feed();
    home_apply_action(home, static_cast<std::uint8_t>(A::OpenRecap), 0, feed, 0);
    EXPECT_EQ(home.recap_started_ms, 1U) << "a start time of 0 is stored as 1";
    home_apply_action(home, static_cast<std::uint8_t>(A::RecapReplay), 0, feed, 777);
    EXPECT_EQ(home.recap_started_ms, 777U);
}

TEST(HomeActions, LogsTilesClipsAndBack)
{
    HomePage const ben_first = clip_page("u1", "c1");
    // The clips run in the order of the rows: c3 of u0, c2 of u2, then c1 and c4 of u1. Steps
    // cross from one member to the next and stop at both ends. Opening a tile from Home adds no
    // history, and Back with an empty history goes to Home.
    PressCase const cases[] = {
        { "the own log without any groups", [](HomeState&, FeedData& f) { f.groups.reset(); },
            { { A::Log, 0 }, { A::Log, 1 } } },
        { "the group log by index", [](HomeState& h, FeedData&) { h.history = { kMenu }; h.page = kMenu; },
            { { A::Log, 2 }, { A::Log, 3 } } },
        { "tiles open clips and step across rows", nullptr,
            { { A::Tile, 2, {}, ben_first }, { A::ClipNext, 0, {}, clip_page("u1", "c4") },
                { A::ClipNext, 0, {}, clip_page("u1", "c4") }, { A::ClipPrev, 0, {}, ben_first },
                { A::ClipPrev, 0, {}, clip_page("u2", "c2") }, { A::ClipPrev, 0, {}, clip_page("u0", "c3") },
                { A::ClipPrev, 0, {}, clip_page("u0", "c3") }, { A::Back, 0, {}, kHome } } },
        { "a silent member's tile and a tile past the rows", nullptr, { { A::Tile, 3 }, { A::Tile, 4 }, { A::Tile, 255 } } },
        { "clip steps after the clip vanished", [](HomeState& h, FeedData&) { h.page = clip_page("u1", "gone"); },
            { { A::ClipNext, 0, {}, clip_page("u1", "gone") }, { A::ClipPrev, 0, {}, clip_page("u1", "gone") } } },
        { "back through the history", [](HomeState& h, FeedData&) {
             // Back takes the last entry each time: the calendar, then the menu, and Home once
             // nothing is left.
             h.history = { kMenu, calendar_page("2024-02") };
             h.page = recap_page("2024-02", 1);
         },
            { { A::Back, 0, {}, calendar_page("2024-02"), { kMenu } }, { A::Back, 0, {}, kMenu }, { A::Back, 0, {}, kHome } } },
        { "back from the review keeps the history", [](HomeState& h, FeedData&) {
             // The review opens without adding to the history and closes by Back or by its own
             // button. Either way the calendar shows again with the history as it was.
             h.history = { kMenu };
             h.page = calendar_page("2024-02");
         },
            { { A::OpenConfirm, 0, {}, kReview, { kMenu } }, { A::Back, 0, {}, calendar_page("2024-02"), { kMenu } }, { A::OpenConfirm, 0, {}, kReview, { kMenu } }, { A::OpenConfirm, 0, {}, calendar_page("2024-02"), { kMenu } } } },
        { "the menu toggles and empties the history", [](HomeState& h, FeedData&) {
             // The first press drops the calendar and the history, so the second one lands on Home
             // and not back on the calendar.
             h.history = { kHome };
             h.page = calendar_page("2024-02");
         },
            { { A::Menu, 0, {}, kMenu }, { A::Menu, 0, {}, kHome } } },
        { "codes past the page actions do nothing", nullptr, { { static_cast<A>(35) }, { static_cast<A>(255) } } },
    };
    run_cases(cases);

    FeedData feed = sample_feed();
    HomeState home;
    // Changing the log drops the keys that start with day: so the new log's day can be asked for
    // at once. The list of logs is not tied to one log and keeps its key.
    home.fetch_keys = { { "day:g1:2024-03-01", 1 }, { "logs:2024-03-01", 2 }, { "unsent", 0 } };
    // The order belongs to the members of g1, so it must go when the log changes.
    home.day_order = day_order_of("g1", "2024-03-01", { "u0" });
    home.content_scroll = 90;
    home_apply_action(home, static_cast<std::uint8_t>(A::Log), 2, feed, 0);
    EXPECT_EQ(home.log_key, "g2");
    EXPECT_FALSE(home.day_order);
    EXPECT_EQ(home.content_scroll, 0);
    EXPECT_EQ(home.fetch_keys.size(), 2U) << "only the day loads are forgotten";
    EXPECT_FALSE(home.fetch_keys.contains("day:g1:2024-03-01"));
    home_apply_action(home, static_cast<std::uint8_t>(A::Log), 0, feed, 0);
    EXPECT_EQ(home.log_key, "me");
    // Index 0 is the own log and 1 and 2 are the two groups, so 3 names nothing and the shown log
    // stays.
    EXPECT_TRUE(home_apply_action(home, static_cast<std::uint8_t>(A::Log), 3, feed, 0).empty());
    EXPECT_EQ(home.log_key, "me") << "past the list";

    // After a day change the cached list of that day numbers the logs.
    home.chosen_day = "2024-02-10";
    // Index 1 now means g9, the first row of that day's list, where the feed's groups would give
    // g1.
    put_logs(feed, logs_of("2024-02-10", std::nullopt, std::nullopt, { log_row("g9"), log_row("g2") }));
    home_apply_action(home, static_cast<std::uint8_t>(A::Log), 1, feed, 0);
    EXPECT_EQ(home.log_key, "g9");
}

TEST(HomeActions, HeartReportAndFresh)
{
    FeedData feed = sample_feed();
    // Stored under another group and day than the home shows, so the heart has to be looked up
    // across the cached days.
    put_day(feed, "g2", "2024-02-01", { [] {
        ClipRow hearted = clip("h1", "u1", "Ben", kDay - 30 * 24 * kHour);
        // Reaction 0 is the heart itself, not the lack of one: pressing on this clip takes it
        // back, while a clip without a reaction gets it.
        hearted.my_reaction = 0;
        return hearted;
    }() });
    struct HeartCase {
        HomePage page;
        PanelRequests raised;
        char const* what;
    };
    HeartCase const hearts[] = {
        { clip_page("u1", "c1"), { request::React { true, "c1" } }, "no reaction yet: give the heart" },
        { clip_page("u1", "h1"), { request::React { false, "h1" } }, "a heart already: take it back (any cached day)" },
        { clip_page("u0", "c3"), {}, "the own clip" },
        { clip_page("u1", "gone"), {}, "a clip no longer cached" },
        { kHome, {}, "not on a clip" },
    };
    for (auto const& c : hearts) {
        HomeState home;
        home.page = c.page;
        EXPECT_EQ(home_apply_action(home, static_cast<std::uint8_t>(A::Heart), 0, feed, 0), c.raised) << c.what;
    }
    {
        ClipRow other = clip("o1", "u2", "Cam", kDay);
        // Any reaction other than the heart counts as no heart, so the press sends true and does
        // not take back the 3.
        other.my_reaction = 3;
        put_day(feed, "g2", "2024-02-02", { other });
        HomeState home;
        home.page = clip_page("u2", "o1");
        EXPECT_EQ(home_apply_action(home, static_cast<std::uint8_t>(A::Heart), 0, feed, 0),
            (PanelRequests { request::React { true, "o1" } }))
            << "another reaction: the heart goes on";
    }

    // A reason opens a question, and the report goes out on its yes. Reasons end at 5, which is
    // sent as "other", so 6 is ignored. The question stays on screen after the yes, with the clip
    // and the report page still behind it.
    PressCase const cases[] = {
        { "report someone's clip with a reason", [](HomeState& h, FeedData&) { h.page = clip_page("u1", "c1"); },
            { { A::Report, 0, {}, HomePage { HomePage::Report { "c1" } }, { clip_page("u1", "c1") } },
                { A::ReportReason, 6, {}, HomePage { HomePage::Report { "c1" } }, { clip_page("u1", "c1") } },
                { A::ReportReason, 5, {},
                    HomePage { HomePage::Ask { HomeAsk { HomeAsk::ReportReason { 5, "c1" } } } },
                    { clip_page("u1", "c1"), HomePage { HomePage::Report { "c1" } } } },
                { A::AskYes, 0, { request::ReportClip { "other", "c1" } },
                    HomePage { HomePage::Ask { HomeAsk { HomeAsk::ReportReason { 5, "c1" } } } },
                    { clip_page("u1", "c1"), HomePage { HomePage::Report { "c1" } } } } } },
        { "no report of the own clip", [](HomeState& h, FeedData&) { h.page = clip_page("u0", "c3"); },
            { { A::Report, 0, {}, clip_page("u0", "c3") } } },
        { "fresh opens the first log with news", [](HomeState& h, FeedData& f) {
             h.chosen_day = "2024-02-01";
             h.history = { kMenu };
             // g1 has no news and g2 has two, so g2 is opened. The chosen day and the history go
             // with it, since the news is of today.
             put_logs(f, logs_of("2024-03-01", std::nullopt, std::nullopt, { log_row("g1"), log_row("g2", 2) }));
         },
            { { A::Fresh, 0, {}, kHome, {}, std::nullopt } } },
        { "fresh without news does nothing", [](HomeState& h, FeedData& f) {
             h.chosen_day = "2024-02-01";
             put_logs(f, logs_of("2024-03-01", std::nullopt, std::nullopt, { log_row("g1") }));
         },
            { { A::Fresh, 0, {}, kHome, {}, "2024-02-01" } } },
    };
    run_cases(cases);

    // A PressStep does not hold the log key, so the log that Fresh picks is checked here.
    HomeState home;
    home.chosen_day = "2024-02-01";
    put_logs(feed, logs_of("2024-03-01", std::nullopt, std::nullopt, { log_row("g1"), log_row("g2", 2) }));
    home_apply_action(home, static_cast<std::uint8_t>(A::Fresh), 0, feed, 0);
    EXPECT_EQ(home.log_key, "g2");
}

TEST(HomeActions, GroupQuestionsAndTheirStages)
{
    HomePage const crew = group_page("g1");
    // The question carries the name as well as the id.
    HomePage const block_ben = ask_page(HomeAsk::Block { "u1", "Ben" });
    HomePage const leave_crew = ask_page(HomeAsk::Leave { "g1", "Crew" });
    PanelRequests const block { request::BlockUser { "u1" } };
    // Block takes an index into the members: 1 is Ben, while 0 and 9 raise no question. The first
    // yes sends the block. Until its outcome is noted, a second yes sends nothing and no does not
    // leave, so one question cannot send twice or vanish halfway.
    PressCase const cases[] = {
        { "open the group of the shown log", nullptr,
            { { A::OpenGroup, 0, { request::LoadMeta {} }, crew, { kHome } },
                { A::Block, 0, {}, crew, { kHome } },
                { A::Block, 9, {}, crew, { kHome } },
                { A::Block, 1, {}, block_ben, { kHome, crew } },
                { A::AskYes, 0, block, block_ben, { kHome, crew } },
                { A::AskYes, 0, {}, block_ben, { kHome, crew } },
                { A::AskNo, 0, {}, block_ben, { kHome, crew } } } },
        { "no group page for the own log", [](HomeState& h, FeedData&) { h.log_key = "me"; }, { { A::OpenGroup } } },
        { "a blocked member cannot be blocked again", [](HomeState& h, FeedData& f) {
             h.page = group_page("g1");
             // Index 2 is u2, who is already in the blocked set, so no question opens.
             f.blocked.set({ "u2" });
         },
            { { A::Block, 2, {}, crew } } },
        { "leave a group no longer listed asks with an empty name", [](HomeState& h, FeedData&) { h.page = group_page("gone"); }, { { A::Leave, 0, {}, ask_page(HomeAsk::Leave { "gone", "" }), { group_page("gone") } } } },
        { "declining goes back", [](HomeState& h, FeedData&) {
             h.history = { kHome };
             h.page = group_page("g1");
         },
            { { A::Leave, 0, {}, leave_crew, { kHome, crew } }, { A::AskNo, 0, {}, crew, { kHome } } } },
        { "questions need their pages", nullptr, { { A::Block, 0 }, { A::Leave }, { A::AskYes }, { A::AskNo }, { A::ReportReason, 1 } } },
    };
    run_cases(cases);

    // The outcomes the screen model notes move the stage; the answers to them by stage.
    struct StageCase {
        HomePage question;
        std::uint8_t stage;
        A action;
        PanelRequests raised;
        HomePage page;
        std::size_t history;
        char const* what;
    };
    // Stage 0 is unanswered and 4 a failure, and in both a yes sends. At 2 the request is done,
    // and 3 is an end too: already left, for a group. No then goes back to the group after a
    // block, but Home after a leave, as the group's page has lost its group, and after a report.
    StageCase const stages[] = {
        { block_ben, 4, A::AskYes, block, block_ben, 2, "a failed block is tried again" },
        { block_ben, 2, A::AskYes, {}, block_ben, 2, "a done block is not sent again" },
        { block_ben, 2, A::AskNo, {}, crew, 1, "after a block: back to the group" },
        { block_ben, 4, A::AskNo, {}, crew, 1, "after a failure: back where the question came from" },
        { leave_crew, 2, A::AskNo, {}, kHome, 0, "after leaving: Home" },
        { leave_crew, 3, A::AskNo, {}, kHome, 0, "after leaving (already left): Home" },
        { ask_page(HomeAsk::Leave { "g1", "Crew" }), 0, A::AskYes, { request::LeaveGroup { "g1" } }, leave_crew, 2, "leave" },
        { HomePage { HomePage::Ask { HomeAsk { HomeAsk::ReportReason { 1, "c1" } } } }, 3, A::AskNo, {}, kHome, 0,
            "after a report: Home" },
    };
    for (auto const& c : stages) {
        FeedData const feed = sample_feed();
        HomeState home;
        home.log_key = "g1";
        home.chosen_day = "2024-02-01";
        home.day_order = DayOrder {};
        // Two entries, so the size tells the ways out apart: 2 when the question stays, 1 when it
        // goes back to the group, 0 when it goes Home.
        home.history = { kHome, crew };
        home.page = c.question;
        home.ask_stage = c.stage;
        EXPECT_EQ(home_apply_action(home, static_cast<std::uint8_t>(c.action), 0, feed, 0), c.raised) << c.what;
        EXPECT_EQ(home_current_page(home), c.page) << c.what;
        EXPECT_EQ(home.history.size(), c.history) << c.what;
        // The stage belongs to the question that was open; left at 2 or 4 it would make the next
        // question start out as answered.
        if (c.action == A::AskNo) {
            EXPECT_EQ(home.ask_stage, 0) << c.what;
        }
        // Both presses of no on the leave question come after the group was left, and then the log
        // key, the chosen day and the order that pointed at it must be gone. A yes has not left
        // yet, so it keeps all three.
        bool const left = c.question == leave_crew && c.action == A::AskNo;
        EXPECT_EQ(home.log_key.has_value(), !left) << c.what;
        EXPECT_EQ(home.chosen_day.has_value(), !left) << c.what;
        EXPECT_EQ(home.day_order.has_value(), !left) << c.what;
    }
}

TEST(HomeActions, SendSheet)
{
    // Sets the sheet up as if opened from the menu for clip s1, without the press, so no Refresh
    // is raised. The page under it is kept in return_page and not in the history.
    auto const open = [](HomeState& h, FeedData&) {
        h.page = kMenu;
        h.sheet = SendSheet {};
        h.sheet->clip_id = "s1";
        h.sheet->return_page = kMenu;
        h.page = kSheet;
    };
    // An empty list of groups in SendClip means the player alone. Groups chosen as 1 then 0 are
    // sent in the list's order, g1 and g2, and index 2 is past the list. While the send runs,
    // neither Send nor Later does anything.
    PressCase const cases[] = {
        { "open and close by the same button", [](HomeState& h, FeedData&) { h.page = kMenu; },
            { { A::OpenSheet, 0, { request::Refresh {} }, kSheet }, { A::OpenSheet, 0, {}, kMenu } } },
        { "send to the player alone", open,
            { { A::SheetSelf, 0, {}, kSheet }, { A::Send, 0, { request::SendClip { { "s1" }, {} } }, kSheet },
                { A::Send, 0, {}, kSheet }, { A::Later, 0, {}, kSheet } } },
        { "send to chosen groups in the list's order", open,
            { { A::SheetGroup, 1, {}, kSheet }, { A::SheetGroup, 0, {}, kSheet }, { A::SheetGroup, 2, {}, kSheet },
                { A::Send, 0, { request::SendClip { { "s1" }, { "g1", "g2" } } }, kSheet } } },
        { "nothing chosen sends nothing", open, { { A::Send, 0, {}, kSheet } } },
        { "chosen groups that are no longer known send nothing",
            [&](HomeState& h, FeedData& f) {
                open(h, f);
                h.sheet->groups = { "g1" };
                // The choice of g1 cannot be checked against a list that is gone. Sending the
                // empty remainder would turn a send to a group into one to the player alone.
                f.groups.reset();
            },
            { { A::Send, 0, {}, kSheet } } },
        { "chosen groups all left meanwhile send nothing",
            [&](HomeState& h, FeedData& f) {
                open(h, f);
                // g7 is not in the list and drops out, leaving no groups. That must not be taken
                // for the choice of the player alone.
                h.sheet->groups = { "g7" };
            },
            { { A::Send, 0, {}, kSheet } } },
        { "no clip yet sends nothing",
            [&](HomeState& h, FeedData& f) {
                open(h, f);
                h.sheet->clip_id.reset();
                // A valid choice, so the missing clip alone holds the send back.
                h.sheet->self_chosen = true;
            },
            { { A::Send, 0, {}, kSheet } } },
        { "later returns to the page before", open, { { A::Later, 0, {}, kMenu }, { A::Later, 0, {}, kMenu } } },
        { "later hides a panel opened for the sheet",
            [&](HomeState& h, FeedData& f) {
                open(h, f);
                // Later still sets the return page before the panel hides, so the sheet is not
                // what shows when the panel comes back.
                h.sheet->hide_after = true;
            },
            { { A::Later, 0, { request::HidePanel {} }, kMenu } } },
        { "sheet choices without a sheet", nullptr, { { A::SheetGroup, 0 }, { A::SheetSelf }, { A::Send }, { A::Later } } },
    };
    run_cases(cases);

    FeedData feed = sample_feed();
    HomeState home;
    open(home, feed);
    auto const press = [&](A action, std::uint8_t payload = 0) {
        return home_apply_action(home, static_cast<std::uint8_t>(action), payload, feed, 0);
    };
    press(A::SheetGroup, 0);
    press(A::SheetSelf);
    EXPECT_TRUE(home.sheet->self_chosen);
    EXPECT_TRUE(home.sheet->groups.empty()) << "the player alone clears the groups";
    press(A::SheetGroup, 1);
    EXPECT_FALSE(home.sheet->self_chosen) << "a group clears the player alone";
    // 3 is a failed send here, set by hand. It allows a new choice, which puts the stage back to
    // 0, and it allows Send directly, which moves it to 1.
    home.sheet->stage = 3;
    press(A::SheetGroup, 0);
    EXPECT_EQ(home.sheet->stage, 0) << "a choice after a failure starts over";
    home.sheet->stage = 3;
    // g2 was chosen first and g1 after it, yet they go out as g1, g2.
    EXPECT_EQ(press(A::Send), (PanelRequests { request::SendClip { { "s1" }, { "g1", "g2" } } })) << "another try";
    EXPECT_EQ(home.sheet->stage, 1);
    EXPECT_TRUE(press(A::Later).empty()) << "no leaving while sending";
    EXPECT_TRUE(home.sheet);
}

TEST(HomeActions, SettingsRequests)
{
    struct SettingCase {
        A action;
        std::uint8_t payload;
        PanelRequests raised;
    };
    // The payload is the place of the choice, not its value: interval 0 stands for 15, 2 for 60
    // and 3 for 0. Both intervals and languages have four choices, so 4 and above raise nothing.
    // The two toggles share one request and differ in its number.
    SettingCase const cases[] = {
        { A::Interval, 0, { request::SetInterval { 15 } } },
        { A::Interval, 2, { request::SetInterval { 60 } } },
        { A::Interval, 3, { request::SetInterval { 0 } } },
        { A::Interval, 4, {} },
        { A::ToggleHourly, 0, { request::ToggleNotify { 0 } } },
        { A::ToggleNowNotify, 0, { request::ToggleNotify { 1 } } },
        { A::Lang, 0, { request::SetLang { Lang::Ja } } },
        { A::Lang, 3, { request::SetLang { Lang::ZhHant } } },
        { A::Lang, 4, {} },
        { A::Lang, 255, {} },
    };
    for (auto const& c : cases) {
        FeedData const feed = sample_feed();
        HomeState home;
        home.page = kMenu;
        EXPECT_EQ(home_apply_action(home, static_cast<std::uint8_t>(c.action), c.payload, feed, 0), c.raised)
            << static_cast<int>(c.action) << "/" << static_cast<int>(c.payload);
        // A setting is changed in place: the menu stays open whether the payload was taken or
        // refused.
        EXPECT_EQ(home_current_page(home), kMenu);
    }
}

}
}
