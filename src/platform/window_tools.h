// SPDX-License-Identifier: MIT
// Reading and changing the state of one of the program's own top-level windows while it is
// mirrored elsewhere: shown, minimised and kept above the others, its taskbar button, its
// client size and scale; and turning a captured B, G, R, A picture into R, G, B, A rows.
// Every change is a request the window manager carries out in its own time: no call waits
// for it.
#pragma once

#include "platform/window_search.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmarin::platform {

/// What `window_state_flags` reads.
struct WindowFlags {
    bool visible { false };   // shown, or minimised (a minimised window still counts as shown)
    bool minimised { false }; // iconic
    bool topmost { false };   // kept above the other windows
    bool operator==(WindowFlags const&) const = default;
};

/// The commands of `window_apply_commands`, one byte each; any other value shows the
/// window without activating it.
namespace window_command {
inline constexpr std::uint8_t make_topmost = 1;
inline constexpr std::uint8_t remove_topmost = 2;
inline constexpr std::uint8_t hide = 3;
inline constexpr std::uint8_t show_minimised_no_activate = 4;
inline constexpr std::uint8_t show_no_activate = 5;
}

/// The flags of `window`; all false for a window that is gone.
WindowFlags window_state_flags(WindowHandle window);

/// Whether `window` is still a window of the desktop (shown or not); false for 0 and
/// without a desktop.
bool window_exists(WindowHandle window);

/// Requests the commands in list order. A command the window system refuses (a window
/// that is gone) is skipped and the next one still runs.
void window_apply_commands(WindowHandle window, std::span<std::uint8_t const> commands);

/// Gives the window a taskbar button (`shown`) or takes it away.
void set_taskbar_presence(WindowHandle window, bool shown);

/// The client area's size (never negative; 0 × 0 for a window that is gone) and the
/// desktop's scale: its DPI divided by 96, 1.0 when the desktop names none.
struct ClientSizeDpi {
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    double scale { 1.0 };
    bool operator==(ClientSizeDpi const&) const = default;
};
ClientSizeDpi window_client_size_dpi(WindowHandle window);

/// Tightly packed R, G, B, A rows (alpha 255) from B, G, R, x rows `pitch` bytes apart.
/// None when a side is 0, the pitch is shorter than a row, or `bytes` holds less than the
/// rows need (width × 4 + pitch × (height − 1)).
std::optional<std::vector<std::uint8_t>> frame_bgra_to_rgba(std::span<std::uint8_t const> bytes, std::uint32_t pitch,
    std::uint32_t width, std::uint32_t height);

/// The same into `out` (resized to width × height × 4); false, with `out` untouched, where
/// the other gives none.
bool frame_bgra_to_rgba_into(std::span<std::uint8_t const> bytes, std::uint32_t pitch, std::uint32_t width,
    std::uint32_t height, std::vector<std::uint8_t>& out);

}
