// SPDX-License-Identifier: MIT
// What the events of VRChat's log mean to the engine: each event's kind number and value,
// the events that end the "maybe in a world" guess, and the log's view of VRChat's OSC.
#pragma once

#include "core/log_parser.h"

#include <cstdint>
#include <optional>

namespace velmarin {

/// The kind number of a log event: 0 Authenticated, 1 Joining, 2 EnteringRoom, 3 LeftRoom,
/// 4 EnteredWorld, 5 Screenshot, 6 Quitting, 7 OscQueryAdvertised, 8 OscQueryUnadvertised,
/// 9 OscStartFailed, whatever the order of `VrcLogEvent`'s alternatives.
std::uint8_t log_event_kind(VrcLogEvent const& event);
/// The 16-bit value of a log event: the port of an OSCQuery advertisement or withdrawal,
/// else 0.
std::uint16_t log_event_value(VrcLogEvent const& event);

/// Whether the event ends the "maybe in a world" guess: a join, a leave, a loaded world or
/// a quit.
bool ends_guide_world_ready(VrcLogEvent const& event);

/// The log's view of VRChat's OSC: the advertised OSCQuery port and the start failure.
struct LogOscState {
    std::optional<std::uint16_t> port;
    bool start_failed { false };
    bool operator==(LogOscState const&) const = default;
};

/// Folds one event into the log's OSC view: an advertisement (kind 7) sets the port and
/// clears the failure, a withdrawal (8) of the same port forgets it and clears the
/// failure, a start failure (9) sets it; other kinds change nothing.
void fold_osc_event(LogOscState& state, std::uint16_t kind, std::uint16_t value);
inline void fold_osc_event(LogOscState& state, VrcLogEvent const& event)
{
    fold_osc_event(state, log_event_kind(event), log_event_value(event));
}

}
