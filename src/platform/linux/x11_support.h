// SPDX-License-Identifier: MIT
// Xlib helpers of the Linux platform code: owned connections and server data, a trap for
// protocol errors of one connection, window properties and the window tree.
#pragma once

#include "base/result.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmarin::platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const
    {
        if (data)
            XFree(data);
    }
};
template<typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

/// Connects to the display named by DISPLAY, with our error handler installed (Xlib's
/// own ends the process on any protocol error, and a window that closes while we read
/// it gives one). Fails with a clear text when there is none.
Result<DisplayPtr> open_display();

/// Collects protocol errors of one connection on the calling thread for the lifetime of
/// the scope; errors of other connections go to the handler found before ours.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(ErrorTrap const&) = delete;
    ErrorTrap& operator=(ErrorTrap const&) = delete;

    /// Waits for the server's answers to every request made so far; whether none failed.
    bool ok();
    /// The code of the first error since the trap was set or last reset (0: none).
    int error_code() const;
    void reset();

private:
    Display* m_display;
    Display* m_outer;
};

/// One property of a window, of any type.
struct Property {
    Atom type { None };
    int format { 0 };
    XPtr<unsigned char> data;
    unsigned long count { 0 };
};

/// The property `name` of `window` (of `type`, or any), or nothing when absent.
std::optional<Property> read_property(Display* display, Window window, Atom name, Atom type = AnyPropertyType);

/// The children of `window`, bottom-most first (empty when it cannot be read).
std::vector<Window> children_of(Display* display, Window window);

/// The child of the root window that holds `window` (the window manager's frame, or the
/// window itself without one); None when the tree cannot be read.
Window top_of(Display* display, Window window);

/// The DPI named by the "Xft.dpi" line of X resources text (the root window's
/// RESOURCE_MANAGER), rounded; nothing when there is no usable line.
std::optional<std::int32_t> xft_dpi(std::string_view resources);

}
