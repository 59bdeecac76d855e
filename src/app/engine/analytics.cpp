// SPDX-License-Identifier: MIT
#include "app/engine/analytics.h"

#include "core/json_writer.h"

#include <utility>

namespace velmarin {

void queue_analytics_event(std::deque<TelemetryEvent>& outbox, TelemetryEvent event)
{
    outbox.push_back(std::move(event));
    while (outbox.size() > analytics_outbox_limit)
        outbox.pop_front();
}

bool analytics_hand_over_allowed(AnalyticsState const& state, SignedIn signed_in)
{
    return signed_in == SignedIn::Yes && state.analytics_consent_known && state.analytics_id.has_value()
        && state.analytics_consent == AnalyticsConsent::Yes;
}

void add_app_version(AnalyticsParams& params, std::string_view version) { params.set("app_version", version); }

TrackedTo file_analytics_event(AnalyticsState& state, SignedIn signed_in, TelemetryEvent event)
{
    if (signed_in == SignedIn::No || !state.analytics_consent_known) {
        if (state.analytics_pending.size() >= analytics_pending_limit)
            return TrackedTo::Dropped;
        state.analytics_pending.push_back(std::move(event));
        return TrackedTo::Pending;
    }
    if (analytics_hand_over_allowed(state, signed_in)) {
        queue_analytics_event(state.analytics_outbox, std::move(event));
        return TrackedTo::Outbox;
    }
    return TrackedTo::Dropped;
}

bool flush_analytics_lists(AnalyticsState& state, SignedIn signed_in)
{
    if (signed_in == SignedIn::No || !state.analytics_consent_known)
        return false;
    auto taken = std::exchange(state.analytics_pending, {});
    if (taken.empty() || !state.analytics_id || state.analytics_consent != AnalyticsConsent::Yes)
        return false;
    for (auto& event : taken)
        queue_analytics_event(state.analytics_outbox, std::move(event));
    return true;
}

std::vector<TelemetryEvent> take_telemetry_events(AnalyticsState& state)
{
    auto taken = std::exchange(state.analytics_outbox, {});
    if (!state.analytics_id || state.analytics_consent != AnalyticsConsent::Yes)
        return {};
    return { std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()) };
}

void forget_analytics(AnalyticsState& state)
{
    drop_queued_analytics(state);
    state.analytics_id.reset();
    state.analytics_consent = AnalyticsConsent::Unknown;
    state.analytics_consent_known = false;
}

void take_analytics_answer(AnalyticsState& state, std::optional<std::string> id, AnalyticsConsent consent)
{
    state.analytics_id = std::move(id);
    state.analytics_consent = consent;
    state.analytics_consent_known = true;
}

void take_consent_choice(AnalyticsState& state, bool enabled)
{
    state.analytics_consent = enabled ? AnalyticsConsent::Yes : AnalyticsConsent::No;
    state.analytics_consent_known = true;
}

void drop_queued_analytics(AnalyticsState& state)
{
    state.analytics_pending.clear();
    state.analytics_outbox.clear();
}

void await_account_consent(AnalyticsState& state) { state.analytics_consent_known = false; }

namespace {

void write_event(JsonWriter& out, TelemetryEvent const& event)
{
    out.begin_object();
    out.key("name").text(event.name);
    out.key("params").begin_object();
    for (auto const& [name, value] : event.params.values()) {
        out.key(name);
        std::visit(
            [&out]<typename T>(T const& v) {
                if constexpr (std::same_as<T, std::string>)
                    out.text(v);
                else if constexpr (std::same_as<T, bool>)
                    out.boolean(v);
                else
                    out.number(v);
            },
            value.get());
    }
    out.end_object();
    out.end_object();
}

}

std::string telemetry_event_json(TelemetryEvent const& event)
{
    JsonWriter out(JsonLayout::Compact, BadUtf8::Replace);
    write_event(out, event);
    return out.take();
}

std::string telemetry_events_json(std::span<TelemetryEvent const> events)
{
    JsonWriter out(JsonLayout::Compact, BadUtf8::Replace);
    out.begin_array();
    for (auto const& event : events)
        write_event(out, event);
    out.end_array();
    return out.take();
}

}
