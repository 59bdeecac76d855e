// SPDX-License-Identifier: MIT
// vr/window_board: the tool-window board: its rules and log line (window_board) and its
// upkeep on a connection (tool_window_board).
//
// The tool-window board: the program's "main" window mirrored on an overlay in front of the
// player, with a bar under it. Showing it brings the window up (shown without activation,
// kept above the others) and starts its capture; every tick the board checks that the
// window is still there and shown, redraws the bar when its look changes and, at most every
// 50 ms, puts the window's newest picture on the overlay; the lasers' presses on the picture
// become clicks in the real page and their drags wheel turns. Hiding it gives the window the
// state it had before. Everything here runs on the thread "vr".
#pragma once

#include "app/engine/engine.h"
#include "app/settings.h"
#include "app/vr/common/pointer_geometry.h"
#include "app/vr/connection/vr_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// The board's window label and how it is placed: metres ahead of the head, metres below
/// eye height (negative: above), degrees of tilt.
inline constexpr std::string_view board_window_label = "main";
inline constexpr float board_ahead_m = 0.75F;
inline constexpr float board_drop_m = 0.12F;
inline constexpr float board_drop_dashboard_m = -0.05F;
inline constexpr float board_tilt_deg = 5.0F;
/// With the dashboard open a stored place is raised to at least this height (mm).
inline constexpr std::int32_t board_dashboard_min_y_mm = 50;
/// The window's state is not judged this long after showing (its commands are still on
/// their way), and the capture is read at most this often.
inline constexpr std::int64_t board_settle_ms = 1'500;
inline constexpr std::int64_t board_poll_ms = 50;
/// The largest wheel turn one drag step sends, in CSS pixels.
inline constexpr double board_wheel_limit = 600.0;

/// The program's shell as the connection keeps it, taken from the engine's shell on first
/// use; none without windows.
WebPanelApp const* connection_web_app(VrConnection& connection, Engine& engine);

/// Opens the board (see the file's comment): placed ahead of `head` or at `place`, the window
/// brought up and captured; its overlays appear with the first picture. Nothing happens
/// without a graphics device, without a board or when it is open already. `reason` goes
/// into the log line.
void show_window_board(VrConnection& connection, Engine& engine, std::optional<Mat34> const& head, std::optional<BoardPlace> place,
    std::int64_t now, std::string_view reason);

/// Closes the board: overlays hidden, capture dropped, the window's state given back, the
/// pointing and a grab of the board forgotten. Nothing happens when it is not open.
void hide_window_board(VrConnection& connection, std::string_view reason);

/// The board's work of one tick while it is open (see the file's comment).
void refresh_window_board(VrConnection& connection, Lang lang, std::int64_t now);

/// The tick's pointer events on the board's picture, and the hover, as mouse input of the
/// mirrored page; only while the board is visible.
void window_board_pointer(VrConnection& connection);

/// The page point (CSS pixels, two decimals) of a picture point (x, y) of a w × h frame of a
/// window whose client area is cw × ch at the desktop's `scale`; none when a size is 0 or
/// the point lies outside the picture or is not finite.
std::optional<PagePoint> board_page_point(float x, float y, std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch, double scale);

/// The wheel turn of a drag step of `step` picture pixels: −step × ch / h / scale, within
/// ±600 (a client height of 0 counts as 1, a scale that is not a positive number as 1); 0
/// for a frame height of 0 or a step that is not finite.
double board_wheel_delta(float step, std::uint32_t client_height, std::uint32_t frame_height, double scale);

/// The window's state as the log lines write it ("HostWas { visible: true, ... }").
std::string host_was_text(platform::WindowFlags flags);

}
