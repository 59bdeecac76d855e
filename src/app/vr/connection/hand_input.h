// SPDX-License-Identifier: MIT
// The per-hand picture the VR loop makes of SteamVR's raw input every tick: where each
// hand is and points, whether its grip and trigger are held or were just pressed. Grip and
// trigger readings survive controllers that report a digital action, an analog one, both
// or neither, and triggers that never fall back to zero. Hand 0 is the left hand, 1 the
// right.
#pragma once

#include "app/vr/common/pointer_geometry.h"
#include "app/vr/openvr/records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velmarin {

struct VrConnection;

namespace vr {

/// A digital action as read this tick.
enum class DigitalReading : std::uint8_t {
    Released = 0,
    Pressed = 1,
    /// The call failed, the action is inactive or has no handle.
    Unavailable = 2,
};

/// An analog action as read this tick: `present` when the call succeeded and the action is
/// active; its value may still be not finite.
struct AnalogInput {
    bool present { false };
    float value { 0 };
    /// Present with a finite value.
    bool usable() const;
};

/// Turns "held" readings into one press per press: a button already down when its input
/// comes back gives no press until it has been released once.
struct EdgeLatch {
    bool last_held { false };
    bool reset_pending { false };
    bool latched { false };

    /// The press edge of this tick for `held`, read with input `available`.
    bool step(bool available, bool held);
};

/// The trigger machine: a press at 0.55 or more; a release at 0.35 or less, or 0.25 below
/// the peak of the press; after a release from the peak, a rise of 0.1 above the lowest
/// value since arms it again.
struct TriggerState {
    /// 1 after a release by falling from the peak, else 0.
    std::uint32_t mode { 0 };
    float trough { 0 };
    float peak { 0 };
    bool pressed { false };
    bool awaiting_rearm { false };

    /// Runs the machine on a finite value; gives whether the trigger is held.
    bool feed(float value);
};

/// Where a grip's reading came from.
enum class GripSource : std::uint8_t {
    Button = 0,
    Amount = 1,
    Unreadable = 2,
};

/// What the grip rule needs besides the readings.
struct GripContext {
    /// A grab of this hand is going on (or the spatial panel is held by it).
    bool grabbing { false };
    std::int64_t now { 0 };
};

/// One hand's grip, kept from tick to tick.
struct GripState {
    GripSource source { GripSource::Button };
    bool held { false };
    bool pressed { false };
    bool available { false };
    /// 255 until the first source is logged.
    std::uint8_t logged_source { 255 };
    bool unreadable_armed { false };
    std::int64_t unreadable_since { 0 };
    EdgeLatch latch {};
};

/// One hand's trigger, kept from tick to tick.
struct TriggerInput {
    bool held { false };
    bool pressed { false };
    bool available { false };
    TriggerState machine {};
    EdgeLatch latch {};
};

/// What the grip step of one tick logs, when anything.
struct GripChange {
    bool source_changed { false };
    bool held_changed { false };
};

/// The grip rule for one tick. `digital` and `analog` are this tick's readings. Gives what
/// changed for the log lines.
GripChange step_grip(GripState& grip, DigitalReading digital, AnalogInput analog, GripContext const& context);

/// The trigger rule for one tick.
void step_trigger(TriggerInput& trigger, AnalogInput analog, DigitalReading digital);

/// The trigger readings of the main and the priority action sets merged: the larger usable
/// value (the main value when the priority side is not a number); a digital reading from
/// the side that has one, pressed when either is.
AnalogInput merge_trigger_analog(AnalogInput main, AnalogInput priority);
DigitalReading merge_trigger_digital(DigitalReading main, DigitalReading priority);

/// One hand as the tick sees it; the offset and the grip and trigger records persist.
struct HandInput {
    /// 64 or more: no controller.
    std::uint32_t device { openvr::max_tracked_devices };
    bool controller_usable { false };
    openvr::Matrix34 controller {};
    /// The pointer pose in the controller's frame, once measured.
    std::optional<openvr::Matrix34> pointer_offset {};
    bool pointer_valid { false };
    openvr::Matrix34 pointer {};
    /// The laser of the pointer pose; not ok when the pointer pose is not valid.
    PointerRay ray {};
    /// The grab of this hand that the grip's hold keeps going (set by the grab step).
    bool grabbing { false };
    /// The priority action set routes this hand's trigger (set by the input-priority step).
    bool priority_routed { false };
    GripState grip {};
    TriggerInput trigger {};
};

/// The log text of an optional grip amount: "Some(0.4)" (rounded to hundredths) or "None".
std::string grip_amount_text(AnalogInput analog);

/// Reads both hands for this tick: poses (from the tick's device poses), grip and trigger.
/// `poses` are this tick's 64 device poses; `dashboard_open` goes into the grip's log line.
void read_hands(VrConnection& connection, std::array<openvr::TrackedDevicePose, openvr::max_tracked_devices> const& poses,
    bool dashboard_open, std::int64_t now);

}

}
