// SPDX-License-Identifier: MIT
#include "app/engine/analytics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmarin;

namespace {

// Exercises how analytics events are routed, stored, handed over, serialised and forgotten. An
// event goes through file_analytics_event into the pending list or the outbox, or is dropped.
// flush_analytics_lists later moves or drops what is pending, and take_telemetry_events empties
// the outbox. The lists and the consent fields share one AnalyticsState, which each test or table
// case builds afresh. Events are named after their number, ev1, ev2 and so on, so the names at the
// front and back of a list show what was kept and in which order.
TelemetryEvent event(int n)
{
    return { "ev" + std::to_string(n), AnalyticsParams { { "n", n } } };
}

// The outbox needs all three fields at once: an id, a Yes, and the mark that consent is known.
// Being signed in is not part of the state; each call passes it separately.
AnalyticsState allowed()
{
    AnalyticsState state;
    state.analytics_id = "aid";
    state.analytics_consent = AnalyticsConsent::Yes;
    state.analytics_consent_known = true;
    return state;
}

}

TEST(Analytics, SignedOutKeepsTheFirstTwentyPending)
{
    AnalyticsState state = allowed();
    // Events 1 to 20 fill the pending list, and 21 to 25 must be reported as dropped at the moment
    // they are filed.
    for (int i = 1; i <= 25; ++i)
        EXPECT_EQ(file_analytics_event(state, SignedIn::No, event(i)), i <= 20 ? TrackedTo::Pending : TrackedTo::Dropped) << i;
    ASSERT_EQ(state.analytics_pending.size(), 20u);
    // A full pending list refuses newcomers instead of pushing out old entries, so ev1 is still in
    // front and ev20 is the last.
    EXPECT_EQ(state.analytics_pending.front().name, "ev1");
    EXPECT_EQ(state.analytics_pending.back().name, "ev20");
    EXPECT_TRUE(state.analytics_outbox.empty());
}

TEST(Analytics, OutboxKeepsTheNewestFifty)
{
    AnalyticsState state = allowed();
    // The outbox overflows the other way round: 60 events into 50 places push out ev1 to ev10.
    // Each call still reports Outbox, because the event being filed does get in.
    for (int i = 1; i <= 60; ++i)
        EXPECT_EQ(file_analytics_event(state, SignedIn::Yes, event(i)), TrackedTo::Outbox);
    ASSERT_EQ(state.analytics_outbox.size(), 50u);
    EXPECT_EQ(state.analytics_outbox.front().name, "ev11");
    EXPECT_EQ(state.analytics_outbox.back().name, "ev60");
}

TEST(Analytics, TrackingRoutesByConsent)
{
    struct Case {
        char const* name;
        SignedIn signed_in;
        bool known;
        AnalyticsConsent consent;
        bool id;
        TrackedTo expected;
    };
    // Only a known Yes with an id reaches the outbox. Unknown consent makes the event wait, while
    // a known No or a missing id drops it. The last row has everything else in place, so being
    // signed out is enough to hold an event back.
    std::vector<Case> const cases {
        { "consent unknown while signed in", SignedIn::Yes, false, AnalyticsConsent::Unknown, true, TrackedTo::Pending },
        { "allowed", SignedIn::Yes, true, AnalyticsConsent::Yes, true, TrackedTo::Outbox },
        { "consent no", SignedIn::Yes, true, AnalyticsConsent::No, true, TrackedTo::Dropped },
        { "consent yes without an id", SignedIn::Yes, true, AnalyticsConsent::Yes, false, TrackedTo::Dropped },
        { "signed out with known consent", SignedIn::No, true, AnalyticsConsent::Yes, true, TrackedTo::Pending },
    };
    for (auto const& c : cases) {
        AnalyticsState state;
        state.analytics_consent_known = c.known;
        state.analytics_consent = c.consent;
        if (c.id)
            state.analytics_id = "aid";
        EXPECT_EQ(file_analytics_event(state, c.signed_in, event(1)), c.expected) << c.name;
    }
}

TEST(Analytics, FlushMovesOrDropsOnceConsentIsKnown)
{
    struct Case {
        char const* name;
        SignedIn signed_in;
        bool known;
        AnalyticsConsent consent;
        bool id;
        std::size_t pending_after;
        std::size_t outbox_after;
        bool emit;
    };
    // Each case starts with ten pending events, and they share one fate: all moved, all dropped or
    // all kept.
    std::vector<Case> const cases {
        { "consent no empties the list", SignedIn::Yes, true, AnalyticsConsent::No, true, 0, 0, false },
        { "consent yes without an id drops", SignedIn::Yes, true, AnalyticsConsent::Yes, false, 0, 0, false },
        { "allowed moves in order", SignedIn::Yes, true, AnalyticsConsent::Yes, true, 0, 10, true },
        { "consent unknown keeps", SignedIn::Yes, false, AnalyticsConsent::Unknown, true, 10, 0, false },
        { "signed out keeps", SignedIn::No, true, AnalyticsConsent::Yes, true, 10, 0, false },
    };
    for (auto const& c : cases) {
        AnalyticsState state;
        // The list is filled directly, because file_analytics_event would itself route or drop
        // events by consent and the cases would not start alike.
        for (int i = 1; i <= 10; ++i)
            state.analytics_pending.push_back(event(i));
        state.analytics_consent_known = c.known;
        state.analytics_consent = c.consent;
        if (c.id)
            state.analytics_id = "aid";
        // The result tells whether anything reached the outbox, not whether the pending list
        // changed: dropping all ten for a No still returns false.
        EXPECT_EQ(flush_analytics_lists(state, c.signed_in), c.emit) << c.name;
        EXPECT_EQ(state.analytics_pending.size(), c.pending_after) << c.name;
        EXPECT_EQ(state.analytics_outbox.size(), c.outbox_after) << c.name;
        // Calling front() on an empty vector or deque is undefined, so the order is checked only
        // where events moved.
        if (c.outbox_after) {
            EXPECT_EQ(state.analytics_outbox.front().name, "ev1") << c.name;
        }
    }
}

TEST(Analytics, FlushOfAnEmptyListSignalsNothing)
{
    AnalyticsState state = allowed();
    // Consent, id and sign-in all allow a move here, which leaves the empty list as the one reason
    // for false.
    EXPECT_FALSE(flush_analytics_lists(state, SignedIn::Yes));
}

TEST(Analytics, TakeTelemetryHandsOverOnlyWithConsentAndId)
{
    AnalyticsState state = allowed();
    queue_analytics_event(state.analytics_outbox, event(1));
    queue_analytics_event(state.analytics_outbox, event(2));
    auto taken = take_telemetry_events(state);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].name, "ev2");
    EXPECT_TRUE(state.analytics_outbox.empty()) << "each event is handed over once";

    queue_analytics_event(state.analytics_outbox, event(3));
    // Consent is withdrawn after ev3 was queued, so the decision has to be made again at hand-over
    // and not only when filing.
    state.analytics_consent = AnalyticsConsent::No;
    EXPECT_TRUE(take_telemetry_events(state).empty());
    EXPECT_TRUE(state.analytics_outbox.empty()) << "refused events are dropped, not kept";
}

TEST(Analytics, AppVersionReplacesTheCallersOwn)
{
    TelemetryEvent e { "ev7", { { "n", 7 }, { "app_version", "caller's" } } };
    add_app_version(e.params, "0.1.67");
    // The caller's value is overwritten, not duplicated, and the keys come out sorted: app_version
    // precedes n although n was given first.
    EXPECT_EQ(telemetry_event_json(e), R"({"name":"ev7","params":{"app_version":"0.1.67","n":7}})");
    EXPECT_EQ(telemetry_event_json(event(7)), R"({"name":"ev7","params":{"n":7}})");
}

// The web UI received these bytes from the JSON library the program used before: the
// events keep them (names in byte order, the same escapes and numbers, bad UTF-8 replaced).
TEST(Analytics, EventsAreWrittenByteForByteAsBefore)
{
    struct Case {
        std::string name;
        AnalyticsParams params;
        nlohmann::json before;
    };
    // Three kinds of broken UTF-8: a byte that is never valid, a two-byte lead followed by a plain
    // bracket, and a three-byte sequence cut off by the end of the string.
    std::string const bad_utf8 = "a\xff\xc3(b\xe2\x82";
    // Parameters are spelled twice because the two sides are different types. Z must sort before z
    // in byte order, and 1 << 40 does not fit in 32 bits. The last case names an empty object
    // explicitly, since empty braces would give a JSON null.
    std::vector<Case> const cases = {
        { "plain", { { "kind", "hourly" }, { "late", false } }, { { "kind", "hourly" }, { "late", false } } },
        { "ctl\x01\t\n\"\\/", { { "z", "\x1f\b\f\r\x7f" }, { "Z", "é😀" } }, { { "z", "\x1f\b\f\r\x7f" }, { "Z", "é😀" } } },
        { "numbers", { { "n", -7 }, { "big", std::uint64_t(1) << 40 }, { "yes", true } },
            { { "n", -7 }, { "big", std::uint64_t(1) << 40 }, { "yes", true } } },
        { bad_utf8, { { bad_utf8, bad_utf8 } }, { { bad_utf8, bad_utf8 } } },
        { "none", {}, nlohmann::json::object() },
    };
    std::vector<TelemetryEvent> events;
    auto before = nlohmann::json::array();
    for (auto const& c : cases) {
        TelemetryEvent e { c.name, c.params };
        nlohmann::json one { { "name", c.name }, { "params", c.before } };
        // These dump arguments mean compact output, non-ASCII text left unescaped, and invalid
        // UTF-8 replaced. The library's default handler would throw on the bad_utf8 case.
        EXPECT_EQ(telemetry_event_json(e), one.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << c.name;
        events.push_back(std::move(e));
        before.push_back(std::move(one));
    }
    EXPECT_EQ(telemetry_events_json(events), before.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_EQ(telemetry_events_json({}), "[]");
}

TEST(Analytics, ForgettingResetsEverything)
{
    AnalyticsState state = allowed();
    state.analytics_pending.push_back(event(1));
    queue_analytics_event(state.analytics_outbox, event(2));
    forget_analytics(state);
    EXPECT_TRUE(state.analytics_pending.empty());
    EXPECT_TRUE(state.analytics_outbox.empty());
    EXPECT_FALSE(state.analytics_id.has_value());
    // Consent must go back to Unknown rather than No, since a known No makes events drop instead
    // of wait.
    EXPECT_EQ(state.analytics_consent, AnalyticsConsent::Unknown);
    EXPECT_FALSE(state.analytics_consent_known);
}
