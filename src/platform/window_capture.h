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
#include <string>
#include <variant>
#include <vector>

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

/// Where a window's client area lies inside a captured frame, in frame pixels.
struct ClientRect {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool operator==(ClientRect const&) const = default;
};

/// Client areas smaller than this on either side give no picture.
inline constexpr std::int32_t min_client_side = 16;

/// The client area (`client`, in screen pixels) inside a frame of `frame_width` ×
/// `frame_height` pixels whose top-left corner lies at `frame`'s on the screen: offsets
/// clamped into the frame, a part hanging out on the left or top cut off, the size
/// clamped to what is left of the frame. None when a side ends below 16.
std::optional<ClientRect> client_rect_in_frame(ScreenRect frame, ScreenRect client, std::int32_t frame_width,
    std::int32_t frame_height);

/// The same for `window` as the desktop shows it now (its frame as a capture sees it);
/// none when the window cannot be read.
std::optional<ClientRect> window_client_rect_on_screen(WindowHandle window, std::int32_t frame_width, std::int32_t frame_height);
std::optional<ClientRect> window_client_rect_on_screen(WindowSystem& windows, WindowHandle window, std::int32_t frame_width,
    std::int32_t frame_height);

/// "StartCapture: " and the window system's text for the error `code`; none for 0.
std::optional<std::string> hresult_context_text(std::int32_t code);

/// A picture read from a capture: tight R, G, B, A rows, alpha 255.
struct CapturePicture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    /// When the change it shows was first seen (monotonic clock, 100-ns units).
    std::int64_t time { 0 };
};
/// Nothing new (monostate), a picture, or an error text.
using CaptureFrame = std::variant<std::monostate, CapturePicture, std::string>;

class WindowCapture;
CaptureFrame read_capture_frame(std::optional<WindowCapture>& capture);

/// The live mirror of one window for a board in the headset: the frame around the window
/// redirected off screen (Composite), told of changes (Damage), read back through MIT-SHM
/// one client area at a time. Used by one thread. Dropping it ends the redirection and
/// takes away a taskbar button that setting it up gave.
class WindowCapture {
public:
    WindowCapture(WindowCapture&&) noexcept;
    WindowCapture& operator=(WindowCapture&&) noexcept;
    ~WindowCapture();

    WindowHandle window() const;
    /// The frame size the capture was set up or last re-made for (each side at least 1).
    std::int32_t pool_width() const;
    std::int32_t pool_height() const;
    /// The size of the read-back buffer (0 × 0 before the first picture).
    std::uint32_t staging_width() const;
    std::uint32_t staging_height() const;
    /// Whether the window was given a taskbar button to be captured.
    bool in_taskbar() const;

    struct State;
    explicit WindowCapture(std::unique_ptr<State> state);

private:
    friend CaptureFrame read_capture_frame(std::optional<WindowCapture>& capture);
    std::unique_ptr<State> m_state;
};

/// Sets up the capture of `window`. When the window cannot be taken at first it is given a
/// taskbar button and tried 8 more times, 50 ms apart. Errors are the texts of each step
/// ("GraphicsCaptureItem: ...", "CreateForWindow: ...（タスクバーに出しても写せません）",
/// "Size: ...", "CreateCaptureSession: ...", "StartCapture: ...").
Result<WindowCapture> create_capture_frame_pool(WindowHandle window);

/// The newest picture of the window's client area: nothing new without a capture, when
/// the window did not change since the last picture, while it is not shown, or when its
/// client area is smaller than 16 × 16; an error when the window is gone or cannot be
/// read ("ContentSize: ...", "Surface: ...", "Map: ..."). A new frame size re-makes the
/// frame's buffers, a new client size the read-back buffer.
CaptureFrame read_capture_frame(std::optional<WindowCapture>& capture);

namespace testing_hooks {
/// Makes the border and the minimum update interval settings unavailable, as on a system
/// that lacks them (false, false restores them).
void set_capture_settings_unavailable(bool border, bool min_update_interval);
/// Makes the next `count` attempts of `create_capture_frame_pool` to take a window fail
/// as on a system that refuses windows without a taskbar button (0 restores).
void fail_capture_items(int count);
}

}
