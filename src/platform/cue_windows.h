// SPDX-License-Identifier: MIT
// Small windows that show a picture above every other window without ever taking the
// focus or the mouse (clicks pass through to what lies below), and the desktop facts they
// are placed by: monitors, work areas, the effective DPI and the toolkit's animation
// setting. One `CueDesktop` belongs to one thread.
#pragma once

#include "base/result.h"
#include "platform/window_search.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velmarin::platform {

/// A rectangle in screen pixels.
struct ScreenBox {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool operator==(ScreenBox const&) const = default;
};

/// One click-through window kept above the others.
class CueWindow {
public:
    virtual ~CueWindow() = default;
    /// The window's id in the window system.
    virtual WindowHandle handle() const = 0;
    /// Moves and sizes the window (each side at least 1).
    virtual void place(ScreenBox box) = 0;
    /// The picture shown from the next `present`: premultiplied B, G, R, A pixels of
    /// width × height, rows top to bottom. Refused (false, nothing changes) when the
    /// buffer is short or a side is not positive.
    virtual bool set_pixels(std::span<std::uint8_t const> bgra, std::int32_t width, std::int32_t height) = 0;
    /// Shows the picture at its place with every pixel's opacity scaled by `alpha` (0 to
    /// 1); the first time it also shows the window above the others without activating it.
    /// Does nothing before a picture was set. Fails when the window system refuses.
    virtual Result<void> present(float alpha) = 0;
    /// Takes the window off the screen (it stays ready for the next `present`).
    virtual void hide() = 0;
    virtual bool shown() const = 0;
};

/// The desk cue's connection to the window system.
class CueDesktop {
public:
    virtual ~CueDesktop() = default;
    /// A new hidden window titled `title`. Fails with the window system's reason.
    virtual Result<std::unique_ptr<CueWindow>> create_window(std::string const& title) = 0;
    /// Handles every pending event of the connection without waiting.
    virtual void pump() = 0;
    /// The effective DPI of the monitor nearest `window` (the primary one for 0); nothing
    /// when it cannot be read.
    virtual std::optional<std::int32_t> dpi_near(WindowHandle window) = 0;
    /// The work area of the monitor that holds most of `window` (the primary monitor for
    /// 0): the monitor less the desktop's panels; nothing when it cannot be read.
    virtual std::optional<ScreenBox> work_area_near(WindowHandle window) = 0;
    /// The desktop's foreground window (0 when none).
    virtual WindowHandle foreground() = 0;
};

/// Connects to the desktop (the X display named by DISPLAY). Fails with a clear text when
/// there is none.
Result<std::unique_ptr<CueDesktop>> open_cue_desktop();

/// Whether the desktop toolkit animates its windows (GTK's "gtk-enable-animations"); true
/// when the setting cannot be read.
bool client_area_animations();

}
