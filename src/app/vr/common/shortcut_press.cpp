// SPDX-License-Identifier: MIT
#include "app/vr/common/shortcut_press.h"

#include <cmath>

namespace velmarin::vr {

namespace {

/// Milliseconds from `since` to `now`; a clock value before `since` counts as none.
std::uint64_t held_for(std::uint64_t now, std::uint64_t since)
{
    // The subtraction is unsigned, so without the test a clock that stepped back would wrap to a
    // huge time and complete a long press or dwell at once.
    return now > since ? now - since : 0;
}

}

bool detect_shortcut_press(ShortcutPressState& state, CaptureShortcut binding, bool pressed, bool suppress, std::uint64_t now_ms)
{
    auto const hand = shortcut::hand_of(binding);
    auto const button = shortcut::button_of(binding);
    auto const press = shortcut::press_of(binding);

    // A tilt that began while held back stays ignored until the stick is let go.
    if (button != shortcut::tilt) {
        state.tilt_latched = false;
    } else if (!pressed) {
        state.tilt_latched = false;
    } else if (suppress) {
        // The frame then counts as released, which also ends a hold in progress. The latch
        // outlives `suppress`, so a stick still tilted when the suppression ends does not start a
        // gesture.
        state.tilt_latched = true;
        pressed = false;
    } else if (state.tilt_latched) {
        pressed = false;
    }

    bool const changed = hand != state.last_hand || button != state.last_button || press != state.last_press;
    bool const both_unset = hand == shortcut_hand_unset && state.last_hand == shortcut_hand_unset;
    if (changed && !both_unset) {
        // With no hand set before, the new binding is taken over without the reset below, and this
        // frame is evaluated as usual.
        bool const first_call = state.last_hand == shortcut_hand_unset;
        state.last_hand = hand;
        state.last_button = button;
        state.last_press = press;
        if (!first_call) {
            state.first_pending = false;
            state.holding = false;
            // Copying the reading into these three fields marks a button held during the change as
            // already used, so each kind of press waits for a release.
            state.was_down_double = pressed;
            state.long_fired = pressed;
            state.was_down = pressed;
            return false;
        }
    }

    // Read before it is overwritten, because the single press needs the previous frame. Updating
    // ahead of the early return keeps it current for an unset binding too.
    bool const was_down = state.was_down;
    state.was_down = pressed;

    if (button == shortcut::none || hand == shortcut_hand_unset) {
        return false;
    }
    switch (press) {
    case shortcut::press_double:
        if (!pressed) {
            state.was_down_double = false;
            return false;
        }
        if (state.was_down_double) {
            return false;
        }
        state.was_down_double = true;
        // Presses at 0 and 400 ms fire. Presses at 0 and 500 do not, but the second becomes a new
        // first press, so one at 900 fires. Clearing the flag keeps a third quick press from
        // firing again.
        if (state.first_pending && held_for(now_ms, state.first_at) <= double_press_window_ms) {
            state.first_pending = false;
            return true;
        }
        state.first_pending = true;
        state.first_at = now_ms;
        return false;
    case shortcut::press_single:
        return pressed && !was_down;
    // Any press code other than double or single is timed as a hold.
    default:
        if (!pressed) {
            state.holding = false;
            state.long_fired = false;
            return false;
        }
        if (!state.holding) {
            state.holding = true;
            state.hold_since = now_ms;
        }
        // A hold begun at 1000 fires in the first frame at or after 1600, then stays silent until
        // the release clears `long_fired`.
        if (!state.long_fired && held_for(now_ms, state.hold_since) >= long_press_ms) {
            state.long_fired = true;
            return true;
        }
        return false;
    }
}

std::optional<std::array<float, 3>> dwell_detector(DwellState& state, std::optional<std::array<float, 3>> point, std::uint64_t now_ms)
{
    if (point && !(std::isfinite((*point)[0]) && std::isfinite((*point)[1]) && std::isfinite((*point)[2]))) {
        point.reset();
    }
    if (!point) {
        state.active = false;
        return std::nullopt;
    }
    float const dx = (*point)[0] - state.anchor[0];
    float const dy = (*point)[1] - state.anchor[1];
    float const dz = (*point)[2] - state.anchor[2];
    // Measured from the anchor and not from the previous frame, so a slow drift adds up and ends
    // the rest. The old anchor stays stored after a lost point, hence the test of `active` first.
    if (state.active && std::sqrt(dx * dx + dy * dy + dz * dz) <= dwell_radius_m) {
        if (!state.fired && held_for(now_ms, state.since) >= dwell_ms) {
            state.fired = true;
            return state.anchor;
        }
        return std::nullopt;
    }
    // Starts a new rest at the current point. After firing, this is the only way to be ready
    // again, so a point that stays put fires once.
    state.active = true;
    state.anchor = *point;
    state.since = now_ms;
    state.fired = false;
    return std::nullopt;
}

}
