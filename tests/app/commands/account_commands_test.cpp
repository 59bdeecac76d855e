// SPDX-License-Identifier: MIT
// The account commands against the fake service: sign-out, web-session and phone links,
// withdrawing a diagnostic report and the analytics consent.
#include "app/commands/command_fixture.h"
#include "app/engine/nearby.h"
#include "app/settings_file.h"
#include "fakes/fake_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace velmarin {
namespace {

using testing::CommandFixture;
using testing::FakeAnswer;
using testing::FakeRequest;
using testing::FakeService;

// Calls the account commands by name through CommandFixture and checks the answer text, the
// requests the service took and the engine state left behind. A test signs in by putting a token
// in the settings, sets the service's answer for a route, and then calls the command; setting a
// route again replaces its answer. For the nearby presence, PresencePeer gives the service a
// memory, so that the order of report, withdrawal and logout can be checked. The address below has
// no service behind it, for the tests where requests must fail.
constexpr char const* unreachable = "http://127.0.0.1:1";

Settings signed_in(std::string const& server, bool with_token = true)
{
    Settings s = default_settings();
    s.server_url = server;
    if (with_token)
        s.token = "device-token";
    return s;
}

TEST(SignOut, TellsTheServiceThenSignsOutHere)
{
    // The checks compare English texts, so the language is fixed first.
    set_current_lang(Lang::En);
    FakeService service;
    // The service refuses the logout, yet the sign-out here must still succeed.
    service.on("POST", "/api/device/logout", FakeAnswer::json(500, R"({"error":"boom"})"));
    CommandFixture f(signed_in(service.base_url()));
    // Armed beforehand, so that the idle state read further down shows that signing out drops the
    // capture.
    lock_state(*f)->capture = CaptureMachine(CaptureArmed {});

    auto answer = f.call("sign_out");
    ASSERT_TRUE(answer.ok) << answer.text;
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer device-token");
    auto status = f.call("get_status").json();
    EXPECT_EQ(status.find("message")->text(), "Logged out");
    EXPECT_EQ(status.find("capture")->find("state")->text(), "idle");
    // Reads the file and not the state in memory, since a token left on disk would be back at the
    // next start.
    EXPECT_FALSE(read_settings_file(f.engine.settings_path()).settings.token);

    ASSERT_TRUE(f.call("sign_out").ok);
    EXPECT_EQ(service.request_count(), 1u) << "without a token nothing is sent";
}

// The service's side of the nearby presence: a device token it takes until the device
// logs out, and whether the presence stands there.
struct PresencePeer {
    // Guards the fields below; a held report and a withdrawal can be in their handlers at the same
    // time.
    std::mutex lock;
    std::condition_variable changed;
    // Set by the logout. From then on a presence request is answered 401 and leaves the two flags
    // below as they were.
    bool revoked { false };
    bool present { false };
    bool withdrawn { false };
    /// Each request as the service took it, with its answer's status.
    std::vector<std::string> taken;
    /// A report is held until the withdrawal came in, or at most this long.
    std::chrono::milliseconds hold_report { 0 };

    void serve(FakeService& service)
    {
        // Shared by both presence routes: present_after is true for a report and false for a
        // withdrawal. The token is judged at the moment of answering, not when a held report came
        // in.
        auto answer = [this](FakeRequest const& request, char const* what, bool present_after) {
            std::lock_guard guard(lock);
            bool const taken_token = !revoked && request.header("Authorization") == "Bearer device-token";
            taken.push_back(fmt::format("{} {}", what, taken_token ? 200 : 401));
            // Notified before the flags change, which works because the mutex is held until the
            // return: a waiting report cannot look at withdrawn until it has been set.
            changed.notify_all();
            if (!taken_token)
                return FakeAnswer::json(401, R"({"error":"unauthorized"})");
            present = present_after;
            withdrawn = !present_after;
            return FakeAnswer::json(200, R"({"invites":[]})");
        };
        // Takes a copy of answer, as the local one is gone when serve returns.
        service.on("PUT", "/api/nearby/presence", [this, answer](FakeRequest const& request) {
            {
                // This scope releases the mutex before answer() locks it again; std::mutex is not
                // recursive, so holding on to it would deadlock.
                std::unique_lock guard(lock);
                // With a hold of zero this goes on at once. With two seconds, a withdrawal sent
                // too early ends the wait and is listed ahead of the report, which the test then
                // sees.
                changed.wait_for(guard, hold_report, [&] { return withdrawn; });
            }
            return answer(request, "report", true);
        });
        service.on("DELETE", "/api/nearby/presence", [answer](FakeRequest const& request) { return answer(request, "withdrawal", false); });
        service.on("POST", "/api/device/logout", [this](FakeRequest const&) {
            std::lock_guard guard(lock);
            // Logout is what ends the token, so a withdrawal sent after it would be listed as
            // "withdrawal 401".
            revoked = true;
            taken.push_back("logout");
            return FakeAnswer::json(200, "{}");
        });
    }
};

// Signed in, visible to players nearby, in an instance of a running VRChat.
void in_an_instance(Engine& engine)
{
    auto state = lock_state(engine);
    state->nearby_visible = true;
    state->session.vrchat_running = true;
    state->session.vrc.instance_key = std::string(64, 'a');
}

TEST(SignOut, WithdrawsTheNearbyPresenceWhileTheServiceStillTakesTheToken)
{
    FakeService service;
    PresencePeer peer;
    peer.serve(service);
    CommandFixture f(signed_in(service.base_url()));
    in_an_instance(*f);
    nearby_presence(*f);
    // Without a presence standing at the service, the withdrawal below would prove nothing.
    ASSERT_TRUE(peer.present);

    ASSERT_TRUE(f.call("sign_out").ok);
    EXPECT_EQ(peer.taken, (std::vector<std::string> { "report 200", "withdrawal 200", "logout" }));
    EXPECT_FALSE(peer.present) << "nobody nearby still sees the player";
    EXPECT_FALSE(lock_state(*f)->nearby.last_presence);

    nearby_presence(*f);
    // The three are the report, the withdrawal and the logout.
    EXPECT_EQ(service.request_count(), 3u) << "signed out, no further presence goes out";
}

// A report that is on its way when the player signs out is answered before the
// withdrawal goes, so it cannot land after it.
TEST(SignOut, APresenceReportOnItsWayLandsBeforeTheWithdrawal)
{
    FakeService service;
    PresencePeer peer;
    peer.hold_report = std::chrono::seconds(2);
    peer.serve(service);
    CommandFixture f(signed_in(service.base_url()));
    in_an_instance(*f);
    // Runs on its own thread because the call blocks until the service answers, and sign_out has
    // to start meanwhile.
    auto report = std::async(std::launch::async, [&] { nearby_presence(*f); });
    // Waits until the report is at the service; otherwise the sign-out could overtake it and the
    // case would not arise.
    ASSERT_TRUE(service.wait_for_requests(1));

    ASSERT_TRUE(f.call("sign_out").ok);
    // Joins the thread before the list is read, and passes on an exception thrown there.
    report.get();
    EXPECT_EQ(peer.taken, (std::vector<std::string> { "report 200", "withdrawal 200", "logout" }));
    EXPECT_FALSE(peer.present);
}

TEST(SignOut, ServiceDownStillSignsOut)
{
    set_current_lang(Lang::En);
    CommandFixture f(signed_in(unreachable));
    ASSERT_TRUE(f.call("sign_out").ok);
    EXPECT_EQ(f.call("get_status").json().find("message")->text(), "Logged out");
    // The token goes even though the service could not be told.
    EXPECT_FALSE(lock_state(*f)->settings.token);
}

TEST(LinkCommands, AnswersAndRefusals)
{
    set_current_lang(Lang::En);
    FakeService service;
    // Created before the first command, so that it catches the lines counted below.
    testing::LogCapture log;
    CommandFixture f(signed_in(service.base_url()));

    service.on("POST", "/api/device/web-session", FakeAnswer::json(404, "{}"));
    auto missing = f.call("web_session_code");
    EXPECT_EQ(missing.text, "The server doesn't support this yet. Please wait a while and try again");
    EXPECT_EQ(log.count("[api] Web のセッションのコードを作れません: The server doesn't support this yet. Please wait a while and try again"), 1u)
        << "the log line holds the failure";

    service.on("POST", "/api/device/web-session", FakeAnswer::json(200, R"({"code":"ABC123","other":1})"));
    // The answer is the code alone, as a JSON string with its quotes; the other key is dropped.
    EXPECT_EQ(f.call("web_session_code").text, "\"ABC123\"");
    // A 200 is not enough: a code that is a number and not text counts as a failure.
    service.on("POST", "/api/device/web-session", FakeAnswer::json(200, R"({"code":5})"));
    EXPECT_FALSE(f.call("web_session_code").ok);
    // Matches just the start of the line, so it counts the 404 from above and the wrong type
    // together.
    EXPECT_EQ(log.count("[api] Web のセッションのコードを作れません: "), 2u);

    service.on("POST", "/api/device/phone-link", FakeAnswer::json(200, R"({"expires_in":600,"ticket":"t1","url":"https://service.test/p"})"));
    // The answer is written anew, with its keys in a fixed order and not in the order the service
    // sent.
    EXPECT_EQ(f.call("phone_link_create").text, R"({"url":"https://service.test/p","ticket":"t1","expires_in":600})");
    // The ticket is missing, so there is no complete link to hand over.
    service.on("POST", "/api/device/phone-link", FakeAnswer::json(200, R"({"url":"u","expires_in":600})"));
    EXPECT_FALSE(f.call("phone_link_create").ok);

    service.on("POST", "/api/device/phone-link", FakeAnswer::json(401, "{}"));
    EXPECT_FALSE(f.call("phone_link_create").ok);
    EXPECT_EQ(log.count("[api] スマホで見るのリンクを作れません: You were logged out. Please log in again."), 1u);
    EXPECT_TRUE(lock_state(*f)->settings.token) << "a 401 here does not sign out";

    // Taken before the token is removed, so that any request made after that would show as a
    // difference.
    auto const count = service.request_count();
    lock_state(*f)->settings.token.reset();
    EXPECT_EQ(f.call("web_session_code").text, "Please log in first, then press again");
    EXPECT_EQ(f.call("phone_link_create").text, "Please log in first, then press again");
    EXPECT_EQ(service.request_count(), count) << "decided here, no request";
}

TEST(WithdrawDebugReport, NormalisedIdAndCodes)
{
    FakeService service;
    testing::LogCapture log;
    CommandFixture f(signed_in(service.base_url()));
    service.on("DELETE", "/api/me/diag-reports/ABCDEFGH", FakeAnswer::json(200, "{}"));
    // The spaces and the dash go and the letters become capitals, giving ABCDEFGH, the one path
    // with an answer here. The log line keeps the dash and the small letters.
    ASSERT_TRUE(f.call("withdraw_debug_report", R"({"id":" abcd-efgh "})").ok);
    ASSERT_EQ(service.request_count(), 1u);
    EXPECT_EQ(service.requests()[0].method, "DELETE");
    EXPECT_EQ(log.count("[report] 送ったログを取り下げました（abcd-efgh）"), 1u);

    // An id needs eight characters: the last two have seven and nine. The first three have the
    // right length but end in 0, 1 or I, which are not accepted.
    for (auto id : { "ABCDEFG0", "ABCDEFG1", "ABCDEFGI", "ABCDEFG", "ABCDEFGHJ" })
        EXPECT_EQ(f.call("withdraw_debug_report", fmt::format(R"({{"id":"{}"}})", id)).text, "other") << id;
    EXPECT_EQ(service.request_count(), 1u);
    EXPECT_EQ(log.count("[report] 送ったログを取り下げられませんでした: その他"), 5u) << "each refusal is logged";

    service.on("DELETE", "/api/me/diag-reports/ABCDEFGH", FakeAnswer::json(404, "{}"));
    EXPECT_EQ(f.call("withdraw_debug_report", R"({"id":"ABCDEFGH"})").text, "http:404");
    lock_state(*f)->settings.token.reset();
    // The route still answers 404, so this 401 comes from the app itself, for want of a token.
    EXPECT_EQ(f.call("withdraw_debug_report", R"({"id":"ABCDEFGH"})").text, "http:401");
    // Five refused ids, the 404 and the missing token make seven.
    EXPECT_EQ(log.count("[report] 送ったログを取り下げられませんでした: "), 7u);
}

TEST(AnalyticsConsent, GivenHeldEventsFollowRefusedDropsAll)
{
    FakeService service;
    service.on("PUT", "/api/me/analytics", FakeAnswer::json(200, "{}"));
    CommandFixture f(signed_in(service.base_url()));
    {
        auto state = lock_state(*f);
        state->analytics.analytics_id = "a1";
        // Held events wait in the pending list until the player has decided.
        for (auto name : { "e1", "e2", "e3" })
            state->analytics.analytics_pending.push_back(TelemetryEvent { name, AnalyticsParams {} });
    }
    ASSERT_TRUE(f.call("set_analytics_consent", R"({"enabled":true})").ok);
    EXPECT_EQ(service.requests().at(0).body, R"({"consent":true})");
    auto events = f.call("take_telemetry").json();
    // The consent event and the three held ones make four, with the consent first and the others
    // in the order they were held.
    ASSERT_EQ(events.items().size(), 4u) << f.call("take_telemetry").text;
    EXPECT_EQ(events.items()[0].find("name")->text(), "tool_consent_set");
    EXPECT_EQ(events.items()[0].find("params")->find("state")->text(), "on");
    EXPECT_EQ(events.items()[1].find("name")->text(), "e1");
    EXPECT_EQ(events.items()[3].find("name")->text(), "e3");

    // Puts an event in the outbox, so that the refusal has something to clear there.
    lock_state(*f)->analytics.analytics_outbox.push_back(TelemetryEvent { "x", AnalyticsParams {} });
    ASSERT_TRUE(f.call("set_analytics_consent", R"({"enabled":false})").ok);
    EXPECT_TRUE(lock_state(*f)->analytics.analytics_outbox.empty());
    EXPECT_TRUE(lock_state(*f)->analytics.analytics_pending.empty());
    EXPECT_EQ(lock_state(*f)->analytics.analytics_consent, AnalyticsConsent::No);
}

TEST(AnalyticsConsent, ServiceDownChangesNothing)
{
    CommandFixture f(signed_in(unreachable));
    lock_state(*f)->analytics.analytics_pending.push_back(TelemetryEvent { "e1", AnalyticsParams {} });
    auto answer = f.call("set_analytics_consent", R"({"enabled":true})");
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.text.empty());
    // The choice takes effect here once the service has accepted it. After a failure it stays
    // undecided and the held event is kept for a later answer.
    EXPECT_EQ(lock_state(*f)->analytics.analytics_consent, AnalyticsConsent::Unknown);
    EXPECT_EQ(lock_state(*f)->analytics.analytics_pending.size(), 1u);
}

}
}
