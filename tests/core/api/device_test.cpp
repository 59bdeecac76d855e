// SPDX-License-Identifier: MIT
#include "core/api/device.h"

#include "support/api_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmarin {
namespace {

using testing::FakeAnswer;

// Checks the device calls: logout, web session and phone link creation, browser hand-off, and the
// desktop metadata request. Most tests register an answer on the fixture's fake service, make the
// call and compare the recorded request with the decoded value or error. The hand-off url rule is
// also tested as a plain function, without the service. The metadata calls differ from the rest in
// that they go out without a token.
class DeviceRequests : public testing::ApiRequestTest { };

TEST_F(DeviceRequests, PostsWithoutBody)
{
    // Logout must succeed on the status alone, since this body is not JSON.
    service.on("POST", "/api/device/logout", FakeAnswer::json(200, "not read"));
    // The extra key shows that unknown fields in the reply are ignored.
    service.on("POST", "/api/device/web-session", FakeAnswer::json(200, R"({"code":"WS1","other":[1]})"));
    service.on("POST", "/api/device/phone-link", FakeAnswer::json(200, R"({"url":"https://p/x","ticket":"t","expires_in":300})"));
    ASSERT_TRUE(logout_device(client));
    auto code = create_web_session(client);
    ASSERT_TRUE(code) << code.error().full_text();
    EXPECT_EQ(*code, "WS1");
    auto link = create_phone_link(client);
    ASSERT_TRUE(link) << link.error().full_text();
    EXPECT_EQ(link->ticket, "t");
    EXPECT_EQ(link->expires_in, 300u);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    // A POST without a body must not announce a content type, though it still carries the token.
    for (auto const& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(r.has_header("Content-Type")) << r.target;
        EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    }

    EXPECT_TRUE(logout_device(anonymous).error().holds<UnauthorizedInfo>());
    EXPECT_TRUE(create_web_session(anonymous).error().holds<UnauthorizedInfo>());
    // The count is unchanged from above, so the two anonymous calls were refused locally.
    EXPECT_EQ(service.request_count(), 3u);
}

// On these two routes a 404 means the server does not know the feature yet, and the user is told
// so.
TEST_F(DeviceRequests, NewFeatureRefusals)
{
    // The body carries an unrelated error code on purpose: the message must follow from the 404
    // and not from that code.
    for (auto path : { "/api/device/web-session", "/api/device/phone-link" })
        service.on("POST", path, FakeAnswer::json(404, R"({"error":"group_full"})"));
    auto session = create_web_session(client);
    ASSERT_FALSE(session);
    EXPECT_EQ(error_user_message(session.error()), "The server doesn't support this yet. Please wait a while and try again");
    auto link = create_phone_link(client);
    ASSERT_FALSE(link);
    EXPECT_EQ(error_user_message(link.error()), "The server doesn't support this yet. Please wait a while and try again");

    service.on("POST", "/api/device/web-session", FakeAnswer::json(500, ""));
    EXPECT_EQ(create_web_session(client).error().find<HttpInfo>()->status, 500);
    // A 200 without the code field is a decoding error, so an empty session code cannot pass as
    // success.
    service.on("POST", "/api/device/web-session", FakeAnswer::json(200, "{}"));
    EXPECT_TRUE(create_web_session(client).error().holds<JsonInfo>());
}

TEST_F(DeviceRequests, HandOff)
{
    // The address is built from the running service because its port is part of the origin being
    // compared.
    service.on("POST", "/api/device/web-handoff", FakeAnswer::json(200, R"({"url":")" + service.base_url() + R"(/handoff?t=1"})"));
    auto url = web_handoff(client, "account");
    ASSERT_TRUE(url) << url.error().full_text();
    EXPECT_EQ(*url, service.base_url() + "/handoff?t=1");
    auto request = only_request();
    EXPECT_EQ(request.body, R"({"next":"account"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    // The entries break the origin rule in different ways: another host, a file url, the right
    // host on the next port, user information before the right host and port, and an application
    // scheme. The error text is the same for all of them.
    for (std::string bad : { std::string("https://evil.example/x"), std::string("file:///etc/passwd"),
             "http://127.0.0.1:" + std::to_string(service.port() + 1) + "/x", "http://user@127.0.0.1:" + std::to_string(service.port()) + "/x",
             std::string("velmarin://x") }) {
        service.on("POST", "/api/device/web-handoff", FakeAnswer::json(200, R"({"url":")" + bad + R"("})"));
        auto refused = web_handoff(client, "account");
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().text(), "invalid hand-off url");
    }
}

// Compares urls by parsed origin rather than by text. Host case and the default port 443 make no
// difference, and [::1] equals [0:0::1]. Plain http passes for the loopback hosts but fails for
// svc.example even when the server uses it too. A longer host that begins with the server's name
// is refused.
TEST(HandOffUrls, OnlyTheServersOwnOrigin)
{
    struct Case {
        std::string url;
        std::string server;
        bool ok;
    };
    for (auto const& c : {
             Case { "https://svc.example/x", "https://svc.example", true },
             Case { "https://SVC.example:443/x", "https://svc.example", true },
             Case { "http://localhost:8080/x", "http://localhost:8080", true },
             Case { "http://[::1]:8080/x", "http://[0:0::1]:8080", true },
             Case { "http://svc.example/x", "http://svc.example", false },
             Case { "http://svc.example/x", "https://svc.example", false },
             Case { "https://svc.example.evil/x", "https://svc.example", false },
             Case { "https://svc.example:8443/x", "https://svc.example", false },
         })
        EXPECT_EQ(is_handoff_url(c.url, c.server), c.ok) << c.url << " on " << c.server;
}

// Uses the client that has a token, so the absent Authorization header is a property of these
// calls and not of the client.
TEST_F(DeviceRequests, DesktopMetaCarriesNoToken)
{
    service.on("GET", "/api/desktop/meta", FakeAnswer::json(200, R"({"min_version":"0.1.0","server_now":1700000000500})"));
    auto meta = fetch_desktop_meta(client);
    ASSERT_TRUE(meta) << meta.error().full_text();
    EXPECT_EQ(meta->min_version, "0.1.0");
    EXPECT_EQ(meta->server_now, 1'700'000'000'500u);
    ASSERT_TRUE(report_first_launch(client, false));
    ASSERT_TRUE(report_first_launch(client, true));

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/api/desktop/meta");
    EXPECT_EQ(requests[1].method, "GET");
    // The launch report reuses the metadata route and passes its flag in the query, as 0 for false
    // and 1 for true.
    EXPECT_EQ(requests[1].target, "/api/desktop/meta?launch=first&game=0");
    EXPECT_EQ(requests[2].target, "/api/desktop/meta?launch=first&game=1");
    for (auto const& r : requests)
        EXPECT_FALSE(r.has_header("Authorization"));
}

TEST_F(DeviceRequests, TimedMetaGivesTheClockSample)
{
    std::uint64_t clock = 1'000;
    // Adds 10 before returning, so the first reading is 1010 and the second 1020. The values below
    // therefore show one reading before the request and one after it, with no others in between.
    auto now = [&] { return clock += 10; };
    service.on("GET", "/api/desktop/meta", FakeAnswer::json(200, "{}"));
    auto timed = fetch_desktop_meta_timed(anonymous, now);
    ASSERT_TRUE(timed) << timed.error().full_text();
    EXPECT_EQ(timed->start_ms, 1'010u);
    EXPECT_EQ(timed->end_ms, 1'020u);
    // The reply had no server time, and that stays absent instead of becoming zero, which would
    // look like a real clock value.
    EXPECT_FALSE(timed->meta.server_now);

    service.on("GET", "/api/desktop/meta", FakeAnswer::json(503, ""));
    EXPECT_FALSE(fetch_desktop_meta_timed(anonymous, now));
}

}
}
