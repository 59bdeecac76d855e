// SPDX-License-Identifier: MIT
#include "app/engine/nearby.h"

#include "app/engine/notice_fixture.h"
#include "app/engine/user_messages.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "support/eventually.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velmarin;
using velmarin::testing::EngineFixture;
using velmarin::testing::eventually;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeRequest;
using velmarin::testing::FakeService;
using velmarin::testing::LogCapture;
using velmarin::testing::NoticeFixture;

namespace {

// Runs the nearby presence report by hand against a fake HTTP service and a clock that the tests
// advance. A test changes the engine state under its lock, calls nearby_presence, and compares the
// requests, the log lines and the stored last_presence, which together with the state decides
// whether the next run sends a PUT, a DELETE or nothing. The second fixture adds a notification
// server, so that invitations in the answer to a PUT can be followed through toast and button to
// the accept request.
constexpr std::string_view no_invites = R"({"invites":[]})";

// The token makes the device count as signed in and comes back in the Authorization header as
// "Bearer device-token".
Settings signed_in_settings(std::string const& server)
{
    Settings settings = default_settings();
    settings.server_url = server;
    settings.token = "device-token";
    return settings;
}

class NearbyTest : public ::testing::Test {
protected:
    NearbyTest()
    {
        set_current_lang(Lang::En);
        // Both verbs answer with an empty list unless a test registers its own answer for the same
        // verb and path, which then takes the place of this one.
        service.on("PUT", "/api/nearby/presence", FakeAnswer::json(200, std::string(no_invites)));
        service.on("DELETE", "/api/nearby/presence", FakeAnswer::json(200, std::string(no_invites)));
        in_instance("K");
    }
    ~NearbyTest() override { set_current_lang(Lang::En); }

    // Signed in, visible nearby, VRChat running in the instance `key`.
    void in_instance(std::string key)
    {
        // One lock covers the three changes, so no half-made state can be seen. All three are
        // needed for a report: clearing any one of them makes nearby_presence withdraw.
        auto state = lock_state(*f);
        state->nearby_visible = true;
        state->session.vrchat_running = true;
        state->session.vrc.instance_key = std::move(key);
    }

    std::optional<NearbyState::Presence> last_presence() { return lock_state(*f)->nearby.last_presence; }

    // The requests that arrived since the last call, as "METHOD path body".
    std::vector<std::string> take_requests()
    {
        // The service hands out its whole history, so m_seen remembers how much was returned
        // before. After two requests and one call it is 2, and the next call starts at index 2.
        auto all = service.requests();
        std::vector<std::string> fresh;
        for (std::size_t i = m_seen; i < all.size(); ++i)
            fresh.push_back(all[i].method + " " + all[i].path + (all[i].body.empty() ? "" : " " + all[i].body));
        m_seen = all.size();
        return fresh;
    }

    LogCapture log;
    FakeService service;
    // Declared after service, whose address it needs at construction; it is therefore also
    // destroyed before the service.
    EngineFixture f { signed_in_settings(service.base_url()) };

private:
    std::size_t m_seen { 0 };
};

using Requests = std::vector<std::string>;

}

TEST_F(NearbyTest, ReportsRepeatsAboutOnceAMinuteAndWithdrawsWhenVrchatQuits)
{
    nearby_presence(*f);
    EXPECT_EQ(take_requests(), Requests { R"(PUT /api/nearby/presence {"instance_key":"K"})" });
    EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer device-token");
    EXPECT_EQ(log.take(), std::vector<std::string> { "[nearby] 送りました: インスタンスにいる・招待 0 件" });
    ASSERT_TRUE(last_presence());
    EXPECT_EQ(last_presence()->instance_key, "K");

    // The second of these runs comes 30,000 + 29,999 = 59,999 ms after the first report and stays
    // silent like the other; the single millisecond added below makes it 60,000, and the report is
    // due again.
    f.clock->advance(30'000);
    nearby_presence(*f);
    f.clock->advance(29'999);
    nearby_presence(*f);
    EXPECT_EQ(take_requests(), Requests {}) << "the same instance is not repeated within 59 s";

    f.clock->advance(1);
    nearby_presence(*f);
    EXPECT_EQ(take_requests(), Requests { R"(PUT /api/nearby/presence {"instance_key":"K"})" });
    EXPECT_EQ(log.take(), std::vector<std::string> {}) << "a plain repeat without invitations is not logged";

    // The withdrawal does not wait for the minute, and it clears last_presence, so the run after
    // it has nothing left to withdraw.
    lock_state(*f)->session.vrchat_running = false;
    nearby_presence(*f);
    EXPECT_EQ(take_requests(), Requests { "DELETE /api/nearby/presence" });
    EXPECT_EQ(log.take(), std::vector<std::string> { "[nearby] 送りました: 出た・招待 0 件" });
    EXPECT_FALSE(last_presence());

    nearby_presence(*f);
    EXPECT_EQ(take_requests(), Requests {}) << "nothing is reported twice as withdrawn";
}

TEST_F(NearbyTest, RunsAsAJobOfItsOwn)
{
    spawn_nearby_presence(*f);
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_EQ(f.tasks->run_pending(), 1u);
    EXPECT_EQ(take_requests(), Requests { R"(PUT /api/nearby/presence {"instance_key":"K"})" });
}

TEST_F(NearbyTest, AnotherInstanceIsReportedAtOnce)
{
    nearby_presence(*f);
    in_instance("L");
    f.clock->advance(5'000);
    nearby_presence(*f);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(take_requests(), (Requests { R"(PUT /api/nearby/presence {"instance_key":"K"})", R"(PUT /api/nearby/presence {"instance_key":"L"})" }));
    EXPECT_EQ(last_presence()->instance_key, "L");
}

TEST_F(NearbyTest, EachReasonToBeAbsentWithdrawsTheReport)
{
    struct Case {
        char const* name;
        std::function<void(EngineState&)> change;
    };
    // Each change breaks one condition for a report while the others still hold, so the withdrawal
    // can be put down to that condition.
    Case const cases[] = {
        { "visibility unknown", [](EngineState& s) { s.nearby_visible.reset(); } },
        { "visibility off", [](EngineState& s) { s.nearby_visible = false; } },
        { "VRChat quit", [](EngineState& s) { s.session.vrchat_running = false; } },
        { "out of any instance", [](EngineState& s) { s.session.vrc.instance_key.reset(); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands for an earlier successful PUT, stamped with the present time so that its age
        // plays no part.
        lock_state(*f)->nearby.last_presence = NearbyState::Presence { "K", monotonic_now_ms(*f) };
        // The lock lasts to the end of this statement and is free again before nearby_presence
        // runs.
        c.change(*lock_state(*f));
        nearby_presence(*f);
        EXPECT_EQ(take_requests(), Requests { "DELETE /api/nearby/presence" });
        EXPECT_FALSE(last_presence());
        nearby_presence(*f);
        EXPECT_EQ(take_requests(), Requests {});
        // Puts back the fields that the cases change, ready for the next one.
        in_instance("K");
    }
}

TEST_F(NearbyTest, NothingIsSentWhileNothingWasReportedAndNothingIsWanted)
{
    lock_state(*f)->nearby_visible = false;
    nearby_presence(*f);
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_EQ(log.take(), std::vector<std::string> {});
}

TEST_F(NearbyTest, FailedRequestsLeaveTheLastReportAndAreSentAgainNextTime)
{
    struct Case {
        char const* name;
        FakeAnswer answer;
    };
    // A success status is not enough: the second and third answers are 200, but one is not JSON
    // and the other has an object where the list belongs.
    Case const cases[] = {
        { "refused", FakeAnswer::json(500, R"({"error":"internal"})") },
        { "unreadable answer", FakeAnswer::text(200, "not json") },
        { "invites that are no list", FakeAnswer::json(200, R"({"invites":{}})") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        NearbyState::Presence const earlier { "K", monotonic_now_ms(*f) };
        lock_state(*f)->nearby.last_presence = earlier;
        // The new key makes a report due without moving the clock. K staying in last_presence then
        // shows that the failed L was not stored, and the second run sends again because a failure
        // starts no waiting time.
        in_instance("L");
        service.on("PUT", "/api/nearby/presence", c.answer);
        nearby_presence(*f);
        nearby_presence(*f);
        EXPECT_EQ(take_requests().size(), 2u) << "each run tries again";
        ASSERT_TRUE(last_presence());
        EXPECT_EQ(last_presence()->instance_key, "K");
        EXPECT_EQ(last_presence()->at_ms, earlier.at_ms);
        std::size_t failures = 0;
        for (auto const& line : log.take()) {
            EXPECT_EQ(line.find("[nearby] 送りました"), std::string::npos) << line;
            failures += line.starts_with("[nearby] 送れませんでした: ");
        }
        EXPECT_EQ(failures, 2u);
    }
}

TEST_F(NearbyTest, SignOutWithdrawsThePresenceAndStopsTheReports)
{
    nearby_presence(*f);
    // Marks the PUT as read; the full history fetched below still holds it at index 0, so the
    // DELETE is at index 1.
    take_requests();
    sign_out_locally(*f);
    auto const requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer device-token") << "sent before the token is forgotten";
    take_requests();

    for (int pass = 0; pass < 3; ++pass) {
        f.clock->advance(5'000);
        nearby_presence(*f);
    }
    // The log is checked as well, since a send can fail before it reaches the service and would
    // then leave just a log line.
    EXPECT_EQ(take_requests(), Requests {});
    EXPECT_EQ(log.count("[nearby] 送れませんでした"), 0u) << "a signed-out device does not retry a withdrawal";
}

TEST_F(NearbyTest, AReportThatLandsAfterASignOutIsNotKept)
{
    // The handler takes the state lock while nearby_presence waits for the answer, so the request
    // has to be made with that lock released or both would hang.
    service.on("PUT", "/api/nearby/presence", [this](FakeRequest const&) {
        // The device signs out while the report is on its way.
        lock_state(*f)->settings.token.reset();
        return FakeAnswer::json(200, std::string(no_invites));
    });
    nearby_presence(*f);
    // A 200 alone does not store the report: the token must still be there when the answer comes.
    // The second run finds no token and sends nothing, so the count stays 1.
    EXPECT_FALSE(last_presence());
    nearby_presence(*f);
    EXPECT_EQ(service.request_count(), 1u);
}

namespace {

// Invitations reach a fake notification server on a private bus.
class NearbyInvites : public ::testing::Test {
protected:
    NearbyInvites()
    {
        service.on("PUT", "/api/nearby/presence", FakeAnswer::json(200, std::string(no_invites)));
        auto state = lock_state(n.engine());
        state->nearby_visible = true;
        state->session.vrchat_running = true;
        state->session.vrc.instance_key = "K";
    }

    FakeService service;
    NoticeFixture n { signed_in_settings(service.base_url()) };
    EngineFixture& f = n.f();
};

}

TEST_F(NearbyInvites, EachInvitationIsShownOnceWithAJoinButton)
{
    // Three entries but two ids: the log line counts the entries as they came, 3, while the
    // repeated inv-a gives one toast, so two are shown.
    service.on("PUT", "/api/nearby/presence",
        FakeAnswer::json(200, R"({"invites":[)"
                              R"({"id":"inv-a","from_name":"Ann","from_vrc_name":"AnnVR","group_name":"Night Walk"},)"
                              R"({"id":"inv-a","from_name":"Ann","from_vrc_name":"AnnVR","group_name":"Night Walk"},)"
                              R"({"id":"inv-b","from_name":"Bo","from_vrc_name":"","group_name":"Cafe"}]})"));
    nearby_presence(*f);
    EXPECT_EQ(n.log.take(), (std::vector<std::string> {
                                "[nearby] 送りました: インスタンスにいる・招待 3 件",
                                "[nearby] 招待の通知を出しました",
                                "[nearby] 招待の通知を出しました",
                            }));
    auto shown = n.daemon->wait_for_notifications(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].summary, "You're invited to a group");
    EXPECT_EQ(shown[0].body, "AnnVR invited you to “Night Walk”");
    // The list alternates key and label: the Join button has the key "capture", and "default" is a
    // press on the toast itself.
    EXPECT_EQ(shown[0].actions, (std::vector<std::string> { "capture", "Join", "default", "" }));
    EXPECT_FALSE(shown[0].hints.contains("suppress-sound")) << "the system's default sound";
    EXPECT_EQ(shown[1].body, "Bo invited you to “Cafe”") << "an empty VRChat name falls back to the account name";

    f.clock->advance(60'000);
    nearby_presence(*f);
    EXPECT_EQ(n.daemon->notifications().size(), 2u) << "an invitation seen earlier in this run is not shown again";
    EXPECT_EQ(n.log.take(), std::vector<std::string> { "[nearby] 送りました: インスタンスにいる・招待 3 件" })
        << "a repeat that carries invitations is logged";

    service.on("POST", "/api/nearby/invites/inv-b/accept", FakeAnswer::json(200, "{}"));
    // The press travels over the bus and arrives in its own time, hence the wait before the job
    // list is compared. The accept request goes out when the queue is run.
    n.daemon->invoke_action(shown[1].id, "capture");
    EXPECT_TRUE(eventually([&] { return !f.tasks->pending_names().empty(); })) << "the press reaches the engine";
    ASSERT_EQ(f.tasks->pending_names(), std::vector<std::string> { "nearby-invite-reply" }) << "the press starts the reply as a job";
    f.tasks->run_pending();
    auto const last = service.requests().back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.path, "/api/nearby/invites/inv-b/accept");
    EXPECT_EQ(last.header("Authorization"), "Bearer device-token");
    EXPECT_EQ(n.log.count("参加できませんでした"), 0u);
}

TEST_F(NearbyInvites, AnInvitationWhoseToastCannotBeShownStillCountsAsSeen)
{
    n.daemon->refuse_notify(true);
    service.on("PUT", "/api/nearby/presence",
        FakeAnswer::json(200, R"({"invites":[{"id":"inv-a","from_name":"Ann","group_name":"Night Walk"}]})"));
    // This run stores the id even though the server turns the toast down, so the run a minute
    // later makes no second try and each log line comes once.
    nearby_presence(*f);
    f.clock->advance(60'000);
    nearby_presence(*f);
    EXPECT_EQ(n.log.count("[toast] ボタンつきの通知を出せません: "), 1u);
    EXPECT_EQ(n.log.count("[nearby] 招待の通知を出しました"), 1u);
    EXPECT_EQ(lock_state(*f)->nearby.seen_invites, std::set<std::string> { "inv-a" });
}

TEST_F(NearbyTest, AcceptingSendsNothingForAnIdThatIsNoServiceId)
{
    // The id becomes part of the request path, where the slash in "a/b" would add a segment, so it
    // is turned down before anything is sent.
    nearby_invite_reply(*f, "a/b", "Night Walk");
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_EQ(log.count("[nearby] 参加できませんでした: "), 1u);
}

TEST_F(NearbyTest, AcceptingAnExpiredInvitationLogsTheRefusal)
{
    service.on("POST", "/api/nearby/invites/inv-a/accept", FakeAnswer::json(410, R"({"error":"gone","message":"This invitation has expired"})"));
    nearby_invite_reply(*f, "inv-a", "Night Walk");
    EXPECT_EQ(service.request_count(), 1u);
    EXPECT_EQ(log.count("[nearby] 参加できませんでした: "), 1u);
    EXPECT_EQ(lock_state(*f)->settings.token, "device-token") << "a refusal here does not sign the device out";
}
