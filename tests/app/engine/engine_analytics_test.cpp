// SPDX-License-Identifier: MIT
#include "app/engine/engine_analytics.h"

#include "app/engine/kept_clips.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "support/telemetry_params.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::EngineFixture;

namespace {

// Follows analytics events from tracking to the page. Events wait in a bounded pending list until
// sign-in and consent allow them, then move to a bounded outbox, which signals the shell with
// `telemetry` and is emptied by `take_telemetry`. The first tests write the consent state directly
// and call `flush_analytics` themselves; the `AnalyticsConsentFlow` tests reach the same state
// through requests to a fake service. Refused consent empties both lists and drops later events.
void allow_hand_over(Engine& engine, AnalyticsConsent consent)
{
    auto state = lock_state(engine);
    state->settings.token = "t";
    state->analytics.analytics_id = "aid";
    state->analytics.analytics_consent = consent;
    state->analytics.analytics_consent_known = true;
}

}

TEST(EngineAnalytics, SignedOutEventsWaitUpToTwenty)
{
    EngineFixture f;
    // A full pending list drops the newcomer: of 25 events, ev1 to ev20 stay and ev21 to ev25 are
    // lost. The outbox does the opposite and drops its oldest.
    for (int i = 1; i <= 25; ++i)
        track_analytics_event(*f, "ev" + std::to_string(i), AnalyticsParams {});
    // Declared after `f`, so the lock is released before the fixture's destructor shuts the engine
    // down.
    auto state = lock_state(*f);
    ASSERT_EQ(state->analytics.analytics_pending.size(), 20u);
    EXPECT_EQ(state->analytics.analytics_pending.back().name, "ev20");
    // The version is added to the event even though the caller passed no parameters.
    EXPECT_EQ(params_json(state->analytics.analytics_pending.front())["app_version"], app_version());
    EXPECT_EQ(f.shell->count("telemetry"), 0u);
}

TEST(EngineAnalytics, HandOverKeepsTheNewestFiftyAndSignalsThePage)
{
    EngineFixture f;
    allow_hand_over(*f, AnalyticsConsent::Yes);
    for (int i = 1; i <= 60; ++i)
        track_analytics_event(*f, "ev" + std::to_string(i), AnalyticsParams {});
    // Each event signals on its own when it goes straight to the outbox, so there are 60 signals
    // although only 50 events remain. ev1 to ev10 were pushed out, which makes ev11 the oldest.
    EXPECT_EQ(f.shell->count("telemetry"), 60u);
    auto events = take_telemetry(*f);
    ASSERT_EQ(events.size(), 50u);
    EXPECT_EQ(events.front().name, "ev11");
    EXPECT_EQ(events.back().name, "ev60");
    // Taking the events empties the outbox, so the page gets each one once.
    EXPECT_TRUE(take_telemetry(*f).empty());
}

TEST(EngineAnalytics, ConsentNoEmptiesThePendingListSilently)
{
    EngineFixture f;
    for (int i = 1; i <= 10; ++i)
        track_analytics_event(*f, "ev", AnalyticsParams {});
    allow_hand_over(*f, AnalyticsConsent::No);
    flush_analytics(*f);
    auto state = lock_state(*f);
    EXPECT_TRUE(state->analytics.analytics_pending.empty());
    EXPECT_TRUE(state->analytics.analytics_outbox.empty());
    EXPECT_EQ(f.shell->count("telemetry"), 0u);
}

TEST(EngineAnalytics, FlushWithConsentMovesAndSignalsOnce)
{
    EngineFixture f;
    for (int i = 1; i <= 3; ++i)
        track_analytics_event(*f, "ev" + std::to_string(i), AnalyticsParams {});
    allow_hand_over(*f, AnalyticsConsent::Yes);
    flush_analytics(*f);
    // Three held events move as one batch with one signal, unlike events tracked after consent.
    EXPECT_EQ(f.shell->count("telemetry"), 1u);
    flush_analytics(*f);
    EXPECT_EQ(f.shell->count("telemetry"), 1u) << "an empty pending list signals nothing";
    EXPECT_EQ(take_telemetry(*f).size(), 3u);
}

namespace {

using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;

class AnalyticsConsentFlow : public ::testing::Test {
protected:
    static Settings signed_in_to(std::string url)
    {
        auto s = default_settings();
        // An address other than the default also keeps `EngineFixture` from replacing it with a
        // closed port.
        s.server_url = std::move(url);
        s.token = "tok";
        return s;
    }
    void track(int from, int to)
    {
        // Both ends are included. The caller's `app_version` is there to prove that the engine's
        // own value wins.
        for (int i = from; i <= to; ++i)
            track_analytics_event(*f, "ev" + std::to_string(i), AnalyticsParams { { "n", i }, { "app_version", "caller's" } });
    }
    std::vector<std::string> names(std::vector<TelemetryEvent> const& events)
    {
        std::vector<std::string> out;
        for (auto const& e : events)
            out.push_back(e.name);
        return out;
    }

    // Declared before the engine fixture, which needs its address; it also outlives the engine's
    // shutdown.
    FakeService service;
    EngineFixture f { signed_in_to(service.base_url()) };
};

}

TEST_F(AnalyticsConsentFlow, HeldEventsMoveOnceTheAccountAnswerAllowsIt)
{
    // The lock is a temporary that ends with this statement, so `track` can take it on the next
    // line.
    lock_state(*f)->settings.token.reset();
    track(1, 21);
    lock_state(*f)->settings.token = "tok";
    service.on("GET", "/api/me",
        FakeAnswer::json(200, R"({"user":{"id":"u1","display_name":"Aki","is_guest":false},"analytics_id":"aid","analytics_consent":true,"first_clip_at":null})"));
    // No clip is kept here; the call matters because it fetches the account answer, which carries
    // the id and the consent.
    post_kept_clips(*f);
    EXPECT_EQ(f.shell->count("telemetry"), 1u) << "one signal for the whole move";
    auto events = take_telemetry(*f);
    ASSERT_EQ(events.size(), 20u) << "the 21st was dropped before sign-in";
    EXPECT_EQ(events.front().name, "ev1");
    EXPECT_EQ(events.back().name, "ev20");
    for (auto const& e : events)
        EXPECT_EQ(params_json(e)["app_version"], app_version()) << "a caller's app_version is overwritten";
    // Keys are sorted in the output, so `app_version` precedes `n` although the caller listed `n`
    // first.
    EXPECT_EQ(telemetry_event_json(events.front()),
        fmt::format(R"({{"name":"ev1","params":{{"app_version":"{}","n":1}}}})", app_version()))
        << "params keys in byte order";
}

TEST_F(AnalyticsConsentFlow, ConsentOnQueuesItsOwnEventFirst)
{
    service.on("PUT", "/api/me/analytics", FakeAnswer::json(204, ""));
    lock_state(*f)->analytics.analytics_id = "aid";
    track(1, 3);
    // Read beforehand, since only an increase caused by the consent call counts.
    auto const statuses = f.shell->count("status");
    ASSERT_TRUE(set_analytics_consent(*f, true));
    EXPECT_EQ(service.requests().at(0).body, R"({"consent":true})");
    EXPECT_GT(f.shell->count("status"), statuses);
    auto events = take_telemetry(*f);
    // The consent event goes ahead of the three events tracked before it.
    EXPECT_EQ(names(events), (std::vector<std::string> { "tool_consent_set", "ev1", "ev2", "ev3" }));
    EXPECT_EQ(params_json(events.front()), (nlohmann::json { { "app_version", app_version() }, { "state", "on" } }));
}

TEST_F(AnalyticsConsentFlow, ConsentOffDropsEverythingAndTracksNothing)
{
    service.on("PUT", "/api/me/analytics", FakeAnswer::json(200, "{}"));
    {
        // The inner scope releases the lock before `track` needs it.
        auto state = lock_state(*f);
        state->analytics.analytics_id = "aid";
        state->analytics.analytics_consent = AnalyticsConsent::Yes;
        state->analytics.analytics_consent_known = true;
    }
    track(1, 2);
    // Events 1 and 2 were tracked with known consent, 3 and 4 follow without it, so the refusal
    // has to clear the outbox as well as the pending list.
    lock_state(*f)->analytics.analytics_consent_known = false;
    track(3, 4);
    ASSERT_TRUE(set_analytics_consent(*f, false));
    {
        auto state = lock_state(*f);
        EXPECT_TRUE(state->analytics.analytics_pending.empty());
        EXPECT_TRUE(state->analytics.analytics_outbox.empty());
        EXPECT_EQ(state->analytics.analytics_consent, AnalyticsConsent::No);
        EXPECT_TRUE(state->analytics.analytics_consent_known);
    }
    track(5, 5);
    EXPECT_TRUE(take_telemetry(*f).empty()) << "refused consent drops new events";
}

TEST_F(AnalyticsConsentFlow, AFailedRequestChangesNothing)
{
    lock_state(*f)->analytics.analytics_id = "aid";
    track(1, 3);
    service.on("PUT", "/api/me/analytics", FakeAnswer::json(500, R"({"error":"boom"})"));
    EXPECT_FALSE(set_analytics_consent(*f, true));

    // The second failure has no HTTP answer at all, since nothing listens on that port. It asks
    // for the opposite consent, so neither direction may leak into the state.
    lock_state(*f)->settings.server_url = "http://127.0.0.1:" + std::to_string(velmarin::testing::closed_local_port());
    auto unreachable = set_analytics_consent(*f, false);
    ASSERT_FALSE(unreachable);
    EXPECT_FALSE(unreachable.error().full_text().empty());

    auto state = lock_state(*f);
    EXPECT_EQ(state->analytics.analytics_pending.size(), 3u);
    EXPECT_FALSE(state->analytics.analytics_consent_known);
    EXPECT_EQ(state->analytics.analytics_consent, AnalyticsConsent::Unknown);
}

TEST_F(AnalyticsConsentFlow, ThePageMayTrackOnlyThePreviewPlay)
{
    allow_hand_over(*f, AnalyticsConsent::Yes);
    // Consent alone is not enough: without a last clip the event is dropped, not held for later.
    track_event(*f, "tool_preview_play");
    EXPECT_TRUE(take_telemetry(*f).empty()) << "no posted clip yet";
    lock_state(*f)->capture_flow.note_last_clip_kept(1, true, false, false, false);
    // The name must match exactly: a trailing space, capitals, an empty name or another event's
    // name are all ignored.
    for (auto name : { "upload_success", "tool_preview_play ", "TOOL_PREVIEW_PLAY", "" })
        track_event(*f, name);
    EXPECT_TRUE(take_telemetry(*f).empty());
    track_event(*f, "tool_preview_play");
    auto events = take_telemetry(*f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(params_json(events[0]), (nlohmann::json { { "app_version", app_version() }, { "has_selfie", true } }));
}
