// SPDX-License-Identifier: MIT
#include "app/engine/engine_analytics.h"

#include "app/engine/engine_api.h"
#include "app/engine/status.h"
#include "core/api/account.h"

namespace velmarin {

namespace {

void emit_telemetry_event(Engine& engine)
{
    // The payload is a bare JSON null: the event only signals a change, and `take_telemetry` gives
    // out the events themselves.
    engine.app->emit("telemetry", "null");
}

}

std::string_view app_version()
{
    return VELMARIN_VERSION;
}

void track_analytics_event(Engine& engine, std::string_view name, AnalyticsParams params)
{
    add_app_version(params, app_version());
    TrackedTo where;
    {
        auto state = lock_state(engine);
        // The sign-in state is read under the same lock that files the event, so it cannot change
        // between the two.
        auto const in = signed_in(*state) ? SignedIn::Yes : SignedIn::No;
        where = file_analytics_event(state->analytics, in, TelemetryEvent { std::string(name), std::move(params) });
    }
    // Emitted after the block above has released the state lock, as the shell must be called with
    // no engine lock held.
    if (where == TrackedTo::Outbox)
        emit_telemetry_event(engine);
}

void flush_analytics(Engine& engine)
{
    bool moved = false;
    {
        auto state = lock_state(engine);
        moved = flush_analytics_lists(state->analytics, signed_in(*state) ? SignedIn::Yes : SignedIn::No);
    }
    if (moved)
        emit_telemetry_event(engine);
}

std::vector<TelemetryEvent> take_telemetry(Engine& engine)
{
    return take_telemetry_events(lock_state(engine)->analytics);
}

Result<void> set_analytics_consent(Engine& engine, bool enabled)
{
    // A failed request returns here, leaving the local choice, the queued events and the status
    // untouched.
    TRY(put_analytics_consent(api_client(engine), enabled));
    take_consent_choice(lock_state(engine)->analytics, enabled);
    emit_status(engine);
    if (enabled) {
        // Filed after the new choice is stored, so that it is handled under that choice, and
        // before the flush, so that the flush can include it.
        track_analytics_event(engine, "tool_consent_set", { { "state", "on" } });
        flush_analytics(engine);
        return {};
    }
    drop_queued_analytics(lock_state(engine)->analytics);
    return {};
}

void track_event(Engine& engine, std::string_view name)
{
    if (name != "tool_preview_play")
        return;
    // Stays empty without a last clip, and then nothing is tracked. The value is copied out
    // because `track_analytics_event` takes the state lock itself.
    std::optional<bool> has_selfie;
    {
        auto state = lock_state(engine);
        if (state->capture_flow.last_clip())
            has_selfie = state->capture_flow.last_clip()->has_selfie;
    }
    if (has_selfie)
        track_analytics_event(engine, "tool_preview_play", { { "has_selfie", *has_selfie } });
}

}
