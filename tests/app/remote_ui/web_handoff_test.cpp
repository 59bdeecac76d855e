// SPDX-License-Identifier: MIT
// The web hand-off against the fake service and a fake desktop opener: the address the
// service answers is opened only when it is the server's own, a refusal signs out on 401,
// and without a device token nothing is asked.
#include "app/engine/engine_fixture.h"
#include "app/remote_ui/web_handoff.h"
#include "remote_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

using testing::FakeAnswer;
using testing::FakeOpener;
using testing::FakeService;

// Calls web_handoff() directly, without a window, and checks what is left behind in the engine,
// the log and the opener. Each run() builds a new engine with the given token, performs one
// hand-off and copies the outcome into the fixture before that engine goes away. The service, the
// opener, the log and the counter `shown` live as long as the test, so a test with several runs
// resets what it counts. The last test checks the address rule alone, through
// is_handoff_address().
Settings signed_in_to(std::string server_url, std::optional<std::string> token)
{
    Settings settings = default_settings();
    settings.server_url = std::move(server_url);
    settings.token = std::move(token);
    return settings;
}

class WebHandoffTest : public ::testing::Test {
protected:
    void SetUp() override { set_current_lang(Lang::En); }

    void run(std::optional<std::string> token)
    {
        testing::EngineFixture fixture(signed_in_to(service.base_url(), std::move(token)));
        // The hand-off has finished when the call returns, so the state can be read right after
        // it. Only the opener, a separate process, has to be waited for.
        web_handoff(*fixture, [&] { ++shown; });
        // Also true when the run began without a token, so it means a sign-out only for runs that
        // were given one.
        signed_out = !lock_state(*fixture)->settings.token;
        error = lock_state(*fixture)->error;
    }

    FakeService service;
    FakeOpener opener;
    testing::LogCapture log;
    int shown { 0 };
    bool signed_out { false };
    std::optional<std::string> error;
};

TEST_F(WebHandoffTest, WithoutATokenOnlyTheWindowComesForward)
{
    run(std::nullopt);
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(opener.opened().empty());
}

TEST_F(WebHandoffTest, OpensTheServersAddress)
{
    service.on("POST", "/api/device/web-handoff", FakeAnswer::json(200, R"({"url":")" + service.base_url() + R"(/auth/handoff?t=1"})"));
    run("token");
    ASSERT_TRUE(opener.wait_for(1));
    EXPECT_EQ(opener.opened().at(0), service.base_url() + "/auth/handoff?t=1");
    // On success the browser takes over and the window is not brought forward.
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(error);
}

TEST_F(WebHandoffTest, RefusedAnswersAreLoggedShownAndOpenNothing)
{
    struct Case {
        FakeAnswer answer;
        bool signs_out;
    };
    Case const cases[] = {
        { FakeAnswer::json(401, R"({"error":"unauthorized"})"), true },
        { FakeAnswer::json(500, R"({"error":"oops"})"), false },
        { FakeAnswer::json(200, R"({"link":"x"})"), false },
        { FakeAnswer::json(200, R"({"url":5})"), false },
        { FakeAnswer::text(200, "not json"), false },
        // Another host over plain http, another scheme: never opened.
        { FakeAnswer::json(200, R"({"url":"http://evil.example/steal?token=secret"})"), false },
        { FakeAnswer::json(200, R"({"url":"file:///etc/passwd"})"), false },
    };
    for (auto const& c : cases) {
        service.on("POST", "/api/device/web-handoff", c.answer);
        // The counter and the log collect over the runs, so both are emptied before each case.
        shown = 0;
        log.take();
        run("token");
        EXPECT_EQ(shown, 1) << c.answer.body;
        // Only the 401 drops the token; a failing or malformed answer shows an error and leaves
        // the player signed in.
        EXPECT_EQ(signed_out, c.signs_out) << c.answer.body;
        EXPECT_TRUE(error) << c.answer.body;
        auto lines = log.take();
        auto failure = std::find_if(lines.begin(), lines.end(), [](auto const& line) { return line.starts_with("[login] ブラウザへのログイン引き継ぎに失敗しました: "); });
        ASSERT_NE(failure, lines.end()) << c.answer.body;
        // The "secret" stands in the query of the foreign address, so this would catch a log line
        // that quotes the refused address in full.
        EXPECT_EQ(failure->find("secret"), std::string::npos) << "no query in the log: " << *failure;
    }
    EXPECT_TRUE(opener.opened().empty());
}

TEST(HandoffAddress, OnlyTheServersOwnSecureAddresses)
{
    struct Case {
        std::string_view server;
        std::string_view url;
        bool ok;
    };
    Case const cases[] = {
        { "https://svc.example", "https://svc.example/x?t=1", true },
        { "https://svc.example/app/", "https://svc.example:443/x", true },
        { "https://svc.example", "https://other.example/x", false },
        { "https://svc.example", "http://svc.example/x", false },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true },
        { "http://svc.example", "http://svc.example/x", false },
        { "https://svc.example", "javascript:alert(1)", false },
        { "https://svc.example", "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_handoff_address(c.server, c.url), c.ok) << c.server << " " << c.url;
}

}
}
