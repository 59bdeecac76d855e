// SPDX-License-Identifier: MIT
// The parameters of a tracked analytics event as the web UI receives them, read back into a
// JSON value for comparing.
#pragma once

#include "app/engine/analytics.h"

#include <nlohmann/json.hpp>

namespace velmarin {

inline nlohmann::json params_json(TelemetryEvent const& event)
{
    return nlohmann::json::parse(telemetry_event_json(event)).at("params");
}

}
