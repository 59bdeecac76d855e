// SPDX-License-Identifier: MIT
#include "app/engine/engine_analytics.h"

namespace velmarin {

namespace {

void emit_telemetry_event(Engine& engine)
{
    engine.app->emit("telemetry", "null");
}

}

std::string_view app_version()
{
    return VELMARIN_VERSION;
}

void track_analytics_event(Engine& engine, std::string_view name, nlohmann::json params)
{
    add_app_version(params, app_version());
    TrackedTo where;
    {
        auto state = lock_state(engine);
        auto const in = signed_in(*state) ? SignedIn::Yes : SignedIn::No;
        where = file_analytics_event(state->analytics, in, TelemetryEvent { std::string(name), std::move(params) });
    }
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

}
