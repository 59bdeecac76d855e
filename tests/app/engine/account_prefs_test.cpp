// SPDX-License-Identifier: MIT
#include "app/engine/account_prefs.h"

#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace velmarin;
using velmarin::testing::EngineFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeRequest;
using velmarin::testing::FakeService;
using velmarin::testing::LogCapture;

namespace {

// Drives the engine's account calls against an in-process fake server and checks three effects:
// the JSON that arrives, the state left in the engine, and the log lines written. A test first
// puts the engine state in place under its lock, then calls one of the send functions, then reads
// back the recorded requests. The fake service and log capture keep everything since the test
// began, so counts and last entries build up across calls within a test. Registering a path again
// swaps its answer, which is how a test moves between success and failure.
Settings signed_in_settings(std::string const& server)
{
    Settings settings = default_settings();
    settings.server_url = server;
    settings.token = "device-token";
    return settings;
}

// Gives each test a signed-in engine whose three account routes answer 200 until the test
// registers something else.
class AccountPrefsTest : public ::testing::Test {
protected:
    AccountPrefsTest()
    {
        // The language is fixed here so that no test depends on what an earlier one left behind.
        // The expected log lines are Japanese even so.
        set_current_lang(Lang::En);
        service.on("PUT", "/api/me/vrc", FakeAnswer::json(200, "{}"));
        service.on("PUT", "/api/me/prefs", FakeAnswer::json(200, "{}"));
        service.on("PUT", "/api/me/capture", FakeAnswer::json(200, "{}"));
    }

    // Sets both halves of the VRChat identity under one lock, so they change together; nullopt
    // clears a half. The lock is released on return, before the test calls into the engine.
    void see_vrchat_user(std::optional<std::string> id, std::optional<std::string> name)
    {
        auto state = lock_state(*f);
        state->session.vrc.user_id = std::move(id);
        state->session.vrc.display_name = std::move(name);
    }

    // The bodies of the requests to `path`, read as JSON.
    std::vector<nlohmann::json> bodies(std::string_view path)
    {
        // Bodies keep arrival order, so back() is the newest request. Comparing parsed JSON makes
        // key order and spacing irrelevant, and a body that is not JSON throws and fails the test.
        std::vector<nlohmann::json> out;
        for (auto const& request : service.requests())
            if (request.path == path)
                out.push_back(nlohmann::json::parse(request.body));
        return out;
    }

    // Log lines with `tag` at their start.
    std::vector<std::string> lines(std::string_view tag)
    {
        std::vector<std::string> out;
        for (auto const& line : log.lines())
            if (line.starts_with(tag))
                out.push_back(line);
        return out;
    }

    LogCapture log;
    // Must stay declared before the engine: members are built in declaration order, and the
    // engine's settings need this service's base_url(). Destruction runs in reverse, so the engine
    // goes first.
    FakeService service;
    EngineFixture f { signed_in_settings(service.base_url()) };
};

using Bodies = std::vector<nlohmann::json>;

}

TEST_F(AccountPrefsTest, VrchatNameGoesOncePerUser)
{
    see_vrchat_user("usr_1", "Aki");
    EXPECT_TRUE(send_vrc_name(*f));
    EXPECT_EQ(bodies("/api/me/vrc"), (Bodies { nlohmann::json { { "vrc_user_id", "usr_1" }, { "vrc_display_name", "Aki" } } }));
    EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer device-token");
    // The id is recorded after a successful send, and later calls are compared with it.
    EXPECT_EQ(lock_state(*f)->account_state.last_sent_vrc_user_id, "usr_1");

    EXPECT_FALSE(send_vrc_name(*f));
    // Same id with a new name: still false, and the request count stays at 1. Only the change to
    // usr_2 below causes a second request.
    see_vrchat_user("usr_1", "Aki (renamed)");
    EXPECT_FALSE(send_vrc_name(*f)) << "the user id decides";
    EXPECT_EQ(bodies("/api/me/vrc").size(), 1u);

    see_vrchat_user("usr_2", "Bea");
    EXPECT_TRUE(send_vrc_name(*f));
    EXPECT_EQ(bodies("/api/me/vrc").back(), (nlohmann::json { { "vrc_user_id", "usr_2" }, { "vrc_display_name", "Bea" } }));
    EXPECT_TRUE(lines("[vrc]").empty());
}

TEST_F(AccountPrefsTest, NothingIsSentWithoutAUserANameOrAToken)
{
    // Each case starts from a state that would send, then removes one of the three things needed,
    // so a failure points to that one condition.
    struct Case {
        char const* name;
        std::function<void(EngineState&)> change;
    };
    Case const cases[] = {
        { "display name not yet known", [](EngineState& s) { s.session.vrc.display_name.reset(); } },
        { "user not yet known", [](EngineState& s) { s.session.vrc.user_id.reset(); } },
        { "signed out", [](EngineState& s) { s.settings.token.reset(); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine per case keeps removed values from carrying over. All of them use the
        // same fake service, so the zero request count after the loop covers every case.
        EngineFixture g { signed_in_settings(service.base_url()) };
        {
            auto state = lock_state(*g);
            state->session.vrc.user_id = "usr_1";
            state->session.vrc.display_name = "Aki";
            c.change(*state);
        }
        EXPECT_FALSE(send_vrc_name(*g));
        vrc_name_step(*g);
        EXPECT_FALSE(lock_state(*g)->account_state.last_sent_vrc_user_id.has_value());
    }
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AccountPrefsTest, TheNameIsSentAfterTheLoginCompletes)
{
    // The temporary lock lasts until the end of this statement, so it is free again when
    // send_vrc_name runs.
    lock_state(*f)->settings.token.reset();
    see_vrchat_user("usr_1", "Aki");
    // This refused attempt must not mark usr_1 as sent, or the call after login would be skipped.
    EXPECT_FALSE(send_vrc_name(*f));
    lock_state(*f)->settings.token = "new-token";
    EXPECT_TRUE(send_vrc_name(*f));
    EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer new-token");
}

TEST_F(AccountPrefsTest, AFailedNameIsTriedAgainNextTime)
{
    // Replaces the 200 answer set in the constructor.
    service.on("PUT", "/api/me/vrc", FakeAnswer::json(503, R"({"error":"busy"})"));
    see_vrchat_user("usr_1", "Aki");
    // The step and the direct call each make one attempt, hence two bodies and two log lines.
    // Neither records the id, which is what leaves the next attempt open.
    vrc_name_step(*f);
    EXPECT_FALSE(send_vrc_name(*f));
    EXPECT_EQ(bodies("/api/me/vrc").size(), 2u);
    EXPECT_FALSE(lock_state(*f)->account_state.last_sent_vrc_user_id.has_value());
    auto const failures = lines("[vrc]");
    // Stops the test here if the count is wrong, since failures[0] would otherwise read past the
    // end.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[0].starts_with("[vrc] VRChat の名前を伝えられませんでした（次の機会にやり直します）: ")) << failures[0];
    EXPECT_EQ(lock_state(*f)->settings.token, "device-token") << "no sign-out from here";

    service.on("PUT", "/api/me/vrc", FakeAnswer::json(200, "{}"));
    vrc_name_step(*f);
    EXPECT_EQ(lock_state(*f)->account_state.last_sent_vrc_user_id, "usr_1");
}

TEST_F(AccountPrefsTest, LanguageGoesToTheAccount)
{
    send_locale_pref(*f, Lang::ZhHant);
    EXPECT_EQ(bodies("/api/me/prefs"), (Bodies { nlohmann::json { { "locale", "zh-Hant" } } }));
    EXPECT_EQ(lines("[vr]"), std::vector<std::string> { "[vr] 言語を変えました: zh-Hant" });

    service.on("PUT", "/api/me/prefs", FakeAnswer::json(500, R"({"error":"internal"})"));
    send_locale_pref(*f, Lang::Ko);
    // Holds the lines of both calls: logged[0] is the zh-Hant success and logged[1] the failure
    // for Ko.
    auto const logged = lines("[vr]");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[1].starts_with("[vr] アカウントの言語を変えられませんでした（ツールの言語は替えました）: ")) << logged[1];
}

TEST_F(AccountPrefsTest, CaptureIntervalOutsideTheFourValuesIsNeverSent)
{
    // 45 is rejected before any request is made, and the reason goes to the log. The values
    // accepted in the tests below are 0, 15, 30 and 60.
    send_capture_interval(*f, 45);
    EXPECT_TRUE(bodies("/api/me/capture").empty());
    EXPECT_EQ(lines("[vr]"), std::vector<std::string> { "[vr] 撮影の間隔を変えられませんでした: invalid interval" });
}

TEST_F(AccountPrefsTest, CaptureIntervalUpdatesTheStoredMoment)
{
    struct Case {
        std::uint32_t minutes;
        IntervalInfo shown;
    };
    // A moment has to exist first, because the call updates a stored one and does not create it.
    lock_state(*f)->moment = Moment {};
    // 15 and 60 are stored as given with true. 0 is sent to the server as 0 but stored as 60 with
    // false, so the stored number alone does not tell 0 from 60.
    for (auto const c : { Case { 0, { 60, false } }, Case { 15, { 15, true } }, Case { 60, { 60, true } } }) {
        SCOPED_TRACE(c.minutes);
        // Taken before the call, so the later check shows that this call pushed, however many
        // pushes came earlier.
        auto const pushes = f.pushes();
        send_capture_interval(*f, c.minutes);
        EXPECT_EQ(bodies("/api/me/capture").back(), (nlohmann::json { { "notify_interval", c.minutes } }));
        EXPECT_EQ(lines("[vr]").back(), "[vr] 撮影の間隔を変えました: " + std::to_string(c.minutes) + " 分");
        EXPECT_EQ(lock_state(*f)->moment->interval, std::optional<IntervalInfo>(c.shown));
        EXPECT_GT(f.pushes(), pushes);
    }
}

TEST_F(AccountPrefsTest, CaptureIntervalWithoutAMomentOrRefusedChangesNothing)
{
    // The request still goes out without a moment; only the local update is skipped.
    send_capture_interval(*f, 30);
    EXPECT_EQ(bodies("/api/me/capture").size(), 1u);
    EXPECT_FALSE(lock_state(*f)->moment.has_value()) << "no moment is made up";

    Moment stored;
    // Differs from what a successful 0 would store, { 60, false }, so an update made despite the
    // 500 would show up.
    stored.interval = IntervalInfo { 30, true };
    lock_state(*f)->moment = stored;
    service.on("PUT", "/api/me/capture", FakeAnswer::json(500, R"({"error":"internal"})"));
    auto const pushes = f.pushes();
    send_capture_interval(*f, 0);
    EXPECT_EQ(lock_state(*f)->moment->interval, std::optional<IntervalInfo>(IntervalInfo { 30, true }));
    // A refused change must not push either, as the stored moment is the same as before.
    EXPECT_EQ(f.pushes(), pushes);
    EXPECT_TRUE(lines("[vr]").back().starts_with("[vr] 撮影の間隔を変えられませんでした: ")) << lines("[vr]").back();
}
