// SPDX-License-Identifier: MIT
#include "core/api/account.h"

#include "support/api_fixture.h"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmarin {
namespace {

using testing::FakeAnswer;

// Tests the account calls against a fake service: each test registers an answer, makes the call,
// then compares the recorded request and the parsed result or error. Input that is refused locally
// must leave the request count unchanged. The last test needs no service and pins down the short
// code rules that withdrawing a report depends on.
class AccountRequests : public testing::ApiRequestTest { };

TEST_F(AccountRequests, FetchMe)
{
    service.on("GET", "/api/me", FakeAnswer::json(200, R"({"user":{"id":"u1","display_name":"Aki"},"analytics_consent":null})"));
    auto me = fetch_me(client);
    ASSERT_TRUE(me) << me.error().full_text();
    EXPECT_EQ(me->user.display_name, "Aki");
    // A null consent is a valid answer and tests as false here.
    EXPECT_FALSE(me->analytics_consent);
    EXPECT_EQ(only_request().header("Authorization"), "Bearer tok");
    // The anonymous client fails before anything is sent, which is why the count below is still 1.
    EXPECT_TRUE(fetch_me(anonymous).error().holds<UnauthorizedInfo>());
    EXPECT_EQ(service.request_count(), 1u);
}

// Each PUT with its exact body; the answer is not read.
TEST_F(AccountRequests, PutBodies)
{
    // The body is deliberately not JSON: a call that tried to parse it would fail the checks
    // below.
    for (auto path : { "/api/me/vrc", "/api/me/prefs", "/api/me/capture", "/api/me/analytics" })
        service.on("PUT", path, FakeAnswer::json(200, "not json"));
    struct Case {
        std::function<Result<void>()> call;
        std::string path;
        std::string body;
    };
    // Bodies are compared as exact text, so key order and spacing count. The display name precedes
    // the user id in the JSON although the arguments come the other way round.
    std::vector<Case> cases {
        { [&] { return put_me_vrc(client, "usr_1", "名前"); }, "/api/me/vrc", R"({"vrc_display_name":"名前","vrc_user_id":"usr_1"})" },
        { [&] { return put_me_prefs(client, Lang::ZhHant); }, "/api/me/prefs", R"({"locale":"zh-Hant"})" },
        { [&] { return put_me_prefs(client, Lang::Ja); }, "/api/me/prefs", R"({"locale":"ja"})" },
        { [&] { return put_capture_interval(client, 0); }, "/api/me/capture", R"({"notify_interval":0})" },
        { [&] { return put_capture_interval(client, 60); }, "/api/me/capture", R"({"notify_interval":60})" },
        { [&] { return put_analytics_consent(client, false); }, "/api/me/analytics", R"({"consent":false})" },
        { [&] { return put_analytics_consent(client, true); }, "/api/me/analytics", R"({"consent":true})" },
    };
    for (auto const& c : cases) {
        auto result = c.call();
        ASSERT_TRUE(result) << c.path << ": " << result.error().full_text();
        // Requests pile up across the cases, so the last one belongs to the call just made.
        auto sent = service.requests().back();
        EXPECT_EQ(sent.method, "PUT");
        EXPECT_EQ(sent.target, c.path);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    }
}

TEST_F(AccountRequests, CaptureIntervalsOutsideTheFourSendNothing)
{
    // Values such as 1, 14 and 61 lie next to plausible intervals, so a check for a range or a
    // rounding to the nearest would be noticed. 0 and 60 are accepted in the test above.
    for (std::uint32_t minutes : { 1u, 14u, 45u, 61u, 120u }) {
        auto result = put_capture_interval(client, minutes);
        ASSERT_FALSE(result) << minutes;
        EXPECT_EQ(result.error().text(), "invalid interval");
    }
    // The refusal comes from the client itself; no answer was registered for this path.
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(AccountRequests, PostReport)
{
    service.on("POST", "/api/me/diag-reports", FakeAnswer::json(201, R"({"id":"abcd2345","expires_at":99})"));
    auto created = post_diag_report(client, "report ✓\nline");
    ASSERT_TRUE(created) << created.error().full_text();
    // Lower case is accepted in the answer, and the id is not rewritten to upper case.
    EXPECT_EQ(created->id, "abcd2345") << "checked, and passed on as the service gave it";
    EXPECT_EQ(created->expires_at, 99u);
    auto request = only_request();
    EXPECT_EQ(request.method, "POST");
    // The report travels as raw text, with its line break and non-ASCII character unescaped,
    // unlike the JSON bodies above.
    EXPECT_EQ(request.body, "report ✓\nline");
    EXPECT_EQ(request.header("Content-Type"), "text/plain; charset=utf-8");

    // Five ids contain one of the excluded characters 0, 1, I, L and O; the last has nine
    // characters instead of eight.
    for (auto id : { "abcd2340", "abcd2341", "ABCD234I", "ABCD234L", "ABCD234O", "ABCD23456" }) {
        // Doubled braces are fmt's way to write a literal brace.
        service.on("POST", "/api/me/diag-reports", FakeAnswer::json(201, fmt::format(R"({{"id":"{}","expires_at":1}})", id)));
        auto refused = post_diag_report(client, "r");
        ASSERT_FALSE(refused) << id;
        // The status was a success, yet an unusable id makes the whole answer a server error that
        // carries the 201.
        EXPECT_EQ(refused.error().text(), "Something went wrong on the server (201)");
    }
}

TEST_F(AccountRequests, ReportRefusals)
{
    std::string const too_many = "Too many attempts in a short time. Please wait a while and try again.";
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // A 404 gives a fixed text whatever the body says. For a 429 the server's message is shown
    // after trimming, unless it is blank, null, contains markup or is 201 characters long; those
    // cases and unreadable bodies fall back to the general wording. A 503 names its status.
    for (auto const& c : {
             Case { 404, R"({"error":"group_full"})", "The server doesn't support this yet. Please wait a while and try again" },
             Case { 429, R"({"message":"  "})", too_many },
             Case { 429, R"({"message":null})", too_many },
             Case { 429, "", too_many },
             Case { 429, "<html>", too_many },
             Case { 429, R"({"message":"Wait 5 minutes"})", "Wait 5 minutes" },
             Case { 429, R"({"message":"  Wait 5 minutes "})", "Wait 5 minutes" },
             Case { 429, R"({"message":"<b>Wait</b>"})", too_many },
             Case { 429, R"({"message":")" + std::string(201, 'w') + R"("})", too_many },
             Case { 503, R"({"error":"x"})", "Something went wrong on the server (503)" },
         }) {
        SCOPED_TRACE(c.body);
        service.on("POST", "/api/me/diag-reports", FakeAnswer::json(c.status, c.body));
        auto refused = post_diag_report(client, "r");
        ASSERT_FALSE(refused);
        // Stops here if the error has no HTTP detail, because the next lines dereference the
        // pointer.
        ASSERT_TRUE(refused.error().find<HttpInfo>());
        EXPECT_EQ(refused.error().find<HttpInfo>()->status, c.status);
        // The "group_full" of the 404 must not survive as an error code. The 503 case is left out
        // of this check.
        if (c.status != 503) {
            EXPECT_FALSE(refused.error().find<HttpInfo>()->code);
        }
        EXPECT_EQ(error_user_message(refused.error()), c.message);
    }
}

TEST_F(AccountRequests, WithdrawReport)
{
    service.on("DELETE", "/api/me/diag-reports/ABCDEFGH", FakeAnswer::json(204, ""));
    // The code is normalised before it enters the path: spaces and hyphen go, letters become upper
    // case, and " abcd-efgh " is requested as ABCDEFGH.
    ASSERT_TRUE(withdraw_diag_report(client, " abcd-efgh "));
    auto request = only_request();
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.target, "/api/me/diag-reports/ABCDEFGH");
    EXPECT_EQ(request.body, "");

    // Text that is no short code must not become part of the path. It is refused with the wording
    // of a 400, and the count stays at the one earlier request.
    auto bad = withdraw_diag_report(client, "../../device/logout");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "Something went wrong on the server (400)");
    EXPECT_EQ(service.request_count(), 1u);
}

TEST(ShortCodes, Normalisation)
{
    struct Case {
        std::string text;
        std::optional<std::string> code;
    };
    // Hyphens and white space, including U+00A0 and U+3000, are dropped wherever they stand, then
    // exactly eight characters must remain. I, L, 0 and 1 are refused rather than mapped to a
    // similar character, and the full-width A is not converted to a plain one.
    for (auto const& c : {
             Case { "abcd-efgh", "ABCDEFGH" },
             Case { " 2345 6789 ", "23456789" },
             Case { "\t2345\u00A06789\u3000\n", "23456789" },
             Case { "2-3-4-5-6-7-8-9", "23456789" },
             Case { "ABCDEFGI", std::nullopt },
             Case { "ABCDEFGL", std::nullopt },
             Case { "ABCDEFG0", std::nullopt },
             Case { "ABCDEFG1", std::nullopt },
             Case { "ABCDEFG", std::nullopt },
             Case { "ABCDEFGHJ", std::nullopt },
             Case { "ABCDEFG_", std::nullopt },
             Case { "ＡBCDEFGH", std::nullopt },
             Case { "", std::nullopt },
         }) {
        EXPECT_EQ(normalize_short_code(c.text), c.code) << c.text;
        // The check accepts whatever can be normalised, so "abcd-efgh" passes too; a caller that
        // needs the plain form has to normalise it.
        EXPECT_EQ(is_short_code(c.text), c.code.has_value()) << c.text;
    }
}

}
}
