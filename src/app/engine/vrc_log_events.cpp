// SPDX-License-Identifier: MIT
#include "app/engine/vrc_log_events.h"

#include "app/engine/capture_state.h"

#include <variant>

namespace velmarin {

namespace {

// The kind number of each log event. The numbers are named here, not taken from the
// event's place in `VrcLogEvent`, so the variant's order never changes them.
constexpr std::uint8_t kind_number(vrc_log::Authenticated const&) { return 0; }
// One overload per event type: a new alternative in `VrcLogEvent` needs its own here, or the visit
// in `log_event_kind` does not compile.
constexpr std::uint8_t kind_number(vrc_log::Joining const&) { return 1; }
constexpr std::uint8_t kind_number(vrc_log::EnteringRoom const&) { return 2; }
constexpr std::uint8_t kind_number(vrc_log::LeftRoom const&) { return 3; }
constexpr std::uint8_t kind_number(vrc_log::EnteredWorld const&) { return 4; }
constexpr std::uint8_t kind_number(vrc_log::Screenshot const&) { return 5; }
constexpr std::uint8_t kind_number(vrc_log::Quitting const&) { return 6; }
// The three OSC kinds use shared constants because `fold_osc_event` switches on the same numbers.
constexpr std::uint8_t kind_number(vrc_log::OscQueryAdvertised const&) { return vrc_log_oscquery_advertised; }
constexpr std::uint8_t kind_number(vrc_log::OscQueryUnadvertised const&) { return vrc_log_oscquery_withdrawn; }
constexpr std::uint8_t kind_number(vrc_log::OscStartFailed const&) { return vrc_log_osc_start_failed; }

}

std::uint8_t log_event_kind(VrcLogEvent const& event)
{
    return std::visit([](auto const& alternative) { return kind_number(alternative); }, event);
}

std::uint16_t log_event_value(VrcLogEvent const& event)
{
    // `get_if` gives null for any other alternative, so only the two OSCQuery events yield a port.
    if (auto const* advertised = std::get_if<vrc_log::OscQueryAdvertised>(&event))
        return advertised->port;
    if (auto const* withdrawn = std::get_if<vrc_log::OscQueryUnadvertised>(&event))
        return withdrawn->port;
    // Zero stands for "no value"; `fold_osc_event` reads the value only for the two kinds that
    // carry a port.
    return 0;
}

bool ends_guide_world_ready(VrcLogEvent const& event)
{
    // Joining, leaving, entering a world and quitting end it; `EnteringRoom`, though it is also
    // part of a world change, does not.
    return std::holds_alternative<vrc_log::Joining>(event) || std::holds_alternative<vrc_log::LeftRoom>(event)
        || std::holds_alternative<vrc_log::EnteredWorld>(event) || std::holds_alternative<vrc_log::Quitting>(event);
}

void fold_osc_event(LogOscState& state, std::uint16_t kind, std::uint16_t value)
{
    switch (kind) {
    case vrc_log_oscquery_advertised:
        // Replaces the whole state, so a new advertisement also clears an earlier start failure.
        state = LogOscState { value, false };
        break;
    case vrc_log_oscquery_withdrawn:
        // Only the port now held is dropped. After 50001 and then 50002 are advertised, a late
        // withdrawal of 50001 leaves 50002 in place.
        if (state.port == value)
            state.port.reset();
        // Runs whether or not the port matched.
        state.start_failed = false;
        break;
    case vrc_log_osc_start_failed:
        // The port is kept, so a failed start and a known port can stand side by side.
        state.start_failed = true;
        break;
    // Kinds that have nothing to do with OSC, such as 1 for `Joining`, leave the state unchanged,
    // so callers may pass every event through.
    default:
        break;
    }
}

}
