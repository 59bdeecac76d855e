// SPDX-License-Identifier: MIT
// vr/pointing: the hands' lasers on the program's pictures: what they hit and press
// (pointing) and their beams (lasers.cpp).
//
// The hands' lasers on the program's pictures, once per VR loop tick: which pictures can be
// pointed at, which one each laser hits (the nearest; another program's overlay in front or
// within 2 mm behind covers ours), the presses, drags and releases as pointer events, the
// tick a hand feels on entering a button, the report of a trigger that cannot be read, the
// clicks on the small window's and the board bar's buttons, and the laser beams drawn from
// the controllers.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "app/vr/common/pointer_geometry.h"
#include "app/vr/connection/pointing_state.h"
#include "app/vr/openvr/records.h"
#include "app/vr/openvr/tables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmarin {

struct VrConnection;

namespace vr {

/// The small window's picture and the board bar's picture, in pixels.
inline constexpr std::uint32_t small_window_width_px = 1024;
inline constexpr std::uint32_t small_window_height_px = 560;
inline constexpr std::uint32_t board_bar_width_px = 1024;
inline constexpr std::uint32_t board_bar_height_px = 112;

/// A foreign overlay hit less than this far behind one of our pictures covers it (metres).
inline constexpr float foreign_cover_depth_m = 0.002F;
/// The trigger counts as unreadable after this long on one of our pictures without input.
inline constexpr std::int64_t trigger_unreadable_report_ms = 1'500;

/// The hit of one of the program's own pictures. A target with a transform and a picture
/// taller than wide is tested on its plane by the program's own geometry, every other
/// through the runtime's intersection within the picture's visible part. A picture of zero
/// width or height is never hit; a failed runtime call is a miss.
std::optional<PointerHit> overlay_hit_drawn(
    openvr::FnTable const& overlay_table, PointerTarget const& target, Vec3 const& origin, Vec3 const& direction);

/// A hit's point in picture pixels: x = w × clamp(u, 0, 1), y = clamp(h / 2 − w × (v − 0.5), 0, h).
struct PicturePoint {
    float x { 0 };
    float y { 0 };
};
PicturePoint picture_point(std::uint32_t width, std::uint32_t height, float u, float v);

/// The pictures a laser can hit this tick, in order: the small window when shown, the
/// board (with its transform when known) and its bar when the board is shown, the wrist
/// card when it is on screen and can be pressed. Gives how many it wrote.
std::size_t pointer_targets(VrConnection const& connection, std::array<PointerTarget, 4>& out);

/// The hand grabs a picture, holds the spatial panel or aims at the panel's bar: its laser
/// belongs to that, not to the pointing.
bool hand_busy(VrConnection const& connection, std::uint8_t hand);

/// The pointing step of the tick: hits, pointer events, hover ticks and the trigger report
/// for both hands. Reads the hands' input of this tick.
void update_pointing(VrConnection& connection, std::int64_t now);

/// Removes and gives the pending pointer events of `overlay`, in order; the others stay in
/// theirs.
std::vector<PendingPointerEvent> take_pending_for_overlay(VrConnection& connection, openvr::Handle overlay);

/// Forgets everything that refers to an overlay that is hidden or goes away: the hands'
/// hover and press on it, the buttons held on it and its pending events.
void forget_overlay_handle(VrConnection& connection, openvr::Handle overlay);

/// The button a hand holds pressed on `overlay` (the right hand's first); none when no
/// hand does.
PanelAction held_button(VrConnection const& connection, openvr::Handle overlay);

/// The hands' laser points in picture pixels, as `pointer_hit_on_overlay` reads them.
std::array<HandPointer, 2> hand_pointers(VrConnection const& connection);

/// Either hand's trigger was reported unreadable (the view's field).
bool trigger_unreadable_reported(VrConnection const& connection);

/// The clicks of this tick's pointer events on the small window's and the board bar's
/// buttons, appended to the tick's button actions.
void deliver_pointer_buttons(VrConnection& connection);

/// The laser styles: 0 long, 1 middle, 2 short. The current style stays while the length
/// lies in its own band (0.45 up, 0.225 to 0.55, up to 0.275); otherwise 0 from 0.5 up, 1
/// from 0.25 up, else 2. `current` 255: none yet.
std::uint8_t laser_style(std::uint8_t current, float length);

/// The overlay width that lets the style's picture span `length` metres with its margins
/// just outside both ends.
float laser_width(std::uint8_t style, float length);

/// The laser's transform relative to its controller: along `ray` (in the controller's
/// frame), its flat side toward `head` (in the controller's frame); none when the ray or
/// the width cannot give one.
std::optional<Mat34> laser_transform(PointerRay const& ray, Vec3 const& head, std::uint8_t style, float width);

/// The lasers' overlays for this tick: shown, drawn, sized and placed, or hidden.
void update_lasers(VrConnection& connection);

/// The end of the tick: its pointer events and button actions are dropped.
void clear_tick_pointing(PointingState& pointing);

}

}
