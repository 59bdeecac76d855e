// SPDX-License-Identifier: MIT
#include "core/api/auth.h"

#include "support/api_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmarin {
namespace {

using testing::FakeAnswer;

constexpr std::string_view started_answer = R"({"id":"abcdefgh","auth_url":"https://svc.example/auth/app/abcdefgh"})";

class AppLogin : public testing::ApiRequestTest { };

TEST(AppAuthStartBody, MembersInOrderAndOnlyWhenGiven)
{
    AppAuthStart start { "discord", "CH", std::nullopt, "deeplink", std::nullopt, false };
    EXPECT_EQ(app_auth_start_body(start), R"({"provider":"discord","code_challenge":"CH","return":"deeplink"})");
    start.switch_account = true;
    EXPECT_EQ(app_auth_start_body(start), R"({"provider":"discord","code_challenge":"CH","return":"deeplink","switch":true})");
    start = { "google", "CH", 53124, "loopback", "INV1", true };
    EXPECT_EQ(app_auth_start_body(start),
        R"({"provider":"google","code_challenge":"CH","port":53124,"return":"loopback","invite":"INV1","switch":true})");
}

TEST_F(AppLogin, StartSendsWithoutTokenAndChecksTheAnswer)
{
    service.on("POST", "/api/app-auth/start", FakeAnswer::json(200, std::string(started_answer)));
    AppAuthStart start { "discord", "CH", std::nullopt, "deeplink", std::nullopt, false };
    auto started = start_app_auth(client, start);
    ASSERT_TRUE(started) << started.error().full_text();
    EXPECT_EQ(started->id, "abcdefgh");
    EXPECT_EQ(started->expires_in, 600u);
    auto request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/app-auth/start");
    EXPECT_FALSE(request.has_header("Authorization"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"provider":"discord","code_challenge":"CH","return":"deeplink"})");

    // Answers whose id or page fail the checks.
    for (auto answer : {
             R"({"id":"abcdefg","auth_url":"https://svc.example/auth/app/x"})",
             R"({"id":"abcdefgh","auth_url":"ftp://svc.example/auth/app/x"})",
             R"({"id":"abcdefgh","auth_url":"https://svc.example/auth/other"})",
             R"({"id":"abcdefgh","auth_url":"https://user@svc.example/auth/app/x"})",
             R"({"id":"abcdefgh","auth_url":"https://svc.example/auth/app/../../evil"})",
             R"({"id":"abcd efgh","auth_url":"https://svc.example/auth/app/x"})",
         }) {
        service.on("POST", "/api/app-auth/start", FakeAnswer::json(200, answer));
        auto refused = start_app_auth(anonymous, start);
        ASSERT_FALSE(refused) << answer;
        EXPECT_EQ(refused.error().text(), "Something went wrong on the server (200)");
    }
}

TEST_F(AppLogin, StartRefusals)
{
    AppAuthStart start { "google", "CH", std::nullopt, "deeplink", std::nullopt, false };
    service.on("POST", "/api/app-auth/start", FakeAnswer::json(404, R"({"error":"provider_disabled"})"));
    auto disabled = start_app_auth(anonymous, start);
    ASSERT_FALSE(disabled);
    EXPECT_EQ(app_auth_error_of(disabled.error()), AppAuthError::ProviderDisabled);
    EXPECT_EQ(disabled.error().text(), "provider_disabled");

    service.on("POST", "/api/app-auth/start", FakeAnswer::json(404, ""));
    auto missing = start_app_auth(anonymous, start);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(app_auth_error_of(missing.error()));
    EXPECT_EQ(error_user_message(missing.error()), "The server doesn't support this yet. Please wait a while and try again");

    set_current_lang(Lang::Ja);
    service.on("POST", "/api/app-auth/start", FakeAnswer::json(429, R"({"message":"slow down"})"));
    auto limited = start_app_auth(anonymous, start);
    ASSERT_FALSE(limited);
    EXPECT_EQ(error_user_message(limited.error()), "短い時間に何度も試されました。しばらく待ってから、もう一度お試しください。");
    EXPECT_FALSE(is_transient_error(limited.error())) << "retrying runs into the same limit";
    EXPECT_FALSE(limited.error().find<HttpInfo>()) << "a plain refusal with its own text";

    service.on("POST", "/api/app-auth/start", FakeAnswer::json(500, "{}"));
    auto broken = start_app_auth(anonymous, start);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().find<HttpInfo>()->status, 500);

    service.on("POST", "/api/app-auth/start", FakeAnswer::json(200, R"({"id":"abcdefgh"})"));
    auto unreadable = start_app_auth(anonymous, start);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().holds<JsonInfo>());
}

TEST_F(AppLogin, Redeem)
{
    service.on("POST", "/api/app-auth/redeem", FakeAnswer::json(200, R"({"token":"T"})"));
    auto redeemed = redeem_app_auth(client, "ID123456", "CODE", "VER");
    ASSERT_TRUE(redeemed) << redeemed.error().full_text();
    EXPECT_EQ(redeemed->token, "T");
    EXPECT_FALSE(redeemed->new_user);
    EXPECT_FALSE(redeemed->joined);
    auto request = only_request();
    EXPECT_EQ(request.target, "/api/app-auth/redeem");
    EXPECT_EQ(request.body, R"({"code":"CODE","id":"ID123456","verifier":"VER"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.has_header("Authorization"));

    struct Case {
        int status;
        std::optional<AppAuthError> kind;
    };
    for (auto c : { Case { 400, AppAuthError::Invalid }, Case { 403, AppAuthError::Suspended },
             Case { 404, AppAuthError::CodeWrong }, Case { 410, AppAuthError::Expired }, Case { 401, std::nullopt },
             Case { 429, std::nullopt } }) {
        service.on("POST", "/api/app-auth/redeem", FakeAnswer::json(c.status, R"({"error":"expired"})"));
        auto refused = redeem_app_auth(anonymous, "ID123456", "CODE", "VER");
        ASSERT_FALSE(refused) << c.status;
        EXPECT_EQ(app_auth_error_of(refused.error()), c.kind) << c.status;
        if (c.status == 401) {
            EXPECT_TRUE(refused.error().holds<UnauthorizedInfo>());
        }
        if (c.status == 429) {
            EXPECT_EQ(refused.error().text(), "Too many attempts in a short time. Please wait a while and try again.");
            EXPECT_FALSE(is_transient_error(refused.error()));
        }
    }
    EXPECT_EQ(app_auth_error_text(AppAuthError::Suspended), "account_suspended");
    EXPECT_EQ(app_auth_error_text(AppAuthError::Invalid), "invalid_request");
}

TEST(AppAuthChecks, AuthIds)
{
    for (std::string id : { std::string(8, 'a'), std::string(128, 'Z'), std::string("a-b_C9xy") })
        EXPECT_TRUE(is_auth_id(id)) << id;
    for (std::string id : { std::string(7, 'a'), std::string(129, 'a'), std::string(), std::string("abcd efgh"),
             std::string("abcd.efgh"), std::string("abcdéfgh") })
        EXPECT_FALSE(is_auth_id(id)) << id;
}

TEST(AppAuthChecks, AuthPages)
{
    for (auto url : { "https://svc.example/auth/app/", "http://127.0.0.1:8080/auth/app/x?y=1", "HTTPS://svc.example/auth/app/a/b",
             "https://:pw@svc.example/auth/app/x", "https://svc.example/auth/app/./x" })
        EXPECT_TRUE(is_app_auth_url(url)) << url;
    for (auto url : { "https://svc.example/auth/app", "https://svc.example/auth/", "ftp://svc.example/auth/app/",
             "https:///auth/app/", "https://u@svc.example/auth/app/", "https://svc.example/auth/app/../x",
             "https://svc.example/auth/app/%2e%2e/x", "javascript:alert(1)//auth/app/", "/auth/app/x",
             "https://svc.example:99999/auth/app/", "https://svc.example\\@evil/auth/app/", "https://svc.example/auth/app/ x", "" })
        EXPECT_FALSE(is_app_auth_url(url)) << url;
}

}
}
