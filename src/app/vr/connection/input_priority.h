// SPDX-License-Identifier: MIT
// SteamVR input priority: keeping a trigger from VRChat while its hand points at the
// program's pictures. SteamVR routes a trigger to one application alone only while its
// global setting "globalActionSetPriority" is on; the player consents to the program
// turning it on, and the program turns it back off only when it turned it on itself. Every
// tick the upkeep re-checks that setting (every 5 s, or at once after the consent
// changed), decides per hand whether its trigger is held back (with 3 s of grace for a
// drag that overshoots the picture), and activates the action sets: the main set, plus the
// priority set restricted to each held hand. At the release the triggers go back.
#pragma once

#include "app/vr/openvr/records.h"
#include "app/vr/openvr/tables.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmarin {

struct VrConnection;
class VrShared;
class Engine;

namespace vr {

/// SteamVR's setting as the program last logged it.
enum class PrioritySetting : std::uint8_t { Unknown,
    Off,
    On };

/// One hand's hold of its trigger.
struct PriorityHold {
    /// The hand's trigger is kept from VRChat now.
    bool hold { false };
    bool leave_timer_armed { false };
    std::int64_t leave_timer_since { 0 };
    /// When a take or release of this hand was last logged (0: never).
    std::int64_t last_log { 0 };
};

/// The upkeep's state in one connection; a new connection starts from these values.
struct InputPriorityState {
    /// When the setting is read next (connection clock, ms); 0: the first tick reads it.
    std::int64_t next_check { 0 };
    PrioritySetting state { PrioritySetting::Unknown };
    bool read_error_logged { false };
    bool missing_set_logged { false };
    bool activate_error_logged { false };
    /// Left, right.
    std::array<PriorityHold, 2> hands {};
};

/// A reading of SteamVR's setting: on, off, or unknown (nothing), with GetBool's error.
struct SettingReading {
    std::optional<bool> value;
    openvr::ErrorCode error { 0 };
};

/// GetBool of the setting read as the upkeep reads it: the value without an error, off for
/// error 5 (unset and without a default), unknown for any other error or a skipped call
/// (error -1).
SettingReading read_priority_setting(openvr::FnTable const& settings_table);

/// What the consent pair and the reading decide: the log line (empty for none), the value
/// to write (nothing: no write) and the new pair.
struct PriorityDecision {
    std::string_view line;
    std::optional<bool> write;
    bool consent { false };
    bool ours { false };
};
PriorityDecision decide_priority(bool consent, bool ours, bool reading_on);

/// The upkeep of one tick at `now` (connection clock, ms): the re-check of the setting when
/// due or when `recheck` (the command changed the consent), the per-hand holds from the
/// previous tick's pointing and triggers, and the action sets of this tick.
void input_priority_upkeep(VrConnection& connection, Engine& engine, VrShared& shared, std::int64_t now, bool recheck);

/// At the release of a connection: while a hand holds its trigger, the main set alone is
/// activated and the give-back is logged (even when the call cannot be made).
void give_back_triggers(VrConnection& connection);

/// The action sets of this tick written into `out`: the main set, then the priority set
/// restricted to each held hand with a source handle; gives how many.
std::size_t active_action_sets(VrConnection const& connection, std::span<openvr::ActiveActionSet, 3> out);

}
}
