// SPDX-License-Identifier: MIT
#include "app/vr/feed/panel_feed.h"

#include "app/engine/engine_api.h"
#include "app/vr/feed/phone_feed.h"
#include "feed_fixture.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::eventually;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeFeedService;
using velmarin::testing::FakeRequest;
using velmarin::testing::FakeService;
using velmarin::testing::FeedTest;

namespace {

using Lines = std::vector<std::string>;

// A prefetch call claims a key and queues a task. While that key is in in_flight, another call for
// it is dropped, and the key is released when the read ends. The test looks at in_flight both
// before and after run() to pin down each side of that.
TEST_F(FeedTest, OneTaskPerKeyAndANewReadOnceTheKeyIsFree)
{
    prefetch_groups(*f, feed);
    prefetch_groups(*f, feed);
    EXPECT_EQ(in_flight(), std::set<std::string> { "groups" });
    run();
    // Two calls went in and one request came out, so the second was dropped rather than queued
    // behind the first. take_requests() also empties the record, which is why the same single line
    // is expected again after the next read.
    EXPECT_EQ(take_requests(), Lines { "GET /api/groups" });
    EXPECT_TRUE(in_flight().empty());
    prefetch_groups(*f, feed);
    run();
    EXPECT_EQ(take_requests(), Lines { "GET /api/groups" });
    EXPECT_FALSE(data().groups_failed);
    // One step for each of the two reads that ran. The dropped call adds nothing, otherwise this
    // would be 3.
    EXPECT_EQ(data().change_counter, 2u);

    // Today's list and a named day have keys of their own, even when the day is today.
    prefetch_logs(*f, feed, std::nullopt);
    // The key is built from the argument, not from the day it resolves to, so asking for no day
    // and asking for world.today() are two reads in flight at once.
    prefetch_logs(*f, feed, world.today());
    EXPECT_EQ(in_flight(), (std::set<std::string> { "logs:today", "logs:" + world.today() }));
    run();
    EXPECT_TRUE(in_flight().empty());
}

// Runs one successful read of each kind on a shared feed, then checks the stored data field by
// field. Eight prefetch calls give nine requests, because prefetch_meta reads the groups and the
// block list.
TEST_F(FeedTest, EachReadStoresWhatThePicturesShow)
{
    prefetch_self(*f, feed);
    prefetch_groups(*f, feed);
    prefetch_unsent(*f, feed);
    prefetch_meta(*f, feed);
    prefetch_logs(*f, feed, std::nullopt);
    prefetch_day(*f, feed, "g1", "2026-05-19");
    prefetch_calendar(*f, feed, "me", "2026-04");
    prefetch_month_summary(*f, feed, "g1", "2026-04");
    run();
    // The order matters here: tasks run in the order they were queued, so this list follows the
    // calls above. The second "GET /api/groups" belongs to prefetch_meta. In the calendar and
    // recap queries the month comes before the scope, although the calls pass the scope first.
    EXPECT_EQ(take_requests(),
        (Lines { "GET /api/me", "GET /api/groups", "GET /api/clips/unsent", "GET /api/groups", "GET /api/blocks", "GET /api/logs",
            "GET /api/day?group=g1&day=2026-05-19", "GET /api/calendar?month=2026-04&scope=me",
            "GET /api/recap?month=2026-04&scope=g1" }));
    // Successful reads write no log line, so any line here means that a read failed.
    EXPECT_TRUE(take_vr_lines().empty());
    // A copy taken once, so the references into it below stay valid to the end of the test.
    FeedData d = data();
    EXPECT_EQ(d.self_id, "u-self");
    ASSERT_TRUE(d.groups);
    ASSERT_EQ(d.groups->size(), 2u);
    EXPECT_EQ(d.groups->at(1).name, "Beta");
    EXPECT_EQ(d.groups->at(0).members.at(1), (FeedMember { "u1", "Member 1" }));
    ASSERT_TRUE(d.unsent_rows);
    EXPECT_EQ(d.unsent_rows->size(), 1u);
    EXPECT_EQ(*d.unsent_targets, std::vector<std::string> { "g1" });
    // One successful read has brought the version to 1. The failure test expects it to stay at 1
    // when a later unsent read is refused.
    EXPECT_EQ(d.unsent_version, 1u);
    EXPECT_EQ(d.server_base, service.base_url());
    EXPECT_EQ(d.group_meta->at("g1").invite_code, "INV-g1");
    EXPECT_TRUE(d.group_meta->at("g1").is_owner);
    EXPECT_FALSE(d.group_meta->at("g2").is_owner);
    EXPECT_EQ(d.logs_day, "2026-05-20");
    EXPECT_EQ(d.logs_by_day->at("2026-05-20")->logs.size(), 2u);
    auto const& day = *d.day_logs->at({ "g1", "2026-05-19" });
    ASSERT_EQ(day.rows.size(), 3u);
    EXPECT_EQ(day.rows[0].id, FakeFeedService::clip_id("g1", "2026-05-19", 0));
    EXPECT_EQ(day.rows[0].reaction_counts, (std::array<std::uint32_t, 6> { 2, 0, 0, 0, 0, 1 }));
    EXPECT_TRUE(day.now_at.has_value());
    // April has 30 days, and the calendar holds an entry for each of them.
    EXPECT_EQ(d.calendars->at({ "me", "2026-04" })->days.size(), 30u);
    auto const& summary = *d.month_summaries->at({ "g1", "2026-04" });
    // Unlike the calendar, the summary does not cover the whole month: it has five entries, each a
    // pair of the day and its value.
    ASSERT_EQ(summary.size(), 5u);
    EXPECT_EQ(summary[0].first, "2026-04-01");
    EXPECT_EQ(summary[0].second.slot, "now");
    EXPECT_EQ(summary[1].second.slot, "");
    EXPECT_EQ(summary[1].second.my_reaction, 255);
    // Self, groups, unsent, groups meta, blocks, logs, day, calendar, summary.
    EXPECT_EQ(d.change_counter, 9u);
    EXPECT_TRUE(in_flight().empty());
}

// A read that fails keeps what was read before and leaves the mark of its kind.
struct FailingRead {
    std::string name;
    std::string method;
    std::string path;
    // One signature for all kinds. Reads that also need a day, scope or month are wrapped in a
    // lambda that fixes those arguments.
    std::function<void(Engine&, FeedHandle const&)> start;
    // Just the beginning of the expected line, since the text of the error follows it.
    std::string line;
    // How much the failure raises the change counter.
    std::uint64_t counter_step;
    // Checks the kept cache together with the mark. Self and unsent have no failure mark among
    // these checks, so for them it looks at the cached value alone.
    std::function<bool(FeedData const&)> marked;
};

// Each case goes through three reads with the same start function: a good one that fills the
// cache, a refused one that must leave it in place, and a good one again that must clear the mark.
TEST_F(FeedTest, AFailedReadLogsKeepsTheCacheAndMarksItsKind)
{
    // The counter step follows the mark: kinds that set a failure mark change the data and expect
    // 1, while self and unsent leave the data as it was and expect 0.
    std::vector<FailingRead> const cases = {
        { "self", "GET", "/api/me", prefetch_self, "[vr] パネル: 自分を読めませんでした: ", 0, [](FeedData const& d) { return d.self_id == "u-self"; } },
        { "groups", "GET", "/api/groups", prefetch_groups, "[vr] パネル: グループを読めませんでした: ", 1,
            [](FeedData const& d) { return d.groups_failed && d.groups && d.groups->size() == 2; } },
        { "unsent", "GET", "/api/clips/unsent", prefetch_unsent, "[vr] パネル: 未送信を読めませんでした: ", 0,
            [](FeedData const& d) { return d.unsent_rows && d.unsent_rows->size() == 1 && d.unsent_version == 1; } },
        { "logs", "GET", "/api/logs", [](Engine& e, FeedHandle const& h) { prefetch_logs(e, h, std::nullopt); },
            "[vr] パネル: ログの一覧を読めませんでした: ", 1,
            [](FeedData const& d) { return d.logs_failed && d.logs_by_day->size() == 1; } },
        { "day", "GET", "/api/day", [](Engine& e, FeedHandle const& h) { prefetch_day(e, h, "g1", "2026-05-19"); },
            "[vr] パネル: その日のログを読めませんでした（g1・2026-05-19）: ", 1,
            [](FeedData const& d) { return d.failed_day_logs->contains({ "g1", "2026-05-19" }) && d.day_logs->size() == 1; } },
        { "calendar", "GET", "/api/calendar", [](Engine& e, FeedHandle const& h) { prefetch_calendar(e, h, "me", "2026-04"); },
            "[vr] パネル: カレンダーを読めませんでした（2026-04）: ", 1,
            [](FeedData const& d) { return d.failed_calendars->contains({ "me", "2026-04" }) && d.calendars->size() == 1; } },
        { "summary", "GET", "/api/recap", [](Engine& e, FeedHandle const& h) { prefetch_month_summary(e, h, "me", "2026-04"); },
            "[vr] パネル: 今月のヴェルマを読めませんでした（2026-04）: ", 1,
            [](FeedData const& d) { return d.failed_month_summaries->contains({ "me", "2026-04" }) && d.month_summaries->size() == 1; } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own service, engine and feed, so marks, cached entries and counters
        // of one kind cannot reach the next.
        FakeService own;
        FakeFeedService own_world(own);
        velmarin::testing::EngineFixture engine(velmarin::testing::feed_settings(own.base_url()));
        auto handle = make_panel_feed();
        c.start(*engine, handle);
        engine.tasks->run_pending();
        // Replaces the answer after the first read has gone through. Set any earlier, there would
        // be no cache whose survival could be checked.
        own.on(c.method, c.path, FakeAnswer::json(500, R"({"error":"boom"})"));
        std::uint64_t before = lock_feed_state(*handle)->data.change_counter;
        // Throws away whatever was logged so far, so that the single line expected below can come
        // from the refused read alone.
        log.take();
        c.start(*engine, handle);
        engine.tasks->run_pending();
        auto lines = take_vr_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
        FeedData after = lock_feed_state(*handle)->data;
        EXPECT_EQ(after.change_counter, before + c.counter_step);
        EXPECT_TRUE(c.marked(after));
        EXPECT_TRUE(lock_feed_state(*handle)->in_flight.empty());
        // The next successful read clears the mark.
        FakeFeedService healed_world(own);
        // Building a second FakeFeedService on the same service has put the good answers back in
        // place of the 500, so the same start now succeeds.
        c.start(*engine, handle);
        engine.tasks->run_pending();
        FeedData healed = lock_feed_state(*handle)->data;
        EXPECT_FALSE(healed.groups_failed);
        EXPECT_FALSE(healed.logs_failed);
        EXPECT_TRUE(healed.failed_day_logs->empty());
        EXPECT_TRUE(healed.failed_calendars->empty());
        EXPECT_TRUE(healed.failed_month_summaries->empty());
    }
}

TEST_F(FeedTest, LogsListPathsAndTheCurrentDayRule)
{
    // The slashes are dropped from the query, so "2025/01/31" is sent as 20250131, while days
    // written with hyphens keep them.
    prefetch_logs(*f, feed, std::string("2025/01/31"));
    prefetch_logs(*f, feed, std::string(""));
    run();
    EXPECT_EQ(take_requests(), (Lines { "GET /api/logs?day=20250131", "GET /api/logs?day=" }));

    // A past day's list is cached under its own day and leaves the current day alone.
    prefetch_logs(*f, feed, std::string("2026-05-18"));
    run();
    // Every read so far named a day, and none of the answers has set the current day.
    EXPECT_FALSE(data().logs_day.has_value());
    EXPECT_TRUE(data().logs_by_day->contains("2026-05-18"));
    // A list of today without "current_day" takes its "day"; one marked today sets it even
    // when a day was asked for.
    service.on("GET", "/api/logs", FakeAnswer::json(200, R"({"day":"2026-05-20","today":false})"));
    prefetch_logs(*f, feed, std::nullopt);
    run();
    // The answer says "today":false, yet its day is taken: no day was asked for, and that alone
    // makes it the current list.
    EXPECT_EQ(data().logs_day, "2026-05-20");
    service.on("GET", "/api/logs", FakeAnswer::json(200, R"({"day":"2026-05-21","today":true,"current_day":"2026-05-22","logs":[{"id":"g1","name":"A"}]})"));
    prefetch_logs(*f, feed, std::string("2026-05-21"));
    run();
    FeedData d = data();
    // Two days from one answer: "day" (the 21st) is the key in the cache, while "current_day" (the
    // 22nd) wins as the current day.
    EXPECT_EQ(d.logs_day, "2026-05-22");
    // The row in the answer has just an id and a name, and the counts it leaves out are read as 0.
    EXPECT_EQ(d.logs_by_day->at("2026-05-21")->logs.at(0), (LogRow { "g1", "A", 0, 0, 0 }));

    // The read mark is signed: one below zero is read as it is and the list is kept.
    take_vr_lines();
    service.on("GET", "/api/logs", FakeAnswer::json(200, R"({"day":"2026-05-23","read_at":-5,"logs":[{"id":"g1","name":"A"}]})"));
    prefetch_logs(*f, feed, std::string("2026-05-23"));
    run();
    EXPECT_TRUE(take_vr_lines().empty());
    d = data();
    EXPECT_FALSE(d.logs_failed);
    ASSERT_TRUE(d.logs_by_day->contains("2026-05-23"));
    EXPECT_EQ(d.logs_by_day->at("2026-05-23")->read_at, -5);
}

// U+3000 and U+00A0 lie outside ASCII, so a check for ASCII spaces alone would keep the first
// caption as if it had text.
TEST_F(FeedTest, ACaptionOfUnicodeWhiteSpaceOnlyIsNone)
{
    service.on("GET", "/api/day",
        FakeAnswer::json(200, R"({"day":"2026-05-19","log":{"clips":[
            {"id":"c1","user":{"id":"u1","display_name":"A"},"posted_at":5,"main":{"url":"/media/c1/main"},"caption":"\u3000\u00a0"},
            {"id":"c2","user":{"id":"u1","display_name":"A"},"posted_at":6,"main":{"url":"/media/c2/main"},"caption":"\u3000やあ"}]}})"));
    prefetch_day(*f, feed, "g1", "2026-05-19");
    run();
    EXPECT_TRUE(take_vr_lines().empty());
    auto const& rows = data().day_logs->at({ "g1", "2026-05-19" })->rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].caption.has_value());
    // The leading wide space is still there: white space decides whether there is a caption, but a
    // caption with text is not trimmed.
    EXPECT_EQ(rows[1].caption, "\u3000やあ");
}

// Answers that must not decode: nothing is cached, the read is marked failed and the reader's
// reason is in the line.
TEST_F(FeedTest, StrictDecodingRefusesBadAnswers)
{
    // The list is well-formed JSON: the repeated rows end in a comma and the last one closes the
    // array. So its size is the sole ground for refusing it, at over 10,000,000 bytes against a
    // limit of 4,194,304 (4 × 1024 × 1024).
    std::string big_list = R"({"day":"2026-05-20","logs":[)";
    while (big_list.size() < 10'000'000)
        big_list += R"({"id":"g1","name":"a group with a long enough name"},)";
    big_list += R"({"id":"g1","name":"last"}]})";
    struct Case {
        std::string name;
        std::string body;
        std::string reason;
    };
    // All bodies are sent with status 200, so the refusal comes from reading the body and not from
    // the status. An "unread" of -1 is refused as a wrong type, whereas the list's "read_at" may
    // be negative.
    std::vector<Case> const cases = {
        { "missing day", R"({"today":true,"logs":[]})", "missing field `day`" },
        { "day twice", R"({"day":"2026-05-20","day":"2026-05-19"})", "duplicate field `day`" },
        { "trailing text", R"({"day":"2026-05-20"} x)", "trailing characters" },
        { "wrong type", R"({"day":"2026-05-20","logs":[{"id":"g1","name":"A","unread":-1}]})", "invalid" },
        { "row without name", R"({"day":"2026-05-20","logs":[{"id":"g1"}]})", "missing field `name`" },
        { "ten megabytes", big_list, "答えが大きすぎます（4194304 バイトまで）" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("GET", "/api/logs", FakeAnswer::json(200, c.body));
        prefetch_logs(*f, feed, std::nullopt);
        run();
        auto lines = take_vr_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        FeedData d = data();
        EXPECT_TRUE(d.logs_failed);
        // The cases share one feed, so this also shows that none of the earlier bodies left
        // anything behind.
        EXPECT_TRUE(d.logs_by_day->empty());
        EXPECT_FALSE(d.logs_day.has_value());
        EXPECT_TRUE(in_flight().empty());
    }
}

TEST_F(FeedTest, BadScopesMonthsAndGroupIdsSendNothing)
{
    // Made of a letter that is accepted in "g1", so it is the length of 65 that gets it refused.
    std::string const long_id(65, 'g');
    struct Case {
        std::string scope;
        std::string month;
        std::string reason;
    };
    // "2026-1" is too short, while "2026-0x" has the right length and fails on its last character.
    // The scope is good in both, so the reason has to name the month.
    std::vector<Case> const cases = {
        { long_id, "2026-01", "invalid scope" },
        { "a/b", "2026-01", "invalid scope" },
        { "..", "2026-01", "invalid scope" },
        { "me", "2026-1", "invalid month" },
        { "me", "2026-0x", "invalid month" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.scope + " " + c.month);
        // Calendar and summary get the same arguments to show that they apply the same checks. A
        // refused argument still counts as a failed read: it logs a line and is marked under the
        // very key that was passed in.
        prefetch_calendar(*f, feed, c.scope, c.month);
        prefetch_month_summary(*f, feed, c.scope, c.month);
        run();
        auto lines = take_vr_lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[vr] パネル: カレンダーを読めませんでした（" + c.month + "）: " + c.reason);
        EXPECT_EQ(lines[1], "[vr] パネル: 今月のヴェルマを読めませんでした（" + c.month + "）: " + c.reason);
        EXPECT_TRUE(data().failed_calendars->contains({ c.scope, c.month }));
        EXPECT_TRUE(data().failed_month_summaries->contains({ c.scope, c.month }));
    }
    prefetch_day(*f, feed, "../g1", "2026-05-20");
    run();
    EXPECT_EQ(take_vr_lines(), Lines { "[vr] パネル: その日のログを読めませんでした（../g1・2026-05-20）: invalid group id" });
    // Requests are not taken anywhere earlier in this test, so this one check covers all the cases
    // above as well as the day read.
    EXPECT_TRUE(take_requests().empty());
}

TEST_F(FeedTest, GroupsMetaAndBlockListAreStoredApart)
{
    service.on("GET", "/api/groups",
        FakeAnswer::json(200, R"({"groups":[{"id":"g1","invite_code":"A"},{"id":"g2","is_owner":true},{"id":"g1","invite_code":"B","is_owner":true}]})"));
    prefetch_meta(*f, feed);
    run();
    FeedData d = data();
    // "g1" is in the answer twice and the later row wins, giving code "B" and ownership instead of
    // "A" and none.
    EXPECT_EQ(d.group_meta->at("g1").invite_code, "B");
    EXPECT_TRUE(d.group_meta->at("g1").is_owner);
    EXPECT_FALSE(d.group_meta->at("g2").invite_code.has_value());
    EXPECT_TRUE(d.blocked->empty());
    // One prefetch_meta raises the counter by two, because the groups meta and the block list are
    // stored as separate changes.
    EXPECT_EQ(d.change_counter, 2u);

    // The groups meta fails, the block list is read: one line, one change.
    service.on("GET", "/api/groups", FakeAnswer::json(500, "{}"));
    service.on("GET", "/api/blocks", FakeAnswer::json(200, R"({"blocks":[{"id":"u9"}]})"));
    prefetch_meta(*f, feed);
    run();
    auto lines = take_vr_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[vr] パネル: 招待のコードを読めませんでした: "));
    d = data();
    EXPECT_EQ(d.blocked->size(), 1u);
    EXPECT_EQ(d.server_base, service.base_url());
    // The code from the earlier read survives the refused one, even though the block list was
    // updated in the same task.
    EXPECT_EQ(d.group_meta->at("g1").invite_code, "B");
    EXPECT_EQ(d.change_counter, 3u);

    // Both fail: two lines and no change; the key is free afterwards.
    service.on("GET", "/api/blocks", FakeAnswer::json(500, "{}"));
    prefetch_meta(*f, feed);
    run();
    lines = take_vr_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("[vr] パネル: ブロックの一覧を読めませんでした: "));
    // Neither half has stored anything and no failure mark is set, so the counter stays at 3 and
    // the log lines are the trace of the failure.
    EXPECT_EQ(data().change_counter, 3u);
    EXPECT_TRUE(in_flight().empty());

    // An empty block list empties the set.
    service.on("GET", "/api/blocks", FakeAnswer::json(200, R"({"blocks":[]})"));
    prefetch_meta(*f, feed);
    run();
    EXPECT_TRUE(data().blocked->empty());
}

// Without a token nothing is sent; a 401 in the middle of a session fails the reads like any
// other refusal: the cache stays, the keys are freed and the device stays signed in.
TEST_F(FeedTest, NoTokenAndARefusedTokenKeepTheCache)
{
    {
        // An engine whose settings hold no token, pointed at the same service, so that
        // take_requests() can show that nothing arrived there. The block ends its life before the
        // signed-in part starts.
        velmarin::testing::EngineFixture signed_out(velmarin::testing::feed_settings(service.base_url(), std::nullopt));
        auto handle = make_panel_feed();
        prefetch_self(*signed_out, handle);
        signed_out.tasks->run_pending();
        auto lines = take_vr_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("[vr] パネル: 自分を読めませんでした: "));
        EXPECT_FALSE(lock_feed_state(*handle)->data.self_id.has_value());
        EXPECT_TRUE(lock_feed_state(*handle)->in_flight.empty());
        EXPECT_TRUE(take_requests().empty());
    }

    // Fills the cache while the token is still accepted. The log list is left out, so its refusal
    // below happens with nothing cached for it.
    prefetch_self(*f, feed);
    prefetch_groups(*f, feed);
    prefetch_day(*f, feed, "g1", "2026-05-20");
    run();
    FeedData before = data();
    for (auto const& path : { "/api/me", "/api/groups", "/api/day", "/api/logs" })
        service.on("GET", path, FakeAnswer::json(401, R"({"error":"unauthorized"})"));
    prefetch_self(*f, feed);
    prefetch_groups(*f, feed);
    prefetch_day(*f, feed, "g1", "2026-05-20");
    prefetch_logs(*f, feed, std::nullopt);
    run();
    EXPECT_EQ(take_vr_lines().size(), 4u);
    FeedData after = data();
    EXPECT_EQ(after.self_id, before.self_id);
    EXPECT_TRUE(after.groups->size() == 2 && after.groups_failed && after.logs_failed);
    // Stronger than comparing contents: the day logs are still the same shared object, since the
    // failure is recorded in failed_day_logs and leaves this map untouched.
    EXPECT_TRUE(after.day_logs.shares_with(before.day_logs));
    EXPECT_TRUE(after.failed_day_logs->contains({ "g1", "2026-05-20" }));
    EXPECT_TRUE(in_flight().empty());
    // A 401 on a read must not end the session, so no sign-out has happened and the token in the
    // settings is unchanged.
    EXPECT_EQ(f.shell->sign_outs(), 0);
    EXPECT_EQ(lock_state(*f)->settings.token, "device-token");
}

// A read whose answer never comes ends at the client's time limit; the other reads go on
// meanwhile and its key is then free.
TEST(FeedHang, AHangingReadEndsAtItsDeadline)
{
    velmarin::testing::LogCapture log;
    velmarin::testing::FakeService service;
    FakeFeedService world(service);
    service.on("GET", "/api/day", FakeAnswer::hang());
    // A real TaskPool takes the place of the fixture's tasks, which wait for run_pending(). That
    // call would sit in the hanging read and the test could not go on to start another.
    velmarin::testing::EngineFixture f(velmarin::testing::feed_settings(service.base_url()),
        [](Engine::Parts& parts) { parts.tasks = std::make_shared<TaskPool>(); });
    // The second argument decides how the feed builds its client. It keeps the engine's base and
    // token but cuts the total time to 400 ms, which is what ends the hanging read.
    auto feed = make_panel_feed({}, [](Engine& engine) {
        auto client = api_client(engine);
        return new_api_client(client.base, client.token, HttpLimits { .connect_ms = 1000, .total_ms = 400 });
    });
    prefetch_day(*f, feed, "g1", "2026-05-20");
    // Waits until the day request has reached the service, so the groups read really starts while
    // the other one is hanging.
    ASSERT_TRUE(service.wait_for_requests(1));
    prefetch_groups(*f, feed);
    ASSERT_TRUE(eventually([&] { return lock_feed_state(*feed)->data.groups != nullptr; }));
    // The lock is taken anew for each poll and dropped after it. Holding it across the wait would
    // keep the tasks from storing their results.
    ASSERT_TRUE(eventually([&] { return lock_feed_state(*feed)->in_flight.empty(); }));
    FeedData d = lock_feed_state(*feed)->data;
    EXPECT_TRUE(d.failed_day_logs->contains({ "g1", "2026-05-20" }));
    EXPECT_EQ(log.count("[vr] パネル: その日のログを読めませんでした（g1・2026-05-20）"), 1u);
    // Lets go of the request the service is still holding, although the client gave up on it long
    // before.
    service.release_hanging();
}

TEST_F(FeedTest, RefreshForgetsMonthsAndReadsEveryCachedDayAgain)
{
    prefetch_day(*f, feed, "g1", "2026-05-19");
    prefetch_day(*f, feed, "me", "2026-05-18");
    prefetch_calendar(*f, feed, "me", "2026-04");
    prefetch_month_summary(*f, feed, "me", "2026-04");
    run();
    // Drops the requests that filled the cache, so the lists below show the refreshes alone.
    take_requests();
    prefetch_feed(*f, feed, false);
    // Taken before run(), which shows that the months are forgotten in the call itself and not
    // when the new reads finish.
    FeedData cleared = data();
    EXPECT_TRUE(cleared.calendars->empty());
    EXPECT_TRUE(cleared.month_summaries->empty());
    run();
    // The cached days are read again, but the calendar and summary are not: they stay empty until
    // someone asks for them.
    EXPECT_EQ(take_requests(),
        (Lines { "GET /api/groups", "GET /api/logs", "GET /api/day?group=g1&day=2026-05-19", "GET /api/day?group=me&day=2026-05-18" }));
    // With true the groups meta is read too, which adds the second "GET /api/groups" and "GET
    // /api/blocks" ahead of the log list.
    prefetch_feed(*f, feed, true);
    run();
    EXPECT_EQ(take_requests(),
        (Lines { "GET /api/groups", "GET /api/groups", "GET /api/blocks", "GET /api/logs", "GET /api/day?group=g1&day=2026-05-19",
            "GET /api/day?group=me&day=2026-05-18" }));
}

TEST(PhoneFeedKeys, BeginDoneAndTheUnsentSeam)
{
    velmarin::testing::EngineFixture f;
    auto phone = std::make_shared<PhoneFeedShared>();
    // feed_fetch_begin claims the key and returns true, or returns false if it is already held. A
    // caller that got true has to release it with feed_fetch_done, or later reads of that key are
    // turned away.
    EXPECT_TRUE(feed_fetch_begin(*phone, "groups"));
    EXPECT_FALSE(feed_fetch_begin(*phone, "groups"));
    // Releasing a key that was never claimed is allowed and has no effect on the claim that
    // follows.
    feed_fetch_done(*phone, "other");
    feed_fetch_done(*phone, "groups");
    EXPECT_TRUE(feed_fetch_begin(*phone, "groups"));
    // Claiming and releasing keys is bookkeeping and does not count as a change of the data.
    EXPECT_EQ(lock_feed_state(*phone)->change_counter, 0u);

    // Without the phone's unsent read nothing runs and the key is free again.
    refresh_unsent(*f, phone);
    EXPECT_FALSE(lock_feed_state(*phone)->in_flight.contains("unsent"));
    EXPECT_TRUE(f.tasks->pending_names().empty());

    int runs = 0;
    // The hook has to release "unsent" itself when it is done. Without that call the refresh after
    // the first run would find the key taken and runs would stay at 1.
    phone->load_unsent = [&](Engine&, PhoneFeedHandle const& h) {
        ++runs;
        feed_fetch_done(*h, "unsent");
    };
    refresh_unsent(*f, phone);
    // Dropped, because the first call holds the key until its task has run; hence one run and not
    // two.
    refresh_unsent(*f, phone);
    f.tasks->run_pending();
    EXPECT_EQ(runs, 1);
    refresh_unsent(*f, phone);
    f.tasks->run_pending();
    EXPECT_EQ(runs, 2);
}

}
