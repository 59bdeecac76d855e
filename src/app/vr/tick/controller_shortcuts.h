// SPDX-License-Identifier: MIT
// What the controllers do without pointing at anything: a long press of the capture button
// starts a capture, one binding calls up the palm card (which closes again by itself after
// 30 seconds) and another switches the hand notifications on or off with a HUD banner and
// a vibration. The panel toggle's press is only detected here; the spatial panel acts on it.
#pragma once

#include "app/vr/tick/vr_loop_steps.h"

#include <cstdint>
#include <string>

namespace velmarin::vr {

/// The capture button held this long starts one capture per hold.
inline constexpr std::int64_t capture_hold_ms = 600;
/// The palm card closes by itself after this long.
inline constexpr std::int64_t palm_card_open_ms = 30'000;
/// The second pulse of the "on" vibration.
inline constexpr std::uint64_t notify_on_second_pulse_ms = 150;

void run_controller_shortcuts(VrTick& tick);

/// The HUD banner of the hand-notification toggle: "on", or "hidden" with the way back
/// (the binding's label when it has one).
std::string hand_notify_banner(CaptureShortcut binding, bool on, Lang lang);

/// The popup's own effect of a capture started from the controller: the small window's
/// model takes it as its Capture button.
void popup_capture_now(VrTick& tick);

}
