// SPDX-License-Identifier: MIT
// The desktop's top-level windows: finding them by title and class, the process each
// belongs to, the foreground window, minimised state, frame and client-area geometry in
// screen coordinates, and raising a window to the front.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::platform {

/// A window of the window system; 0 is no window.
using WindowHandle = std::uint64_t;

/// A top-level window as the desktop lists it.
struct TopWindow {
    WindowHandle handle { 0 };
    std::string title;
    /// The window's class name ("UnityWndClass", ...); empty when it has none.
    std::string class_name;
    /// The process that owns the window, when the window says so.
    std::optional<std::uint32_t> pid;
};

/// A client area: its top-left corner in screen pixels and its size.
struct ClientPoint {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
};
struct ClientSize {
    std::int32_t width { 0 };
    std::int32_t height { 0 };
};
/// A rectangle in screen pixels; `right` and `bottom` lie just outside it.
struct ScreenRect {
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t right { 0 };
    std::int32_t bottom { 0 };
};

/// One connection to the window system, used by one thread at a time.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    /// Every top-level window, the top-most first. Fails when the list cannot be read.
    virtual Result<std::vector<TopWindow>> top_level_windows() = 0;
    /// Whether `window` is the window that has the keyboard focus (or is the desktop's
    /// active window).
    virtual bool is_foreground(WindowHandle window) = 0;
    /// Whether `window` is minimised (iconic or hidden by the window manager).
    virtual bool is_minimized(WindowHandle window) = 0;
    /// The size of the window's client area, 0 × 0 while it is minimised or not shown (as
    /// a minimised window's client area has no size); fails for a window that is gone.
    virtual Result<ClientSize> client_size(WindowHandle window) = 0;
    /// The top-left corner of the client area in screen coordinates; fails when it cannot
    /// be converted.
    virtual Result<ClientPoint> client_origin(WindowHandle window) = 0;
    /// The visible bounds of the window's frame (the window manager's frame around it, or
    /// the window itself without one), as a capture of the window sees it; fails for a
    /// window that is gone.
    virtual Result<ScreenRect> frame_bounds(WindowHandle window) = 0;
    /// Asks for `window` to become the active window in front; fails when the window
    /// system refuses (a window that is gone or not shown).
    virtual Result<void> raise(WindowHandle window) = 0;
};

/// Connects to the desktop's window system (the X display named by DISPLAY). Fails with a
/// clear text when there is none.
Result<std::unique_ptr<WindowSystem>> open_window_system();

}
