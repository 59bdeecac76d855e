// SPDX-License-Identifier: MIT
// The tool-window board: the program's own desktop window mirrored on an overlay. Where
// its grab bar hangs, which window commands give the desktop window back the state it had
// before the board took it, and the one log line of a mirror that stopped.
#pragma once

#include "app/vr/common/pose_geometry.h"
#include "app/vr/openvr/vr_gpu.h"
#include "platform/window_tools.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmarin::vr {

/// The board's overlay is this wide; the grab bar under it is 0.42 m wide and shows a
/// 1024 × 112 picture.
inline constexpr float window_board_width_m = 0.8F;

/// The bar's transform: centred under the board's lower edge with a 2 cm gap, 3 mm in
/// front of the board's plane. A board picture of width 0 counts as 0.5 m tall.
Pose34 bar_transform_below_panel(Pose34 const& board, std::uint32_t width_px, std::uint32_t height_px);

/// A window's state saved as one number: bit 0 shown, bit 8 minimised, bit 16 topmost.
inline constexpr std::uint32_t saved_visible = 1U << 0;
inline constexpr std::uint32_t saved_minimised = 1U << 8;
inline constexpr std::uint32_t saved_topmost = 1U << 16;
std::uint32_t saved_window_state(platform::WindowFlags flags);

/// The commands (`window_apply_commands`) that put the window back as `saved` had it:
/// not topmost again when it was not; and when it is not the foreground window now and
/// need not stay shown, hidden again when it was hidden, minimised again (without
/// activation) when it was minimised.
std::vector<std::uint8_t> window_restore_commands(std::uint32_t saved, bool is_foreground, bool keep_shown);

/// Logs a stopped mirror of the tool window, once per connection (key "wincap").
void log_window_capture_error(openvr::OnceKeys& once_keys, std::string_view error_text);

}
