// SPDX-License-Identifier: MIT
#include "app/engine/engine_analytics.h"

#include "engine_fixture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::EngineFixture;

namespace {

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
    for (int i = 1; i <= 25; ++i)
        track_analytics_event(*f, "ev" + std::to_string(i), nlohmann::json::object());
    auto state = lock_state(*f);
    ASSERT_EQ(state->analytics.analytics_pending.size(), 20u);
    EXPECT_EQ(state->analytics.analytics_pending.back().name, "ev20");
    EXPECT_EQ(state->analytics.analytics_pending.front().params["app_version"], app_version());
    EXPECT_EQ(f.shell->count("telemetry"), 0u);
}

TEST(EngineAnalytics, HandOverKeepsTheNewestFiftyAndSignalsThePage)
{
    EngineFixture f;
    allow_hand_over(*f, AnalyticsConsent::Yes);
    for (int i = 1; i <= 60; ++i)
        track_analytics_event(*f, "ev" + std::to_string(i), nlohmann::json::object());
    EXPECT_EQ(f.shell->count("telemetry"), 60u);
    auto events = take_telemetry(*f);
    ASSERT_EQ(events.size(), 50u);
    EXPECT_EQ(events.front().name, "ev11");
    EXPECT_EQ(events.back().name, "ev60");
    EXPECT_TRUE(take_telemetry(*f).empty());
}

TEST(EngineAnalytics, ConsentNoEmptiesThePendingListSilently)
{
    EngineFixture f;
    for (int i = 1; i <= 10; ++i)
        track_analytics_event(*f, "ev", nlohmann::json::object());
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
        track_analytics_event(*f, "ev" + std::to_string(i), nlohmann::json::object());
    allow_hand_over(*f, AnalyticsConsent::Yes);
    flush_analytics(*f);
    EXPECT_EQ(f.shell->count("telemetry"), 1u);
    flush_analytics(*f);
    EXPECT_EQ(f.shell->count("telemetry"), 1u) << "an empty pending list signals nothing";
    EXPECT_EQ(take_telemetry(*f).size(), 3u);
}
