// SPDX-License-Identifier: MIT
#include "app/vr/feed/feed_actions.h"

#include "feed_fixture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeFeedService;
using velmarin::testing::FeedTest;

namespace {

using Lines = std::vector<std::string>;
using Notices = std::vector<FeedNotice>;

// Drives the panel's feed actions (seen, reaction, report, block, leave, send) against the fake
// service and checks what they send, what they change in the cached feed and what they tell the
// player. A request call only starts a job; nothing reaches the service until `run`, which also
// finishes the reads that an action starts. The tests then drain requests, notices and "[vr]"
// lines, so a check covers just what came since the last drain. Cached data is first filled with
// the prefetch calls, because an action rereads or edits only what the feed already holds.
std::string const day = "2026-05-19";

TEST_F(FeedTest, ActionsSendTheServiceShapes)
{
    std::string const clip = FakeFeedService::clip_id("g1", day, 0);
    request_seen(*f, feed, "g1", std::nullopt);
    request_seen(*f, feed, "g2", 0);
    request_reaction(*f, feed, clip, true);
    // Ends the first reaction before the opposite one is asked for; while it still ran, the second
    // tap would only be kept as a wish and sent later.
    run();
    request_reaction(*f, feed, clip, false);
    request_report(*f, feed, clip, "privacy");
    // Report, block and leave share one key, so the report must end here or the block below would
    // fail to start and queue { 0, 0 }.
    run();
    request_block(*f, feed, "u9");
    run();
    // Drops the block and the reads after it, so that at(0) below is the leave itself.
    take_requests();
    request_leave(*f, feed, "g2");
    run();
    EXPECT_EQ(take_requests().at(0), "POST /api/groups/g2/leave");
    request_send(*f, feed, { "c1", "c2" }, { "g1" });
    run();
    EXPECT_EQ(take_requests().at(0), R"(PUT /api/clips/shares {"clip_ids":["c1","c2"],"targets":["g1"]})");
    // The service's own log still holds everything from the start of the test, since
    // `take_requests` only moves the fixture's mark. The first six entries are the actions in the
    // order they were started; the block comes sixth, before the reads it causes.
    auto const all = service.requests();
    ASSERT_GE(all.size(), 6u);
    // Without a time the body is an empty object, while a time of 0 is a real value and is sent as
    // "until".
    EXPECT_EQ(all[0].method + " " + all[0].target + " " + all[0].body, "POST /api/logs/g1/seen {}");
    EXPECT_EQ(all[1].body, R"({"until":0})");
    EXPECT_EQ(all[2].method + " " + all[2].target + " " + all[2].body, R"(PUT /api/clips/)" + clip + R"(/reaction {"kind":"heart"})");
    // A request without a body leaves the joining space at the end of the text, here and for the
    // block.
    EXPECT_EQ(all[3].method + " " + all[3].target + " " + all[3].body, "DELETE /api/clips/" + clip + "/reaction ");
    EXPECT_EQ(all[4].method + " " + all[4].target + " " + all[4].body, "POST /api/clips/" + clip + R"(/report {"reason":"privacy"})");
    EXPECT_EQ(all[5].method + " " + all[5].target + " " + all[5].body, "POST /api/blocks/u9 ");
    EXPECT_EQ(world.blocked(), std::set<std::string> { "u9" });
    // In order: report, block, leave, send. Seen and the two reactions queue no notice.
    EXPECT_EQ(take_notices(), (Notices { { 1, 0 }, { 1, 0 }, { 1, 0 }, { 2, 1 } }));
    EXPECT_TRUE(in_flight().empty());
}

// Bad ids and reasons: nothing is sent, the line names the refusal, and the confirmed
// actions queue their failure notice.
TEST_F(FeedTest, BadIdsAndReasonsSendNothing)
{
    std::string const long_group(65, 'g');
    struct Case {
        std::string name;
        std::function<void(Engine&, FeedHandle const&)> start;
        std::string line;
        Notices notices;
    };
    // The lambda for the long id refers to `long_group`, which is declared first and so outlives
    // the cases. With both arguments bad the clip id is named, as it is checked before the reason.
    // "Privacy" is refused although "privacy" is accepted, so reasons match by exact case.
    std::vector<Case> const cases = {
        { "leave 65 bytes", [&](Engine& e, FeedHandle const& h) { request_leave(e, h, long_group); },
            "[vr] パネルからグループを抜けられませんでした: invalid group id", { { 0, 0 } } },
        { "report empty clip", [](Engine& e, FeedHandle const& h) { request_report(e, h, "", "privacy"); },
            "[vr] パネルから通報できませんでした: invalid clip id", { { 0, 0 } } },
        { "report both bad", [](Engine& e, FeedHandle const& h) { request_report(e, h, "..", "spam"); },
            "[vr] パネルから通報できませんでした: invalid clip id", { { 0, 0 } } },
        { "report unknown reason", [](Engine& e, FeedHandle const& h) { request_report(e, h, "c1", "Privacy"); },
            "[vr] パネルから通報できませんでした: invalid reason", { { 0, 0 } } },
        { "block slash", [](Engine& e, FeedHandle const& h) { request_block(e, h, "a/b"); },
            "[vr] パネルからブロックできませんでした: invalid user id", { { 0, 0 } } },
        { "block space", [](Engine& e, FeedHandle const& h) { request_block(e, h, "a b"); },
            "[vr] パネルからブロックできませんでした: invalid user id", { { 0, 0 } } },
        { "seen dots", [](Engine& e, FeedHandle const& h) { request_seen(e, h, "..", std::nullopt); },
            "[vr] パネル: 「見た」を送れませんでした: invalid group id", {} },
        { "reaction slash", [](Engine& e, FeedHandle const& h) { request_reaction(e, h, "c/1", true); },
            "[vr] パネル: ♡ を送れませんでした: invalid clip id", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.start(*f, feed);
        run();
        EXPECT_EQ(take_vr_lines(), Lines { c.line });
        // Seen and reaction expect an empty list: their refusal shows only in the log line.
        EXPECT_EQ(take_notices(), c.notices);
        EXPECT_TRUE(in_flight().empty());
    }
    // Checked once after the loop, since nothing else drains the requests; one sent by an earlier
    // case would still be found here.
    EXPECT_TRUE(take_requests().empty());
}

TEST_F(FeedTest, ReportAlreadyMadeCountsAsDoneAndRereadsTheClipsDays)
{
    std::string const clip = FakeFeedService::clip_id("g1", day, 1);
    // Both groups' days are cached, but the clip is in g1's only. The exact request list at the
    // end therefore also proves that g2's day is not read again.
    prefetch_day(*f, feed, "g1", day);
    prefetch_day(*f, feed, "g2", day);
    run();
    request_report(*f, feed, clip, "other");
    run();
    EXPECT_EQ(take_notices(), (Notices { { 1, 0 } }));
    take_requests();
    take_vr_lines();
    request_report(*f, feed, clip, "other");
    run();
    // The second field tells the outcomes apart: 0 for a first report, 1 for one that had been
    // made already. Both count as done, so no failure line is written.
    EXPECT_EQ(take_notices(), (Notices { { 1, 1 } }));
    EXPECT_TRUE(take_vr_lines().empty());
    EXPECT_EQ(take_requests(), (Lines { "POST /api/clips/" + clip + R"(/report {"reason":"other"})", "GET /api/day?group=g1&day=" + day }));
}

TEST_F(FeedTest, SeenClearsTheGroupsUnreadInEveryCachedList)
{
    // Two lists are cached, one asked for without a day and one under `day`, and each has its own
    // unread numbers for g1 and g2.
    prefetch_logs(*f, feed, std::nullopt);
    prefetch_logs(*f, feed, day);
    run();
    auto before = data();
    request_seen(*f, feed, "g1", 1000);
    run();
    auto after = data();
    // Both lists change under one step of the counter, so the panel takes one new copy.
    EXPECT_EQ(after.change_counter, before.change_counter + 1);
    for (auto const& [key, logs] : *after.logs_by_day) {
        EXPECT_EQ(logs->logs.at(0).unread, 0u) << key;
        EXPECT_EQ(logs->logs.at(1).unread, 2u) << key;
    }
    // A copy taken before keeps what it showed.
    EXPECT_EQ(before.logs_by_day->at(day)->logs.at(0).unread, 2u);

    // Answers set with `on` hold for the requests that follow. With a 500 neither the counter nor
    // g2's unread moves, so the numbers are cleared only once the service has accepted the
    // request.
    service.on("POST", "/api/logs/*", FakeAnswer::json(500, "{}"));
    request_seen(*f, feed, "g2", std::nullopt);
    run();
    EXPECT_EQ(data().change_counter, after.change_counter);
    EXPECT_EQ(data().logs_by_day->at(day)->logs.at(1).unread, 2u);
}

TEST_F(FeedTest, ReactionAnswersUpdateEveryCachedRowOfTheClip)
{
    // The same clip shown in two cached day logs.
    std::string const clip = FakeFeedService::clip_id("g1", day, 0);
    prefetch_day(*f, feed, "g1", day);
    prefetch_day(*f, feed, "g1", "2026-05-18");
    run();
    std::string shared_day = R"({"day":"2026-05-18","log":{"clips":[{"id":")" + clip
        + R"(","user":{"id":"u1"},"posted_at":1,"main":{"url":"/media/x/main"}}]}})";
    // Set only after the run above, so g1's 2026-05-18 was read with its usual clips. Only g2's
    // read gets this body, which gives three cached day logs of which two hold the clip.
    service.on("GET", "/api/day", FakeAnswer::json(200, shared_day));
    prefetch_day(*f, feed, "g2", "2026-05-18");
    run();

    struct Case {
        std::string name;
        std::string answer;
        std::array<std::uint32_t, 6> counts;
        std::uint8_t mine;
    };
    // Counts stand in a fixed order, with heart at 0, wow at 2 and fire at 5; `mine` is an index
    // into the same order, or 255 for none. "Heart" matches no kind and gives 255. The last case
    // follows one that left wow at 4, so its zeros show that an answer without reactions clears
    // the old numbers.
    std::vector<Case> const cases = {
        { "heart and fire", R"({"reactions":{"counts":{"heart":3,"fire":1},"mine":"heart"}})", { 3, 0, 0, 0, 0, 1 }, 0 },
        { "unknown mine", R"({"reactions":{"counts":{"wow":4},"mine":"Heart"}})", { 0, 0, 4, 0, 0, 0 }, 255 },
        { "no reactions", R"({})", { 0, 0, 0, 0, 0, 0 }, 255 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("PUT", "/api/clips/*", FakeAnswer::json(200, c.answer));
        request_reaction(*f, feed, clip, true);
        run();
        auto d = data();
        std::size_t seen = 0;
        for (auto const& [key, entry] : *d.day_logs) {
            for (auto const& row : entry->rows) {
                if (row.id != clip)
                    continue;
                ++seen;
                EXPECT_EQ(row.reaction_counts, c.counts);
                EXPECT_EQ(row.my_reaction, c.mine);
            }
        }
        // Guards against a loop that finds no row and so checks nothing.
        EXPECT_EQ(seen, 2u);
    }

    // A failed reaction reads again the day logs that hold the clip.
    take_requests();
    // The status is 200 but the text after the object makes the body unreadable, which counts as a
    // failure just as an error status would.
    service.on("PUT", "/api/clips/*", FakeAnswer::json(200, "{} trailing"));
    request_reaction(*f, feed, clip, true);
    run();
    // g1's 2026-05-18 is cached too but lacks the clip, so it is not read again.
    EXPECT_EQ(take_requests(),
        (Lines { "PUT /api/clips/" + clip + R"(/reaction {"kind":"heart"})", "GET /api/day?group=g1&day=" + day,
            "GET /api/day?group=g2&day=2026-05-18" }));
    EXPECT_EQ(take_vr_lines().size(), 1u);
}

// One reaction request a clip at a time: taps made meanwhile leave only the newest wish,
// which is sent when the running request ends unless it is what was just sent.
TEST_F(FeedTest, ReactionTapsWhileOneRunsSendOnlyTheNewestWish)
{
    std::string const clip = FakeFeedService::clip_id("g1", day, 2);
    struct Case {
        std::string name;
        std::vector<bool> taps;
        Lines methods;
        bool hearted;
    };
    // For on, off, on: the PUT runs, the wish goes to off and back to on, and as on is what was
    // just sent nothing follows. For off, on, on: the DELETE runs, both later taps leave the wish
    // on, and one PUT follows. The cases share one clip, and the last starts with no heart set, so
    // the first tap is sent even when it changes nothing at the service.
    std::vector<Case> const cases = {
        { "on off", { true, false }, { "PUT", "DELETE" }, false },
        { "on off on", { true, false, true }, { "PUT" }, true },
        { "on off on off", { true, false, true, false }, { "PUT", "DELETE" }, false },
        { "off on on", { false, true, true }, { "DELETE", "PUT" }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool on : c.taps)
            request_reaction(*f, feed, clip, on);
        // Later taps start no job of their own; they only overwrite the wish.
        EXPECT_EQ(f.tasks->pending_names().size(), 1u);
        run();
        Lines methods;
        for (auto const& request : take_requests())
            methods.push_back(request.substr(0, request.find(' ')));
        EXPECT_EQ(methods, c.methods);
        EXPECT_EQ(world.hearts().contains(clip), c.hearted);
        EXPECT_TRUE(in_flight().empty());
        // A wish left behind would outlive its request, so the entry must go even when it was not
        // sent.
        EXPECT_TRUE(lock_feed_state(*feed)->reaction_wanted.empty());
    }
    // Different clips never wait for each other.
    request_reaction(*f, feed, "c1", true);
    request_reaction(*f, feed, "c2", true);
    EXPECT_EQ(f.tasks->pending_names().size(), 2u);
    run();
}

// Block, leave and report share one key: a confirmed action that cannot start fails at once
// instead of waiting for the running one's outcome.
TEST_F(FeedTest, AConfirmedActionThatCannotStartFails)
{
    request_block(*f, feed, "u9");
    request_leave(*f, feed, "g2");
    request_report(*f, feed, "c1", "privacy");
    // Read before `run`: the leave and the report have failed already, while the block has not
    // been sent yet.
    EXPECT_EQ(take_notices(), (Notices { { 0, 0 }, { 0, 0 } }));
    run();
    EXPECT_EQ(take_notices(), (Notices { { 1, 0 } }));
    EXPECT_EQ(take_requests().at(0), "POST /api/blocks/u9");
    // The same leave succeeds now, because the block's end freed the shared key.
    request_leave(*f, feed, "g2");
    run();
    EXPECT_EQ(take_notices(), (Notices { { 1, 0 } }));
    EXPECT_EQ(take_requests().at(0), "POST /api/groups/g2/leave");
}

TEST_F(FeedTest, BlockAndLeaveRefreshTheFeed)
{
    prefetch_day(*f, feed, "g1", day);
    prefetch_calendar(*f, feed, "me", "2026-04");
    run();
    take_requests();
    request_block(*f, feed, "u1");
    run();
    // Calendars are dropped and not read again, as the request list below has no calendar in it;
    // the cached day log is read again at once.
    EXPECT_TRUE(data().calendars->empty());
    EXPECT_EQ(take_requests(),
        (Lines { "POST /api/blocks/u1", "GET /api/groups", "GET /api/groups", "GET /api/blocks", "GET /api/logs", "GET /api/day?group=g1&day=" + day }));
    EXPECT_EQ(*data().blocked, std::set<std::string> { "u1" });
    request_leave(*f, feed, "g2");
    run();
    // Leaving reads no blocks, unlike blocking. g1's day is still cached, so it is read again
    // although g2 was the group left.
    EXPECT_EQ(take_requests(), (Lines { "POST /api/groups/g2/leave", "GET /api/groups", "GET /api/logs", "GET /api/day?group=g1&day=" + day }));
    EXPECT_EQ(data().groups->size(), 1u);

    // A failed block changes nothing and reads nothing.
    service.on("POST", "/api/blocks/*", FakeAnswer::json(500, "{}"));
    auto before = data();
    request_block(*f, feed, "u2");
    run();
    // The notices of the block and the leave above were never taken, so only the newest one
    // belongs to this failure.
    EXPECT_EQ(take_notices().back(), (FeedNotice { 0, 0 }));
    EXPECT_EQ(take_requests(), Lines { "POST /api/blocks/u2" });
    EXPECT_EQ(data().change_counter, before.change_counter);
}

TEST_F(FeedTest, ASendReadsTheNewDaysOfItsTargets)
{
    // Before any logs list has told the current day, only the unsent clips and today's list.
    request_send(*f, feed, { "c1" }, { "g1", "g2" });
    run();
    EXPECT_EQ(take_requests(), (Lines { R"(PUT /api/clips/shares {"clip_ids":["c1"],"targets":["g1","g2"]})", "GET /api/clips/unsent", "GET /api/logs" }));
    EXPECT_EQ(take_vr_lines(), Lines { "[vr] パネルから送りました（1 本・送り先 2 つ）" });
    // The first send's own read of the logs list told the feed the current day, 2026-05-20. The
    // same send now also reads that day for "me" and for each target: with g1 and g2, three day
    // logs.
    request_send(*f, feed, { "c1" }, { "g1", "g2" });
    run();
    EXPECT_EQ(take_requests(),
        (Lines { R"(PUT /api/clips/shares {"clip_ids":["c1"],"targets":["g1","g2"]})", "GET /api/clips/unsent", "GET /api/logs",
            "GET /api/day?group=me&day=2026-05-20", "GET /api/day?group=g1&day=2026-05-20", "GET /api/day?group=g2&day=2026-05-20" }));
    // One notice a send, and the 1 means success rather than a number of clips: the first test
    // sends two clips and gets { 2, 1 } as well.
    EXPECT_EQ(take_notices(), (Notices { { 2, 1 }, { 2, 1 } }));

    service.on("PUT", "/api/clips/shares", FakeAnswer::json(403, R"({"error":"forbidden"})"));
    request_send(*f, feed, { "c1" }, { "g1" });
    run();
    // A refused send keeps its own kind, 2, with 0 for failure, where the confirmed actions queue
    // { 0, 0 }.
    EXPECT_EQ(take_notices(), (Notices { { 2, 0 } }));
    // Only the PUT itself; a failed send starts no reads.
    EXPECT_EQ(take_requests().size(), 1u);
}

}
