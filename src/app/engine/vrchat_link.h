// SPDX-License-Identifier: MIT
// The engine's side of the VRChat link: the log's view of VRChat's OSC kept in the state,
// the note of the OSCQuery port that the log watch keeps, the camera events collected while
// the log history is read, and the engine's reaction to one live log event.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/vrc_log_events.h"
#include "core/log_parser.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmarin {

/// The log-side view kept in the state: the log's OSCQuery endpoint and the start failure.
LogOscState log_osc_state(EngineState const& state);

/// One observation of VRChat's OSCQuery port.
struct OscqObservation {
    enum class Kind : std::uint8_t {
        NotYet,
        NoPort,
        Port,
    };
    Kind kind { Kind::NotYet };
    std::uint16_t port { 0 };

    static OscqObservation of(std::optional<std::uint16_t> port)
    {
        return port ? OscqObservation { Kind::Port, *port } : OscqObservation { Kind::NoPort, 0 };
    }
    bool operator==(OscqObservation const&) const = default;
};

/// What the log watch last wrote about VRChat's OSCQuery port and OSC start failure.
struct OscqNote {
    OscqObservation port;
    bool start_failed { false };
};

/// Stores the new observation and failure mark in the note and logs
/// "[oscq] {change}（{reason}）" when they changed (nothing while the port was never
/// observed on either side).
void note_oscq_port(OscqNote& note, OscqObservation port, bool start_failed, std::string_view reason);

/// A camera event of the log history: kind 7 (opened, with the port), 8 (closed, with
/// the port) or 9 (other, value 0).
struct HistoryEvent {
    std::uint16_t kind { 0 };
    std::uint16_t value { 0 };
    bool operator==(HistoryEvent const&) const = default;
};

/// Appends (kind, value) to the list while it exists and the kind is 7 or higher; kind 9
/// is stored with the value 0.
void record_history_event(std::optional<std::vector<HistoryEvent>>& events, std::uint16_t kind, std::uint16_t value);

/// VRChat's log holds only error lines: sets the flag and logs it with the two counts.
void note_log_errors_only(Engine& engine, std::uint32_t error_lines, std::uint32_t other_lines);

/// The engine's reaction to one live event of VRChat's log: applies it to the VRChat
/// session, clears the world-ready flag on a world line, sends the VRChat name after a
/// sign-in, starts the new-world prompt for a new world, forgets the world on a quit,
/// moves the OSCQuery ports; then hands the event to the capture flow and pushes the
/// status.
void on_vrc_log_event(Engine& engine, VrcLogEvent const& event);

}
