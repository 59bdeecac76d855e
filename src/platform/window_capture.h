// SPDX-License-Identifier: MIT
// Capturing the picture of one top-level window, frame by frame, on the calling thread.
// Under X11 the window manager's frame around the window (or the window itself) is read
// from its Composite pixmap where the server offers Composite, through MIT-SHM where it
// offers that, else with XGetImage; the caller's thread paces the reads.
#pragma once

#include "base/result.h"
#include "platform/window_search.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace velmarin::platform {

/// One captured picture. Valid only during the call that receives it.
struct CapturedFrame {
    std::span<std::uint8_t const> pixels; // rows top-down, `row_pitch` bytes apart
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t row_pitch { 0 };
    std::uint32_t format { 0 }; // DXGI format number: 87 (B8G8R8A8) or 28 (R8G8B8A8)
    std::int64_t time { 0 };    // when it was captured, on the monotonic clock, 100-ns units
};

/// Ends a capture: after the handler call that requested it, or at the next frame when
/// requested from another thread.
class CaptureControl {
public:
    void request_stop() { m_stop.store(true); }
    bool stop_requested() const { return m_stop.load(); }

private:
    std::atomic<bool> m_stop { false };
};

/// How the capture runs; an absent value leaves the system's default. Frames come in the
/// display's own pixel layout (B8G8R8A8 on the usual 24- and 32-bit displays).
struct CaptureSettings {
    std::optional<bool> cursor_capture;
    std::optional<bool> border_required;
    std::optional<bool> include_secondary_windows;
    std::optional<std::chrono::milliseconds> min_update_interval;
    std::optional<std::uint32_t> dirty_region_mode;
};

/// Called for every captured frame; an error ends the capture.
using FrameHandler = std::function<Result<void>(CapturedFrame const& frame, CaptureControl& control)>;

/// What one grab found.
enum class GrabOutcome : std::uint8_t {
    Invalid = 0,
    Frame,       // a picture was taken
    SizeChanged, // the window's size changed: the buffers were made anew, no picture
    NotShown,    // the window is not shown (minimised or unmapped): no picture
    Closed,      // the window is gone
};

/// Grabs pictures of one window; used by one thread.
class WindowGrabber {
public:
    /// Prepares grabbing the frame around `window` on a connection of its own.
    static Result<WindowGrabber> open(WindowHandle window);
    WindowGrabber(WindowGrabber&&) noexcept;
    WindowGrabber& operator=(WindowGrabber&&) noexcept;
    ~WindowGrabber();

    /// Takes one picture; `frame()` holds it after `GrabOutcome::Frame`. Fails only when
    /// the picture cannot be read while the window is still there.
    Result<GrabOutcome> grab();
    CapturedFrame const& frame() const;
    /// Which road the pictures take: "Composite+MIT-SHM", "MIT-SHM", "Composite" or "XGetImage".
    char const* method() const;

    struct State;

private:
    explicit WindowGrabber(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

/// Captures `window` until the handler asks to stop, the handler fails, `control` is
/// stopped from outside or the window closes; blocks the calling thread meanwhile. A
/// closed window ends the capture with success (the handler learns nothing more). A
/// size change drops the frame that showed it; later frames have the new size. Frames
/// come at most every `min_update_interval` (else every 16 ms); none come while the
/// window is not shown. Errors: a setting this system cannot honour ("... is not
/// supported ..."), a capture that cannot start, or "Frame handler error: " and the
/// handler's error.
Result<void> capture_window(WindowHandle window, CaptureSettings const& settings, FrameHandler const& handler,
    CaptureControl& control);

/// Whether windows can be mirrored with their covered parts: an X display is reachable and
/// offers Composite 0.2 or later.
bool capture_is_supported();

namespace testing_hooks {
/// Makes the border and the minimum update interval settings unavailable, as on a system
/// that lacks them (false, false restores them).
void set_capture_settings_unavailable(bool border, bool min_update_interval);
}

}
