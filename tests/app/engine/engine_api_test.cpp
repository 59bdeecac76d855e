// SPDX-License-Identifier: MIT
#include "app/engine/engine_api.h"

#include "app/engine/user_messages.h"
#include "core/diag.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::EngineFixture;
namespace fs = std::filesystem;

namespace {

// Checks how the engine builds its API client, shows messages and errors, and signs the device
// out. The error tests pass an `Error` to `show_error` and read the result back from the locked
// state, the shell's record and the log file. An unauthorized error does more than show text: with
// a token held it signs the device out, without one it only reports. The fixture selects English
// before each test, so texts can be compared word for word.
struct EnglishUi : ::testing::Test {
    EnglishUi()
    {
        velmarin::testing::set_env("VELMARIN_LANG", "en");
        set_current_lang(Lang::En);
    }
};

}

TEST(EngineApi, ClientCarriesTheServerAndACopyOfTheToken)
{
    Settings settings = default_settings();
    settings.server_url = "https://service.example/";
    settings.token = "device-token";
    EngineFixture f(settings);
    auto client = api_client(*f);
    EXPECT_EQ(client.base, "https://service.example");
    EXPECT_EQ(client.token, "device-token");
    // The client made earlier keeps its token, so a sign-out does not change a request already
    // being prepared; only clients made afterwards go without.
    lock_state(*f)->settings.token.reset();
    EXPECT_EQ(client.token, "device-token") << "a copy";
    EXPECT_FALSE(api_client(*f).token.has_value());
}

TEST_F(EnglishUi, ErrorsGetTheRetryHintAndKeepTheMessage)
{
    velmarin::testing::TempDir logs;
    // The log path is process-wide, so it is cleared at the end, before later tests could write
    // into a deleted folder.
    set_diag_log_path(logs / "log.txt");
    EngineFixture f;
    show_message(*f, "earlier message");
    // The screen gets only the outer message plus the retry hint. The log gets the whole cause
    // chain, with the line break turned into `⏎` so that the entry stays on one line.
    show_error(*f, Error::message("The server is busy").caused_by(Error::message("line one\nline two")), ClearsOnPoll::Yes);
    {
        auto state = lock_state(*f);
        EXPECT_EQ(state->error, "The server is busy. Please wait a moment and try again");
        EXPECT_TRUE(state->error_clears_on_poll);
        EXPECT_EQ(state->message, "earlier message") << "a new error leaves the message";
    }
    EXPECT_NE(velmarin::testing::read_text(logs / "log.txt").find("[error] The server is busy: line one ⏎ line two"), std::string::npos);
    show_error(*f, Error::message("Please log in again"), ClearsOnPoll::No);
    EXPECT_EQ(lock_state(*f)->error, "Please log in again");
    EXPECT_FALSE(lock_state(*f)->error_clears_on_poll);
    // One push for the first message and one for each of the two errors.
    EXPECT_EQ(f.pushes(), 3u);
    show_message(*f, "later");
    EXPECT_FALSE(lock_state(*f)->error.has_value()) << "a new message clears the error";
    testing_hooks::clear_diag_log_path();
}

TEST_F(EnglishUi, RefusedTokenSignsTheDeviceOut)
{
    Settings settings = default_settings();
    settings.token = "device-token";
    EngineFixture f(settings);
    lock_state(*f)->kept_clip = PendingFirst {};
    show_error(*f, unauthorized_error(), ClearsOnPoll::No);
    auto state = lock_state(*f);
    EXPECT_FALSE(state->settings.token.has_value());
    EXPECT_FALSE(state->kept_clip.has_value());
    EXPECT_EQ(state->error, "You were logged out. Please log in again.");
    EXPECT_EQ(f.shell->sign_outs(), 1);
}

TEST_F(EnglishUi, MissingTokenDoesNotDeleteTheKeptClip)
{
    EngineFixture f;
    fs::create_directories(f.engine->first_run_dir);
    velmarin::testing::write_text(f.engine->first_run_dir / "pending.json", "{}");
    lock_state(*f)->kept_clip = PendingFirst {};
    // The same error as in the test above, but with no token held there is nothing to sign out of,
    // so the kept clip has to survive in memory and on disk.
    show_error(*f, unauthorized_error(), ClearsOnPoll::No);
    EXPECT_TRUE(lock_state(*f)->kept_clip.has_value());
    EXPECT_TRUE(fs::exists(f.engine->first_run_dir / "pending.json"));
    EXPECT_EQ(f.shell->sign_outs(), 0);
}

TEST_F(EnglishUi, SignOutWithdrawsThePresenceFirst)
{
    velmarin::testing::FakeService service;
    std::optional<std::string> authorization;
    service.on("DELETE", "/api/nearby/presence", [&](velmarin::testing::FakeRequest const& request) {
        authorization = request.header("Authorization");
        return velmarin::testing::FakeAnswer::json(200, R"({"invites":[]})");
    });
    Settings settings = default_settings();
    settings.server_url = service.base_url();
    settings.token = "device-token";
    EngineFixture f(settings);
    // The withdrawal depends on this record; once the first sign-out has used it, the second sends
    // nothing.
    lock_state(*f)->nearby.last_presence = NearbyState::Presence { "instance", 1 };
    sign_out_locally(*f);
    ASSERT_EQ(service.request_count(), 1u);
    EXPECT_EQ(authorization, "Bearer device-token") << "withdrawn while the token is still held";
    EXPECT_FALSE(lock_state(*f)->settings.token.has_value());

    sign_out_locally(*f);
    EXPECT_EQ(service.request_count(), 1u) << "nothing more to withdraw";
}

TEST_F(EnglishUi, RefusedTokenSendsNoWithdrawal)
{
    velmarin::testing::FakeService service;
    Settings settings = default_settings();
    settings.server_url = service.base_url();
    settings.token = "device-token";
    EngineFixture f(settings);
    lock_state(*f)->nearby.last_presence = NearbyState::Presence { "instance", 1 };
    show_error(*f, unauthorized_error(), ClearsOnPoll::No);
    // The service has already refused this token, so no request is made with it, yet the local
    // presence record is still dropped.
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_FALSE(lock_state(*f)->nearby.last_presence.has_value());
}
