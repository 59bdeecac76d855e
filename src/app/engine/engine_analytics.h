// SPDX-License-Identifier: MIT
// Tracking analytics events into the engine's lists and handing them to the web UI.
#pragma once

#include "app/engine/analytics.h"
#include "app/engine/engine.h"

#include "base/result.h"

#include <string_view>
#include <vector>

namespace velmarin {

/// The program's version text, carried as "app_version" by every event.
std::string_view app_version();

/// Adds "app_version" to `params`, files the event by the tracker's rules under the state
/// lock, and emits "telemetry" after releasing it when the event reached the outbox.
void track_analytics_event(Engine& engine, std::string_view name, AnalyticsParams params);

/// Moves the pending events into the outbox when handing over is allowed, else drops them
/// once the consent is known; emits "telemetry" once when events reached the outbox.
void flush_analytics(Engine& engine);

/// The events for the page's `take_telemetry`: the whole outbox when an id is held and the
/// consent is yes; otherwise nothing (the outbox is emptied either way).
std::vector<TelemetryEvent> take_telemetry(Engine& engine);

/// The player's analytics choice: PUT "/api/me/analytics" with {"consent": enabled}; only
/// when the service accepts it the consent becomes known and `enabled`, the status is
/// pushed, and then either "tool_consent_set" {"state": "on"} is tracked ahead of the held
/// events, which are handed over, or every held and queued event is dropped. A refused or
/// failed request changes nothing and is returned (blocks; run it as a job).
Result<void> set_analytics_consent(Engine& engine, bool enabled);

/// The page's own event: only "tool_preview_play" is taken, with "has_selfie" from the
/// last posted clip, and only while such a clip is recorded; any other name does nothing.
void track_event(Engine& engine, std::string_view name);

}
