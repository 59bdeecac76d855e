// SPDX-License-Identifier: MIT
#include "app/vr/connection/hand_input.h"

#include "app/vr/common/pose_geometry.h"
#include "app/vr/connection/vr_connection.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace velmarin::vr {

namespace {

// Turns each tick's raw SteamVR readings into lasting per-hand state: a pointer pose and ray, a
// grip and a trigger, the last two with a held flag and a one-tick press. read_hands drives it,
// taking poses first and then passing button and amount readings to step_grip and step_trigger.
// Those settle held by hysteresis and run an EdgeLatch to derive the press. Both compare with the
// previous tick's record, so a second run in one tick would lose the press.
constexpr float grip_press_at = 0.5F;
constexpr float grip_keep_above = 0.35F;
constexpr float trigger_press_at = 0.55F;
constexpr float trigger_release_at = 0.35F;
// Decides only for peaks above 0.6, where peak - 0.25 lies over trigger_release_at; a press that
// peaked at 0.58 lets go at 0.35 first.
constexpr float trigger_drop_from_peak = 0.25F;
constexpr float trigger_rearm_rise = 0.1F;
// A grab begun with a readable grip survives this long of an unreadable one.
constexpr std::int64_t unreadable_grip_hold_ms = 1'500;

// The controller roles of the two hands.
constexpr std::int32_t role_of_hand[2] = { 1, 2 };

char const* hand_word(std::size_t hand) { return hand == 0 ? "左手" : "右手"; }

char const* source_word(GripSource source)
{
    switch (source) {
    case GripSource::Button:
        return "ボタン";
    case GripSource::Amount:
        return "握り具合";
    case GripSource::Unreadable:
        return "読めない";
    }
    return "読めない";
}

DigitalReading read_digital(openvr::FnTable const& input, std::optional<openvr::Handle> action)
{
    if (!action)
        return DigitalReading::Unavailable;
    return static_cast<DigitalReading>(openvr::get_digital_action(input, *action));
}

AnalogInput read_analog(openvr::FnTable const& input, std::optional<openvr::Handle> action)
{
    if (!action)
        return {};
    auto const reading = openvr::get_analog_reading(input, *action);
    return { reading.present, reading.x };
}

}

bool AnalogInput::usable() const { return present && std::isfinite(value); }

bool EdgeLatch::step(bool available, bool held)
{
    if (!available) {
        reset_pending = true;
        return false;
    }
    // A gap changes nothing but this flag. On the first tick back, a button that is down sets
    // latched, so no edge comes, and last_held then blocks the ticks after it. A button that is up
    // clears latched, and the next held tick gives the edge.
    if (reset_pending) {
        reset_pending = false;
        latched = held;
    }
    bool edge = false;
    if (held) {
        edge = !last_held && !latched;
    } else {
        latched = false;
    }
    last_held = held;
    return edge;
}

bool TriggerState::feed(float value)
{
    if (pressed) {
        peak = std::max(peak, value);
        if (value <= trigger_release_at || value <= peak - trigger_drop_from_peak) {
            pressed = false;
            // A release by falling from the peak can leave the value over the press limit, so an
            // instant new press must be blocked. With peak 0.9, a value of 0.6 is under 0.65 and
            // releases with a rearm due; at 0.35 or less no rearm is needed.
            awaiting_rearm = value > trigger_release_at;
            mode = 1;
            trough = value;
            return false;
        }
        return true;
    }
    if (awaiting_rearm) {
        if (value <= trigger_release_at) {
            awaiting_rearm = false;
            mode = 0;
        } else if (mode == 1) {
            // While waiting, trough follows the value down and the rise counts from there. After a
            // dip to 0.5, 0.55 still waits and 0.65 rearms.
            if (value < trough) {
                trough = value;
                return false;
            }
            if (value < trough + trigger_rearm_rise)
                return false;
            awaiting_rearm = false;
            mode = 0;
        } else {
            return false;
        }
    }
    // A value that has just rearmed falls through to this test, so 0.65 in that example rearms and
    // presses in one call.
    if (value >= trigger_press_at) {
        pressed = true;
        peak = value;
        return true;
    }
    return false;
}

GripChange step_grip(GripState& grip, DigitalReading digital, AnalogInput analog, GripContext const& context)
{
    bool const was_held = grip.held;
    // Held for something: a grab of this hand goes on and the grip was held last tick.
    bool const holding = context.grabbing && was_held;
    GripSource source = GripSource::Button;
    bool held = false;
    if (digital == DigitalReading::Pressed) {
        held = true;
    } else if (analog.usable()) {
        source = GripSource::Amount;
        // The gap between the limits stops flicker: 0.5 takes hold, 0.4 keeps a held grip but
        // cannot start one, and 0.35 lets go. was_held also covers a grip begun by the button, so
        // if the button opens at an amount of 0.4 the grip stays held.
        if (analog.value >= grip_press_at || (was_held && analog.value > grip_keep_above))
            held = true;
        else
            source = digital == DigitalReading::Unavailable ? GripSource::Amount : GripSource::Button;
    } else if (digital == DigitalReading::Unavailable) {
        source = GripSource::Unreadable;
        held = holding;
    }

    if (source == GripSource::Unreadable) {
        // The first unreadable tick only starts the clock. Started at 10000, the hold ends on the
        // first tick at 11500 or later; holding is false from then on, so the grip cannot return
        // before a reading does.
        if (!grip.unreadable_armed) {
            grip.unreadable_armed = true;
            grip.unreadable_since = context.now;
        } else if (holding && context.now - grip.unreadable_since >= unreadable_grip_hold_ms) {
            held = false;
        }
    } else {
        grip.unreadable_armed = false;
    }

    GripChange change;
    change.source_changed = static_cast<std::uint8_t>(source) != grip.logged_source;
    change.held_changed = held != was_held;
    grip.source = source;
    grip.held = held;
    grip.available = source != GripSource::Unreadable;
    // An unreadable grip counts as unavailable even while held is kept, so a grip still closed
    // when readings return gives no second press.
    grip.pressed = grip.latch.step(grip.available, held);
    return change;
}

void step_trigger(TriggerInput& trigger, AnalogInput analog, DigitalReading digital)
{
    auto& machine = trigger.machine;
    bool available = true;
    if (analog.usable()) {
        trigger.held = machine.feed(analog.value);
    } else if (digital != DigitalReading::Unavailable) {
        bool const down = digital == DigitalReading::Pressed;
        trigger.held = down;
        // The button's state is copied into the machine so that feed carries on from it when the
        // amount comes back, with no rearm left over.
        machine.pressed = down;
        machine.awaiting_rearm = false;
        machine.mode = 0;
    } else {
        // A value that is not a number, or nothing at all: the last state holds.
        trigger.held = machine.pressed;
        // An active action with a non-finite value keeps the latch running on the old state. With
        // no input at all the latch is reset, and a trigger still down afterwards gives no press.
        available = analog.present;
    }
    trigger.available = available;
    trigger.pressed = trigger.latch.step(available, trigger.held);
}

AnalogInput merge_trigger_analog(AnalogInput main, AnalogInput priority)
{
    bool const main_ok = main.usable();
    bool const priority_ok = priority.usable();
    if (main_ok && priority_ok)
        return { true, std::max(main.value, priority.value) };
    if (priority_ok)
        return priority;
    if (main_ok)
        return main;
    // Neither is usable: a present reading keeps its "present but not a number" meaning.
    return main.present ? main : priority;
}

DigitalReading merge_trigger_digital(DigitalReading main, DigitalReading priority)
{
    if (main == DigitalReading::Unavailable)
        return priority;
    if (priority == DigitalReading::Unavailable)
        return main;
    return main == DigitalReading::Pressed || priority == DigitalReading::Pressed ? DigitalReading::Pressed : DigitalReading::Released;
}

std::string grip_amount_text(AnalogInput analog)
{
    if (!analog.usable())
        return "None";
    // Widening before rounding keeps the text short: 0.4F prints as 0.4, not as its long
    // expansion. A whole amount such as 1 prints without a point, hence the added ".0".
    double const rounded = std::round(static_cast<double>(analog.value) * 100.0) / 100.0;
    auto text = fmt::format("{}", rounded);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return fmt::format("Some({})", text);
}

void read_hands(VrConnection& connection, std::array<openvr::TrackedDevicePose, openvr::max_tracked_devices> const& poses,
    bool dashboard_open, std::int64_t now)
{
    auto const& input = connection.input_table;
    auto const* actions = connection.actions ? &*connection.actions : nullptr;
    for (std::size_t hand = 0; hand < 2; ++hand) {
        auto& h = connection.hands[hand];
        bool const left = hand == 0;

        // Poses.
        std::optional<openvr::Matrix34> action_pose;
        if (actions)
            action_pose = openvr::get_pose_action(input, left ? actions->pointer_left : actions->pointer_right);
        h.device = openvr::call(connection.system_table, openvr::sys::get_tracked_device_index_for_controller_role,
            openvr::max_tracked_devices, role_of_hand[hand]);
        // The range test must come first: an index of max_tracked_devices or more would read past
        // the end of poses.
        h.controller_usable = h.device < openvr::max_tracked_devices && poses[h.device].pose_valid
            && pose_is_usable(mat34_from(poses[h.device].device_to_absolute));
        if (h.controller_usable)
            h.controller = poses[h.device].device_to_absolute;
        // A pose with a coordinate that is not a number counts as no pose.
        if (action_pose && !pose_is_usable(mat34_from(*action_pose)))
            action_pose.reset();
        h.pointer_valid = false;
        if (action_pose) {
            h.pointer = *action_pose;
            h.pointer_valid = true;
            // Measured again on each tick that has both poses, as inverse(controller) * pointer.
            // Multiplying a later controller pose by it, in that order, gives the pointer pose for
            // ticks without the action.
            if (h.controller_usable)
                h.pointer_offset = to_matrix34(mat34_mul(mat34_invert_rigid(mat34_from(h.controller)), mat34_from(*action_pose)));
        } else if (h.controller_usable) {
            // A hand whose pointer action stops working keeps pointing the way it did,
            // relative to its controller.
            h.pointer = h.pointer_offset ? to_matrix34(mat34_mul(mat34_from(h.controller), mat34_from(*h.pointer_offset))) : h.controller;
            h.pointer_valid = true;
        }
        h.ray = h.pointer_valid ? pose_ray(mat34_from(h.pointer)) : PointerRay {};

        // Grip.
        auto const grip_digital = read_digital(input, actions ? (left ? actions->grab_left : actions->grab_right) : std::nullopt);
        auto const grip_analog = read_analog(input, actions ? (left ? actions->grab_value_left : actions->grab_value_right) : std::nullopt);
        auto const change = step_grip(h.grip, grip_digital, grip_analog, GripContext { h.grabbing, now });
        // With the action handles, a hand whose grab actions are missing (bindings edited
        // away) says that its grip cannot be read.
        if (change.source_changed && actions) {
            diag_log(fmt::format("[vr] グリップ（{}）の読み方: {}（ダッシュボード {}）", hand_word(hand), source_word(h.grip.source),
                dashboard_open ? "開" : "閉"));
            h.grip.logged_source = static_cast<std::uint8_t>(h.grip.source);
        }
        if (change.held_changed)
            diag_log(fmt::format("[vr] グリップ（{}）: {}（握り具合 {}）", hand_word(hand), h.grip.held ? "握った" : "離した",
                grip_amount_text(grip_analog)));

        // Trigger.
        auto analog = read_analog(input, actions ? (left ? actions->trigger_value_left : actions->trigger_value_right) : std::nullopt);
        auto digital = read_digital(input, actions ? (left ? actions->trigger_left : actions->trigger_right) : std::nullopt);
        // update_trigger_holds sets priority_routed while it holds this hand's trigger. The pull
        // may then arrive through the priority set instead of the main one, so without the merge
        // the trigger could seem released in mid-pull.
        if (h.priority_routed && connection.priority) {
            auto const& p = *connection.priority;
            analog = merge_trigger_analog(analog, read_analog(input, left ? p.trigger_value_left : p.trigger_value_right));
            digital = merge_trigger_digital(digital, read_digital(input, left ? p.trigger_left : p.trigger_right));
        }
        step_trigger(h.trigger, analog, digital);
    }
}

}
