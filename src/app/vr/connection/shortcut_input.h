// SPDX-License-Identifier: MIT
// Reading the button of a controller binding from the connection's input actions.
#pragma once

#include "app/settings.h"
#include "app/vr/connection/vr_connection.h"

#include <array>
#include <cstdint>

namespace velmarin {

/// The custom actions a binding on the button "steamvr" reads, by the caller's index:
/// 0 the panel toggle, 1 the palm card, 2 the palm alerts.
inline constexpr std::uint8_t shortcut_custom_panel = 0;
inline constexpr std::uint8_t shortcut_custom_palm = 1;
inline constexpr std::uint8_t shortcut_custom_hand_notify = 2;

/// The reading of `binding`'s button now (`vr::button_state`: 0 released, 1 pressed,
/// 2 unreadable, 255 unavailable). `grip_states` are the VR loop's current grip readings of
/// the left and the right hand in the same codes, returned as they are for the button
/// "grip". A tilt reads the right stick's panel scroll action: pressed at 0.75 or more in
/// the binding's direction; a left-hand tilt is unavailable. One input read at most; a
/// `custom_index` of 3 or more reads as unavailable.
std::uint8_t shortcut_button_state(
    VrConnection const& connection, CaptureShortcut binding, std::uint8_t custom_index, std::array<std::uint8_t, 2> const& grip_states);

}
