// SPDX-License-Identifier: MIT
#include "app/vr/feed/phone_feed.h"

#include "feed_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeFeedService;
using velmarin::testing::FeedTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace {

using Lines = std::vector<std::string>;

// Runs the phone feed's background tasks against a fake service and checks the requests, the log
// lines and the feed state they leave. The start helpers hand a task and its key to
// start_phone_task; the key stays in in_flight until the task ends, and a second start under the
// same key is refused meanwhile. A test starts tasks, lets them finish with run(), then reads a
// fresh copy of the state.
class PhoneFeedTest : public FeedTest {
protected:
    // Copies the feed under its lock and lets the lock go on return, so a test never holds it
    // while tasks run. Each call sees the state of that moment.
    PhoneFeed state() { return *lock_feed_state(*phone); }

    bool start_self() { return start_phone_task(*f, phone, "me", [](Engine& e, PhoneFeedHandle const& p) { phone_load_self_task("me", e, p); }); }
    bool start_groups()
    {
        return start_phone_task(*f, phone, "groups", [](Engine& e, PhoneFeedHandle const& p) { phone_load_groups_task("groups", e, p); });
    }
    bool start_today(std::string group)
    {
        // A send marks its follow-up reads with the same "day:" keys, so a read started here and
        // one started by a send exclude each other.
        std::string key = "day:" + group;
        return start_phone_task(*f, phone, key, [group, key](Engine& e, PhoneFeedHandle const& p) { phone_load_today_task(group, key, e, p); });
    }
    bool start_send(std::vector<std::string> clips, std::vector<std::string> targets)
    {
        // The lists are captured by value because the task runs after this helper has returned.
        return start_phone_task(*f, phone, "share", [clips, targets](Engine& e, PhoneFeedHandle const& p) {
            phone_send_clip_task(clips, targets, "share", e, p);
        });
    }

    PhoneFeedHandle phone = make_phone_feed();
};

TEST_F(PhoneFeedTest, ASendToTwoGroupsReadsTheUnsentClipsAndBothTodaysLogs)
{
    ASSERT_TRUE(start_send({ "c9" }, { "g1", "g2" }));
    EXPECT_FALSE(start_send({ "c9" }, { "g1" })) << "one send at a time";
    // The send alone: its outcome, and the change counter untouched.
    f.tasks->run_named("vr-phone-feed");
    EXPECT_EQ(take_requests(), Lines { R"(PUT /api/clips/shares {"clip_ids":["c9"],"targets":["g1","g2"]})" });
    EXPECT_EQ(state().send_results, std::vector<std::uint8_t> { 1 });
    EXPECT_EQ(state().change_counter, 0u);
    EXPECT_EQ(take_vr_lines(), Lines { "[vr] スマホから送りました（1 本・送り先 2 つ）" });
    // The send has released its own "share" key and has already claimed the keys of its three
    // follow-up reads, though none of them has run yet.
    EXPECT_EQ(state().in_flight, (std::set<std::string> { "unsent", "day:g1", "day:g2" }));

    run();
    // The three reads don't depend on each other, so their order is left open.
    EXPECT_THAT(take_requests(), UnorderedElementsAre("GET /api/clips/unsent", "GET /api/day?group=g1", "GET /api/day?group=g2"));
    PhoneFeed s = state();
    EXPECT_TRUE(s.in_flight.empty());
    // One step for the unsent clips and one for each of the two logs; the send itself added none.
    EXPECT_EQ(s.change_counter, 3u);
    EXPECT_EQ(s.unsent_version, 1u);
    ASSERT_TRUE(s.unsent_rows);
    EXPECT_EQ(s.unsent_rows->size(), 1u);
    EXPECT_EQ(s.unsent_targets, std::vector<std::string> { "g1" });
    ASSERT_EQ(s.today_logs.size(), 2u);
    EXPECT_EQ(s.today_logs.at("g2").size(), 3u);
    EXPECT_EQ(s.today_logs.at("g2").at(1).id, FakeFeedService::clip_id("g2", world.today(), 1));
    EXPECT_EQ(s.now_starts.size(), 2u);
}

TEST_F(PhoneFeedTest, ATodaysLogAlreadyInFlightIsNotReadAgainBySend)
{
    // Claims the key by hand with no task behind it. Nothing releases it, which is why it is the
    // one key left at the end.
    ASSERT_TRUE(feed_fetch_begin(*phone, "day:g1"));
    start_send({ "c1", "c2" }, { "g1", "g2" });
    run();
    EXPECT_THAT(take_requests(),
        UnorderedElementsAre(R"(PUT /api/clips/shares {"clip_ids":["c1","c2"],"targets":["g1","g2"]})", "GET /api/clips/unsent",
            "GET /api/day?group=g2"));
    EXPECT_EQ(state().in_flight, std::set<std::string> { "day:g1" });
}

TEST_F(PhoneFeedTest, AFailedSendLeavesANoughtAndStartsNothing)
{
    service.on("PUT", "/api/clips/shares", FakeAnswer::json(500, R"({"error":"boom"})"));
    start_send({ "c9" }, { "g1", "g2" });
    run();
    // The failed PUT is the only request: the follow-up reads start only after a good send.
    EXPECT_EQ(take_requests().size(), 1u);
    EXPECT_EQ(state().send_results, std::vector<std::uint8_t> { 0 });
    EXPECT_EQ(state().change_counter, 0u);
    EXPECT_TRUE(state().in_flight.empty());
    auto lines = take_vr_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("[vr] スマホから送れませんでした: "));

    // Outcomes queue up, oldest first, until the wrist card takes them.
    service.on("PUT", "/api/clips/shares", FakeAnswer::json(200, R"({"sent":1})"));
    start_send({ "c9" }, { "g1" });
    run();
    EXPECT_EQ(state().send_results, (std::vector<std::uint8_t> { 0, 1 }));
}

TEST_F(PhoneFeedTest, TwoQuickUnsentRefreshesReadOnce)
{
    refresh_unsent(*f, phone);
    // The first read hasn't run yet and still holds its key, so this call starts nothing.
    refresh_unsent(*f, phone);
    run();
    EXPECT_EQ(take_requests(), Lines { "GET /api/clips/unsent" });
    EXPECT_EQ(state().unsent_version, 1u);
    refresh_unsent(*f, phone);
    run();
    // Once the first read is over its key is free again, and a new refresh raises both the version
    // and the change counter.
    EXPECT_EQ(state().unsent_version, 2u);
    EXPECT_EQ(state().change_counter, 2u);
}

TEST_F(PhoneFeedTest, FailedSelfAndUnsentReadsOnlyLog)
{
    ASSERT_TRUE(start_self());
    EXPECT_FALSE(start_self());
    run();
    EXPECT_EQ(state().self_id, "u-self");
    EXPECT_EQ(state().change_counter, 1u);

    // Two kinds of failure: an error status for the own id, and a 200 answer for the unsent clips
    // whose body can't be parsed.
    service.on("GET", "/api/me", FakeAnswer::json(500, "{}"));
    service.on("GET", "/api/clips/unsent", FakeAnswer::text(200, "not json"));
    start_self();
    refresh_unsent(*f, phone);
    run();
    PhoneFeed s = state();
    EXPECT_EQ(s.self_id, "u-self");
    // No read of the unsent clips has succeeded here, so the list is still absent, which differs
    // from an empty list.
    EXPECT_FALSE(s.unsent_rows);
    EXPECT_EQ(s.unsent_version, 0u);
    EXPECT_EQ(s.change_counter, 1u) << "the wrist card takes no new copy";
    EXPECT_TRUE(s.in_flight.empty());
    auto lines = take_vr_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("[vr] スマホ: 自分を読めませんでした: "));
    EXPECT_THAT(lines[1], StartsWith("[vr] スマホ: 未送信を読めませんでした: "));
}

TEST_F(PhoneFeedTest, AFailedGroupsReadKeepsTheListAndIsMarkedUntilTheNextGoodOne)
{
    start_groups();
    run();
    ASSERT_TRUE(state().groups);
    EXPECT_EQ(state().groups->size(), 2u);
    EXPECT_EQ(state().groups->at(0).members.at(1), (FeedMember { "u1", "Member 1" }));

    service.on("GET", "/api/groups", FakeAnswer::json(503, "{}"));
    start_groups();
    run();
    EXPECT_TRUE(state().groups_failed);
    ASSERT_TRUE(state().groups);
    EXPECT_EQ(state().groups->size(), 2u);
    // One step for the good read and one for the failed one. Unlike the own id and the unsent
    // clips, a failed groups read counts as a change, because groups_failed has to reach the
    // reader.
    EXPECT_EQ(state().change_counter, 2u);
    EXPECT_THAT(take_vr_lines(), ::testing::ElementsAre(StartsWith("[vr] スマホ: グループを読めませんでした: ")));

    // Setting a FakeFeedService up on the same service again replaces the 503 with its good
    // answer.
    FakeFeedService again(service);
    start_groups();
    run();
    EXPECT_FALSE(state().groups_failed);
    EXPECT_EQ(state().change_counter, 3u);
}

TEST_F(PhoneFeedTest, TodaysLogOfAGroup)
{
    start_today("g1");
    run();
    EXPECT_EQ(take_requests(), Lines { "GET /api/day?group=g1" }) << "no day: the service's current one";
    ASSERT_EQ(state().today_logs.at("g1").size(), 3u);
    ASSERT_TRUE(state().now_starts.contains("g1"));

    // An answer whose "now" has no start, or that has no "now", drops the group's start.
    for (std::string now : { R"(,"now":{})", "" }) {
        // A good read first, so that there is a start to drop in each round.
        start_today("g1");
        run();
        ASSERT_TRUE(state().now_starts.contains("g1"));
        // With the empty string the body ends right after the log, as
        // {"day":"2026-05-20","log":{"clips":[]}}, so "now" is missing altogether.
        service.on("GET", "/api/day", FakeAnswer::json(200, R"({"day":"2026-05-20","log":{"clips":[]})" + now + "}"));
        start_today("g1");
        run();
        EXPECT_FALSE(state().now_starts.contains("g1")) << now;
        // The good but empty answer replaces the three cached rows; the group's entry itself stays
        // in the map.
        EXPECT_TRUE(state().today_logs.at("g1").empty());
        FakeFeedService again(service);
    }

    // A failed read keeps the cached rows and marks the group until a good read.
    start_today("g1");
    run();
    service.on("GET", "/api/day", FakeAnswer::json(500, "{}"));
    // The rounds above have moved the counter, so the failed read is measured from here.
    auto before = state().change_counter;
    start_today("g1");
    run();
    EXPECT_EQ(state().failed_today_logs, std::set<std::string> { "g1" });
    EXPECT_EQ(state().today_logs.at("g1").size(), 3u);
    EXPECT_EQ(state().change_counter, before + 1);
    EXPECT_THAT(take_vr_lines(), ::testing::ElementsAre(StartsWith("[vr] スマホ: 今日のログを読めませんでした: ")));
    FakeFeedService again(service);
    start_today("g1");
    run();
    EXPECT_TRUE(state().failed_today_logs.empty());
}

TEST_F(PhoneFeedTest, AGroupIdThatIsNoSafeIdIsRefusedWithoutARequest)
{
    take_requests();
    start_today("../g1");
    run();
    EXPECT_TRUE(take_requests().empty());
    // The task does start and then fails like any other read: the group is marked, one line is
    // logged and the key is released.
    EXPECT_EQ(state().failed_today_logs, std::set<std::string> { "../g1" });
    EXPECT_THAT(take_vr_lines(), ::testing::ElementsAre(HasSubstr("今日のログを読めませんでした")));
    EXPECT_TRUE(state().in_flight.empty());
}

TEST_F(PhoneFeedTest, SignedOutEveryReadFailsWithoutARequest)
{
    // The token goes before any task starts, so each of the four finds itself signed out when it
    // runs.
    lock_state(*f)->settings.token.reset();
    start_self();
    start_groups();
    start_today("g1");
    start_send({ "c1" }, { "g1" });
    run();
    EXPECT_TRUE(take_requests().empty());
    // One line for each of the four tasks. The failed send starts no reads that could add more.
    EXPECT_EQ(take_vr_lines().size(), 4u);
    EXPECT_EQ(state().send_results, std::vector<std::uint8_t> { 0 });
    EXPECT_TRUE(state().groups_failed);
    EXPECT_TRUE(state().in_flight.empty());
}

}
