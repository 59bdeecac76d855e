// SPDX-License-Identifier: MIT
#include "core/api/moment.h"

#include "core/clock.h"
#include "core/time_source.h"
#include "fakes/fake_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace velmarin {
namespace {

using testing::FakeAnswer;
using testing::FakeRequest;
using testing::FakeService;

// Checks the moment fetch with its clock sample, nearby presence and replies to invitations
// against a fake service. fetch_moment takes its time from the source in MomentClock and hands
// start, end and server time to the callback, where record_clock_sample decides whether ClockSkew
// keeps an offset. A test sets the answers, makes the calls and then looks at the recorded
// requests. The server_now in this body is 5000 ms ahead of the time at which the manual time
// sources start.
constexpr char moment_body[] = R"({"day":"2026-12-16","now":{"slot":"n","kind":"now","state":"waiting","posted":false},"posted_slots":[],"server_now":1700000005000})";

class MomentRequests : public ::testing::Test {
protected:
    FakeService service;
    // Declared after service because its initializer needs the service's address, and members are
    // built in order of declaration. Each test gets a new pair, so request counts start at zero.
    ApiClient client = new_api_client(service.base_url(), "tok");
};

TEST_F(MomentRequests, FetchReadsTheMomentAndHandsOverTheClockSample)
{
    ManualTimeSource time(1'700'000'000'000);
    service.on("GET", "/api/moment", [&](FakeRequest const&) {
        // Moving the time inside the handler makes the request seem to take 400 ms. The sample
        // compares the server time with the middle of that span: 5000 - 400 / 2 = 4800.
        time.advance(400);
        return FakeAnswer::json(200, moment_body);
    });
    ClockSkew skew;
    MomentClock clock { &time, [&](std::uint64_t start, std::uint64_t end, std::optional<std::uint64_t> server) {
                           record_clock_sample(skew, start, end, server);
                       } };
    auto moment = fetch_moment(client, clock);
    ASSERT_TRUE(moment) << moment.error().full_text();
    EXPECT_EQ(moment->day, "2026-12-16");
    ASSERT_EQ(skew.offsets().size(), 1u);
    EXPECT_EQ(skew.offsets()[0], 5000 - 200);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/moment");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

TEST_F(MomentRequests, ASlowAnswerOrOneWithoutServerTimeRecordsNoSample)
{
    ManualTimeSource time(1'700'000'000'000);
    std::string body = moment_body;
    service.on("GET", "/api/moment", [&](FakeRequest const&) {
        // A request of 12 seconds gives no offset, although the body holds a server time.
        time.advance(12'000);
        return FakeAnswer::json(200, body);
    });
    ClockSkew skew;
    MomentClock clock { &time, [&](std::uint64_t start, std::uint64_t end, std::optional<std::uint64_t> server) {
                           record_clock_sample(skew, start, end, server);
                       } };
    ASSERT_TRUE(fetch_moment(client, clock));
    EXPECT_TRUE(skew.offsets().empty());

    body = R"({"day":"d","now":{"slot":"n","kind":"now","state":"waiting","posted":false},"posted_slots":[]})";
    // This replaces the slow handler, so the second fetch takes no time and the missing server_now
    // alone is why nothing is recorded.
    service.on("GET", "/api/moment", FakeAnswer::json(200, body));
    auto moment = fetch_moment(client, clock);
    ASSERT_TRUE(moment);
    EXPECT_EQ(moment->server_now, std::nullopt);
    EXPECT_TRUE(skew.offsets().empty());
}

TEST_F(MomentRequests, FailedFetchesGiveNoSample)
{
    int samples = 0;
    // The callback just counts, to show that neither an unreadable answer, a refused one nor a
    // missing token leads to a sample.
    MomentClock clock { nullptr, [&](auto, auto, auto) { ++samples; } };
    service.on("GET", "/api/moment", FakeAnswer::json(200, R"({"day":"d"})"));
    auto unreadable = fetch_moment(client, clock);
    ASSERT_FALSE(unreadable);
    // An answer that arrived but cannot be read is given the kind network, whereas a status of 500
    // gets a kind with its number.
    EXPECT_EQ(error_kind_code(unreadable.error()), "network");
    EXPECT_THAT(unreadable.error().full_text(), HasSubstr("missing field `now`"));

    service.on("GET", "/api/moment", FakeAnswer::json(500, "{}"));
    auto refused = fetch_moment(client, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_kind_code(refused.error()), "http:500");
    EXPECT_EQ(samples, 0);

    auto unsigned_client = new_api_client(service.base_url(), std::nullopt);
    auto unauthorized = fetch_moment(unsigned_client, clock);
    ASSERT_FALSE(unauthorized);
    EXPECT_TRUE(unauthorized.error().holds<UnauthorizedInfo>());
    EXPECT_EQ(service.request_count(), 2u);
}

TEST_F(MomentRequests, PresenceIsPutWithItsKeyAndWithdrawnWithoutBody)
{
    service.on("PUT", "/api/nearby/presence", FakeAnswer::json(200, R"({"invites":[{"id":"i1","from_name":"F","group_name":"G"}]})"));
    service.on("DELETE", "/api/nearby/presence", FakeAnswer::json(200, "{}"));
    // A key means PUT and no key means DELETE on the same path. The quote in this key shows that
    // it is escaped in the JSON body.
    auto put = put_nearby_presence(client, "k\"1");
    ASSERT_TRUE(put) << put.error().full_text();
    ASSERT_EQ(put->invites.size(), 1u);
    EXPECT_EQ(put->invites[0].id, "i1");
    auto withdrawn = put_nearby_presence(client, std::nullopt);
    ASSERT_TRUE(withdrawn) << withdrawn.error().full_text();
    EXPECT_TRUE(withdrawn->invites.empty());

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, R"({"instance_key":"k\"1"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, "/api/nearby/presence");
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_FALSE(requests[1].has_header("Content-Type"));
    EXPECT_NE(requests[1].header("Content-Length").value_or("0"), "1");

    // An empty answer is no NearbyReply.
    service.on("DELETE", "/api/nearby/presence", FakeAnswer::json(204, ""));
    auto empty = put_nearby_presence(client, std::nullopt);
    ASSERT_FALSE(empty);
    // The 204 status is a success, yet a reply has to be read from the body, so the empty body
    // becomes a transient error.
    EXPECT_TRUE(is_transient_error(empty.error()));
    EXPECT_EQ(transport_error_word(empty.error()), "通信");
}

TEST_F(MomentRequests, InviteRepliesGoToTheInvitesPath)
{
    // For replies the status decides: neither a body that is no JSON nor an empty one is an error.
    service.on("POST", "/api/nearby/invites/abc/decline", FakeAnswer::text(200, "not json"));
    service.on("POST", "/api/nearby/invites/abc/accept", FakeAnswer::json(200, ""));
    EXPECT_TRUE(reply_nearby_invite(client, "abc", InviteAnswer::Decline));
    EXPECT_TRUE(reply_nearby_invite(client, "abc", InviteAnswer::Accept));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/nearby/invites/abc/decline");
    EXPECT_EQ(requests[1].target, "/api/nearby/invites/abc/accept");
    EXPECT_FALSE(requests[0].has_header("Content-Type"));

    // These ids are empty or would change the path, and they are refused before a request is made,
    // as the count below shows.
    for (std::string_view bad : { "a/b", "../me", "", "a?x=1" }) {
        auto result = reply_nearby_invite(client, bad, InviteAnswer::Accept);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().text(), "invalid invite id");
    }
    EXPECT_EQ(service.request_count(), 2u);

    service.on("POST", "/api/nearby/invites/gone/accept", FakeAnswer::json(404, R"({"error":"not_found"})"));
    auto gone = reply_nearby_invite(client, "gone", InviteAnswer::Accept);
    ASSERT_FALSE(gone);
    EXPECT_EQ(error_kind_code(gone.error()), "http:404");
}

}
}
