// SPDX-License-Identifier: MIT
// Asks a window of the private display to close, as a window manager does when the player
// presses the window's close button: a WM_DELETE_WINDOW message of the window-manager
// protocols (the toolkit turns it into its close request), with no window manager running.
#pragma once

#include <cstdint>

namespace velmarin::testing {

/// Sends the close request to the X window `window` on DISPLAY; false when the display
/// cannot be opened.
bool ask_window_to_close(std::uint64_t window);

}
