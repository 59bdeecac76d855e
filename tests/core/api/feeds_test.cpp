// SPDX-License-Identifier: MIT
#include "core/api/feeds.h"

#include "support/api_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmarin {
namespace {

using testing::FakeAnswer;

// Calls the feed functions against a fake service and checks both the request that went out and
// the record or error that came back. A test first registers an answer with service.on, then makes
// the call, then reads the recorded requests; the path is matched without its query, and
// registering the same path again replaces the answer. Ids, scopes, months and a missing token are
// checked before anything is sent, so those failures leave the request count as it was. The query
// builder and the sample clip are tested without a service.
class FeedRequests : public testing::ApiRequestTest { };

TEST_F(FeedRequests, DayLogOfAGroup)
{
    service.on("GET", "/api/day", FakeAnswer::json(200, R"({"day":"2024-05-01","log":{"clips":[{"id":"c1","user":{"id":"u"},"posted_at":1,"main":{"url":"/media/c1/main"}}]}})"));
    auto day = fetch_day(client, "g1", std::nullopt);
    ASSERT_TRUE(day) << day.error().full_text();
    ASSERT_EQ(day->log.clips.size(), 1u);
    EXPECT_EQ(day->log.clips[0].utc_offset_min, 540);
    auto request = only_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/day?group=g1");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");

    struct Case {
        std::string day;
        std::string sent;
    };
    // Of the given day just digits and hyphens are sent, wherever they stand. The slashes of
    // 2024/05/01 drop out and leave 20240501, yesterday leaves an empty value with day still in
    // the query, and 2024-05-01&x=1 becomes 2024-05-011, so the & cannot start another parameter.
    for (auto const& c : { Case { "2024-05-01", "2024-05-01" }, Case { "2024/05/01", "20240501" },
             Case { " 2024-05-01 ", "2024-05-01" }, Case { "yesterday", "" }, Case { "2024-05-01&x=1", "2024-05-011" } }) {
        ASSERT_TRUE(fetch_day(client, "g1", c.day));
        EXPECT_EQ(service.requests().back().target, "/api/day?group=g1&day=" + c.sent) << c.day;
    }
}

TEST_F(FeedRequests, IdChecksSendNothing)
{
    // An id may have up to 64 characters: this one passes further down, while 65 are refused, as
    // are an empty id and ids with a slash, percent sign, space, question mark, hash or two dots.
    std::string longest(64, 'g');
    std::vector<std::string> bad { "", std::string(65, 'g'), "a/b", "a%2f", "a b", "a?b", "..", "g#1" };
    for (auto const& id : bad) {
        SCOPED_TRACE(id);
        // The four calls refuse the same ids; the text names a user for block_user and a group for
        // the others.
        EXPECT_EQ(fetch_day(client, id, std::nullopt).error().text(), "invalid group id");
        EXPECT_EQ(mark_log_seen(client, id, std::nullopt).error().text(), "invalid group id");
        EXPECT_EQ(leave_group(client, id).error().text(), "invalid group id");
        EXPECT_EQ(block_user(client, id).error().text(), "invalid user id");
    }
    EXPECT_EQ(service.request_count(), 0u);

    service.on("GET", "/api/day", FakeAnswer::json(200, R"({"day":"d","log":{"clips":[]}})"));
    EXPECT_TRUE(fetch_day(client, longest, std::nullopt));
    EXPECT_EQ(only_request().target, "/api/day?group=" + longest);

    // Without a token the calls fail before sending, which the count, still 1, confirms.
    EXPECT_TRUE(fetch_logs(anonymous, std::nullopt).error().holds<UnauthorizedInfo>());
    EXPECT_TRUE(fetch_groups(anonymous).error().holds<UnauthorizedInfo>());
    EXPECT_TRUE(block_user(anonymous, "u1").error().holds<UnauthorizedInfo>());
    EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(FeedRequests, Logs)
{
    service.on("GET", "/api/logs", FakeAnswer::json(200, R"({"day":"2024-05-01","logs":[{"id":"g1","name":"G","unread":2}]})"));
    auto logs = fetch_logs(client, std::nullopt);
    ASSERT_TRUE(logs) << logs.error().full_text();
    ASSERT_EQ(logs->logs.size(), 1u);
    EXPECT_EQ(logs->logs[0].unread, 2u);
    ASSERT_TRUE(fetch_logs(client, "2024/05/02"));
    auto requests = service.requests();
    EXPECT_EQ(requests[0].target, "/api/logs");
    EXPECT_EQ(requests[1].target, "/api/logs?day=20240502");

    // A 200 answer that cannot be read, here because of the null me, is a failure that holds
    // JsonInfo and counts as transient.
    service.on("GET", "/api/logs", FakeAnswer::json(200, R"({"day":"d","me":null})"));
    auto unreadable = fetch_logs(client, std::nullopt);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().holds<JsonInfo>());
    EXPECT_TRUE(is_transient_error(unreadable.error()));
}

TEST_F(FeedRequests, MarkSeen)
{
    // The answer's body is not read, so text that is no JSON still means success.
    service.on("POST", "/api/logs/g1/seen", FakeAnswer::json(200, "whatever"));
    ASSERT_TRUE(mark_log_seen(client, "g1", std::nullopt));
    ASSERT_TRUE(mark_log_seen(client, "g1", 42));
    // The largest unsigned 64-bit value must go out digit for digit; a detour through a double
    // would round it up to 18446744073709551616.
    ASSERT_TRUE(mark_log_seen(client, "g1", UINT64_MAX));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].body, R"({"until":42})");
    EXPECT_EQ(requests[2].body, R"({"until":18446744073709551615})");
}

TEST_F(FeedRequests, GroupsInTwoReadingsAndBlocks)
{
    // Both fetch_groups and fetch_group_meta ask this path, and each takes its own members from
    // the same answer. The second group shows that members, invite_code and is_owner may be
    // missing.
    service.on("GET", "/api/groups", FakeAnswer::json(200, R"({"groups":[{"id":"g1","name":"A","members":[{"id":"u1"}],"invite_code":"K","is_owner":true},{"id":"g2","name":"B"}]})"));
    auto groups = fetch_groups(client);
    ASSERT_TRUE(groups) << groups.error().full_text();
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].members.size(), 1u);
    EXPECT_EQ((*groups)[1].name, "B");
    auto meta = fetch_group_meta(client);
    ASSERT_TRUE(meta) << meta.error().full_text();
    ASSERT_EQ(meta->size(), 2u);
    EXPECT_EQ((*meta)[0].invite_code, "K");
    EXPECT_TRUE((*meta)[0].is_owner);
    EXPECT_FALSE((*meta)[1].is_owner);

    service.on("GET", "/api/blocks", FakeAnswer::json(200, R"({"blocks":[{"id":"u7"},["u8"]]})"));
    auto blocks = fetch_blocks(client);
    ASSERT_TRUE(blocks) << blocks.error().full_text();
    EXPECT_EQ(*blocks, (std::vector<Row> { { "u7" }, { "u8" } }));

    // An answer without its list is an error and not an empty list.
    for (auto path : { "/api/groups", "/api/blocks" })
        service.on("GET", path, FakeAnswer::json(200, "{}"));
    EXPECT_FALSE(fetch_groups(client));
    EXPECT_FALSE(fetch_blocks(client));
}

TEST_F(FeedRequests, BlockAndLeave)
{
    // A POST with nothing to say has neither a body nor a content type, and a 204 answer with an
    // empty body is a success.
    service.on("POST", "/api/blocks/u1", FakeAnswer::json(204, ""));
    service.on("POST", "/api/groups/g1/leave", FakeAnswer::json(200, "{}"));
    ASSERT_TRUE(block_user(client, "u1"));
    ASSERT_TRUE(leave_group(client, "g1"));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
    EXPECT_EQ(requests[1].target, "/api/groups/g1/leave");

    // For a refusal error_user_message gives the message the service sent and not its error word.
    service.on("POST", "/api/groups/g2/leave", FakeAnswer::json(403, R"({"error":"owner","message":"Owners cannot leave"})"));
    auto refused = leave_group(client, "g2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_user_message(refused.error()), "Owners cannot leave");
}

TEST(RecapQuery, Forms)
{
    struct Case {
        std::string scope;
        std::optional<std::string> month;
        std::string result; // the query, or the failure's text
    };
    // Month comes before scope in the query, but scope is checked first: with both wrong the text
    // is invalid scope. A month needs four digits, a hyphen and two digits; its number is not
    // judged, so 2024-13 passes, while full-width digits do not count as digits.
    for (auto const& c : {
             Case { "me", std::nullopt, "scope=me" },
             Case { "me", "2024-05", "month=2024-05&scope=me" },
             Case { "g_1", "2024-13", "month=2024-13&scope=g_1" },
             Case { "me", "2024-5", "invalid month" },
             Case { "me", "202405", "invalid month" },
             Case { "me", "2024-05-01", "invalid month" },
             Case { "me", "2024/05", "invalid month" },
             Case { "me", "２０２４-05", "invalid month" },
             Case { "a b", std::nullopt, "invalid scope" },
             Case { "a b", "2024-5", "invalid scope" },
             Case { "", std::nullopt, "invalid scope" },
             Case { "me&x=1", std::nullopt, "invalid scope" },
         }) {
        auto query = recap_query(c.scope, c.month ? std::optional<std::string_view>(*c.month) : std::nullopt);
        EXPECT_EQ(query ? *query : query.error().text(), c.result) << c.scope;
    }
}

TEST_F(FeedRequests, CalendarAndRecap)
{
    service.on("GET", "/api/calendar", FakeAnswer::json(200, R"({"month":"2024-05","days":[{"day":"2024-05-01","count":1}]})"));
    service.on("GET", "/api/recap", FakeAnswer::json(200, R"({"month":"2024-05","current":true})"));
    auto calendar = fetch_calendar(client, "me", "2024-05");
    ASSERT_TRUE(calendar) << calendar.error().full_text();
    EXPECT_EQ(calendar->days.size(), 1u);
    auto recap = fetch_recap(client, "g1", std::nullopt);
    ASSERT_TRUE(recap) << recap.error().full_text();
    EXPECT_TRUE(recap->current);
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/calendar?month=2024-05&scope=me");
    EXPECT_EQ(requests[1].target, "/api/recap?scope=g1");

    EXPECT_EQ(fetch_calendar(client, "me", "2024-5").error().text(), "invalid month");
    EXPECT_EQ(fetch_recap(client, "a/b", std::nullopt).error().text(), "invalid scope");
    EXPECT_EQ(service.request_count(), 2u);
}

TEST(SampleClip, BuildsTheEntry)
{
    std::vector<std::string> names { "Aki", "Ben", "Chika" };
    std::int64_t const now = 1'700'000'000'000;
    std::array<std::uint32_t, 6> counts { 1, 0, 2, 0, 0, 3 };
    // The 3 gives the id and the media paths, the 2 gives both the user id u2 and the name at
    // index 2, and 95 minutes before now is 95 * 60000 = 5700000 milliseconds.
    auto clip = sample_clip(names, now, 3, 2, 95, "h1430", "hello", counts, 1);
    EXPECT_EQ(clip.id, "c3");
    EXPECT_EQ(clip.user_id, "u2");
    EXPECT_EQ(clip.display_name, "Chika");
    EXPECT_EQ(clip.slot, "h1430");
    EXPECT_EQ(clip.main_url, "/media/c3/main");
    EXPECT_EQ(clip.sub_url, "/media/c3/sub");
    EXPECT_EQ(clip.caption, "hello");
    EXPECT_EQ(clip.counts, counts);
    EXPECT_EQ(clip.mine, 1);
    EXPECT_EQ(clip.posted_at, now - 5'700'000);
    EXPECT_EQ(clip.utc_offset_min, 540);

    // Index 7 lies outside the three names, which gives an empty name and no failure.
    auto outside = sample_clip(names, now, 1, 7, 0, "now", std::nullopt, {}, 0);
    EXPECT_EQ(outside.display_name, "");
    EXPECT_FALSE(outside.caption);
    EXPECT_EQ(outside.posted_at, now);
}

}
}
