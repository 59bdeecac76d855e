// SPDX-License-Identifier: MIT
// Turning a controller binding's per-frame button readings into one "fired" event (double
// press, long press, single press, a held tilt of the stick), and the dwell detector that
// fires once when a tracked point has rested in one place. Both run every frame on the VR
// thread, on states their caller owns; neither allocates.
#pragma once

#include "app/settings.h"

#include <array>
#include <cstdint>
#include <optional>

namespace velmarin::vr {

/// The hand byte of a binding that is not set.
inline constexpr std::uint8_t shortcut_hand_unset = 2;

/// The codes of a button reading.
namespace button_state {
inline constexpr std::uint8_t released = 0;
inline constexpr std::uint8_t pressed = 1;
/// The runtime reports the action inactive, or the read failed.
inline constexpr std::uint8_t unreadable = 2;
/// No input interface, no input actions, no such action, or the button "none".
inline constexpr std::uint8_t unavailable = 255;
}

/// A stick held at least this far in the binding's direction counts as tilted.
inline constexpr float tilt_threshold = 0.75F;
/// The second press of a double press comes at most this long after the first.
inline constexpr std::uint64_t double_press_window_ms = 450;
/// A long press (and a held tilt) fires when held this long.
inline constexpr std::uint64_t long_press_ms = 600;

/// What the press detector remembers of one watched binding between frames.
struct ShortcutPressState {
    bool first_pending { false }; // the first press of a double press waits for its second
    std::uint64_t first_at { 0 };
    bool was_down_double { false };
    bool holding { false };
    std::uint64_t hold_since { 0 };
    bool long_fired { false };
    bool was_down { false };
    bool tilt_latched { false }; // a suppressed tilt, ignored until the stick is released
    std::uint8_t last_hand { shortcut_hand_unset };
    std::uint8_t last_button { 0 };
    std::uint8_t last_press { 0 };
};

/// One frame of the watched `binding`: true in the frame its gesture completes. `pressed`
/// is the frame's reading, `suppress` holds back a tilt (the stick scrolls the panel the
/// laser points at), `now_ms` a monotonic clock. A change of the binding resets the state
/// without firing, even while the button is held: it fires only after a release.
bool detect_shortcut_press(ShortcutPressState& state, CaptureShortcut binding, bool pressed, bool suppress, std::uint64_t now_ms);

/// A point at rest: the anchor within this distance (metres) for this long fires once.
inline constexpr float dwell_radius_m = 0.01F;
inline constexpr std::uint64_t dwell_ms = 2000;

struct DwellState {
    bool active { false };
    std::array<float, 3> anchor {}; // metres
    std::uint64_t since { 0 };
    bool fired { false };
};

/// Follows a tracked point: the anchor (the first position of the rest), once, when the
/// point has stayed within 1 cm of it for two seconds. A move of more than 1 cm from the
/// anchor, or a lost point, starts over. A point with a coordinate that is not a number
/// counts as lost.
std::optional<std::array<float, 3>> dwell_detector(DwellState& state, std::optional<std::array<float, 3>> point, std::uint64_t now_ms);

}
