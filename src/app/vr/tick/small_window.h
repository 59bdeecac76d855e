// SPDX-License-Identifier: MIT
// The VR loop's side of the small window ("popup"): the capture notices, hints, refusals
// and requests routed into its popup model, the popup state of the tick, showing, drawing
// and first placing the small window, the page in SteamVR's dashboard tab with its mouse
// input, and the buttons pressed on the small window, its bar and the dashboard page.
#pragma once

#include "app/vr/common/vr_status_view.h"
#include "app/vr/engine_link/vr_engine_view.h"
#include "app/vr/tick/vr_loop_steps.h"

#include <cstdint>

namespace velmarin::vr {

/// The small window's width in metres and its first place ahead of the head.
inline constexpr float small_window_ahead_m = 0.65F;
inline constexpr float small_window_drop_m = 0.18F;
inline constexpr float small_window_tilt_deg = 10.0F;
/// How long a hint stays on the small window.
inline constexpr std::int64_t popup_hint_ms = 8'000;
/// The dashboard page's height in pixels; its mouse rows count from the bottom.
inline constexpr float dashboard_page_height = 740.0F;

/// The overlay events the dashboard page reads.
inline constexpr std::uint32_t event_mouse_down = 301;
inline constexpr std::uint32_t event_mouse_up = 302;
inline constexpr std::uint32_t event_focus_leave = 304;
inline constexpr std::uint32_t event_overlay_shown = 500;
/// The left mouse button of a mouse event.
inline constexpr std::uint32_t mouse_button_left = 1;

/// Step 11: on the first tick, the slot a ready capture is armed for counts as announced.
void popup_first_tick(VrTick& tick);
/// Step 12: notices, hints, refusals, the board request, confirmations, the try card.
void popup_route_notices(VrTick& tick);
/// Step 13: the popup state of this tick.
void popup_state_of_tick(VrTick& tick);
/// Step 16: the dashboard page, drawn when its lines or the language changed.
void draw_dashboard_page(VrTick& tick);
/// Step 21: hide, redraw on change, first placement.
void update_small_window(VrTick& tick);
/// Step 26: the dashboard overlay's mouse events and its tab opening, at most 256 a tick.
void read_dashboard_mouse(VrTick& tick);
/// Step 28: the button actions of the tick, in the order collected; emptied afterwards.
void carry_out_button_actions(VrTick& tick);

}
