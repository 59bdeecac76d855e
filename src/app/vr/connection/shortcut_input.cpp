// SPDX-License-Identifier: MIT
#include "app/vr/connection/shortcut_input.h"

#include "app/vr/common/shortcut_press.h"

#include <optional>

namespace velmarin {

namespace {

using vr::button_state::unavailable;

// Turns a controller binding into one button-state code: the binding's button picks an action
// handle, a grip code the caller already read, or a stick axis. An action without a handle reads
// as unavailable, with no input call made.
std::uint8_t digital(openvr::FnTable const& input_table, std::optional<openvr::Handle> action)
{
    if (!action)
        return unavailable;
    // The cast passes the action's numeric value straight on, so its values must stay aligned with
    // the button-state codes.
    return static_cast<std::uint8_t>(openvr::get_digital_action(input_table, *action));
}

std::uint8_t tilt(openvr::FnTable const& input_table, std::optional<openvr::Handle> action, std::uint8_t direction)
{
    if (!action)
        return unavailable;
    auto const stick = openvr::get_analog_action(input_table, *action);
    if (!stick)
        return vr::button_state::unreadable;
    auto const [x, y] = *stick;
    bool held = false;
    // Only the bound axis counts: with the stick at x 0.8, y -0.2, right is pressed (0.8 >= 0.75)
    // and down is released. An unlisted direction leaves `held` false and reads as released.
    switch (direction) {
    case shortcut::press_up:
        held = y >= vr::tilt_threshold;
        break;
    case shortcut::press_down:
        held = y <= -vr::tilt_threshold;
        break;
    case shortcut::press_left:
        held = x <= -vr::tilt_threshold;
        break;
    case shortcut::press_right:
        held = x >= vr::tilt_threshold;
        break;
    default:
        break;
    }
    return held ? vr::button_state::pressed : vr::button_state::released;
}

}

std::uint8_t shortcut_button_state(
    VrConnection const& connection, CaptureShortcut binding, std::uint8_t custom_index, std::array<std::uint8_t, 2> const& grip_states)
{
    if (!connection.input_table.present() || !connection.actions)
        return unavailable;
    auto const& actions = *connection.actions;
    auto const& input = connection.input_table;
    // For A and B, any hand code other than left takes the right-hand action.
    bool const left = shortcut::hand_of(binding) == shortcut::left;
    switch (shortcut::button_of(binding)) {
    case shortcut::stick:
        // The binding's hand is not consulted here; every stick binding reads `panel_right`.
        return digital(input, actions.panel_right);
    case shortcut::a:
        return digital(input, left ? actions.panel_a_left : actions.panel_a_right);
    case shortcut::b:
        return digital(input, left ? actions.panel_b_left : actions.panel_b_right);
    case shortcut::grip:
        // `grip_states` has two entries, so a larger hand code must return before it is used as
        // the index.
        if (shortcut::hand_of(binding) > shortcut::right)
            return unavailable;
        return grip_states[shortcut::hand_of(binding)];
    case shortcut::steamvr:
        switch (custom_index) {
        case shortcut_custom_panel:
            return digital(input, actions.panel_custom);
        case shortcut_custom_palm:
            return digital(input, actions.palm_custom);
        case shortcut_custom_hand_notify:
            return digital(input, actions.hand_notify_custom);
        default:
            return unavailable;
        }
    case shortcut::tilt:
        if (shortcut::hand_of(binding) != shortcut::right)
            return unavailable;
        return tilt(input, actions.panel_scroll, shortcut::press_of(binding));
    default:
        return unavailable;
    }
}

}
