// SPDX-License-Identifier: MIT
// vr/web_panel: the panel's hidden web view and its short-lived threads (web_panel), and the
// lasers' pointer into web views (web_pointer). The tick's mirror of it is
// panel_step/web_panel_mirror.
//
// The VR panel's hidden web view "vrpanel": the short-lived threads that create it off
// screen ("vr-webpanel-open"), destroy it when its session ends ("vr-webpanel-close") and
// move its page to the send sheet ("vr-webpanel-send"), and the session the panel's request
// handling holds while the web panel is on. None of them is ever waited for by the VR
// thread: window work runs on the shell's main thread, posted from these threads.
#pragma once

#include "base/result.h"
#include "core/time_source.h"
#include "platform/shell/shell.h"
#include "platform/window_capture.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

class Engine;

/// The label of the hidden web view.
inline constexpr std::string_view vrpanel_label = "vrpanel";
/// Its size in physical pixels, and the width of the layout it shows (CSS pixels).
inline constexpr std::int32_t vrpanel_width_px = 1440;
inline constexpr std::int32_t vrpanel_height_px = 900;
inline constexpr std::int32_t vrpanel_layout_width = 920;
inline constexpr std::int32_t vrpanel_layout_height = 575;

/// The program as the web panel's threads reach it; each thread holds a copy. Every member
/// may be used from any thread.
struct WebPanelApp {
    /// Runs a job on the shell's main thread with the shell; never waits. A job posted after
    /// the shell's loop ended is dropped (destroyed without running).
    std::function<void(std::function<void(platform::shell::Shell&)>)> on_main;
    /// The shell's last known values of a window (its address), without waiting.
    std::function<std::optional<platform::shell::WindowSnapshot>(std::string_view label)> snapshot;
    /// The clock the send-sheet thread waits on.
    std::shared_ptr<TimeSource> time;
    /// The engine whose update state a loaded page of the server receives; none sends none.
    std::weak_ptr<Engine> engine;
};

/// A handle over `shell` through its link: the threads that hold it may outlive the shell,
/// whose jobs are then dropped and whose windows are then none.
WebPanelApp shell_web_panel_app(platform::shell::Shell& shell, std::shared_ptr<TimeSource> time, std::weak_ptr<Engine> engine);

/// Where the hidden web view keeps its browser data, apart from the window "main": "vr-webview"
/// in the local data folder. Fails when that folder cannot be known.
Result<std::filesystem::path> vrpanel_data_dir();

/// The web panel is wanted: set when a session starts, cleared when it ends.
std::atomic<bool>& webpanel_wanted();
/// A "vr-webpanel-open" thread is making the window; at most one runs.
std::atomic<bool>& webpanel_creating();

/// The initialisation script of the hidden web view: the pages' tool script, then the flag
/// `window.__VELMARIN_VR` = 1.
std::string webpanel_init_script();

/// The scale of the window's screen and the zoom that makes a 920-pixel layout fill the
/// 1440-pixel window.
struct WebPanelZoom {
    double scale { 1.0 };
    double zoom { 1.0 };
};
/// scale = `dpi` / 96 (1.0 when the DPI is unknown or not a positive number), zoom =
/// 1440 / (920 × scale).
WebPanelZoom webpanel_zoom(std::optional<double> dpi);

/// Where the window goes, in the desktop's pixels: (0, 0) of the primary screen when `on_screen`
/// (VELMARIN_VR_WEBPANEL_ONSCREEN is exactly "1"), else 64 pixels right of the virtual
/// screen `screen` (every monitor together), at its top.
struct WebPanelPlace {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
};
WebPanelPlace webpanel_place(bool on_screen, platform::shell::WindowGeometry primary, platform::shell::WindowGeometry screen);

/// The log line of a window made: sizes, the scale with two decimals and the zoom with three.
std::string webpanel_created_line(WebPanelZoom const& zoom);

/// The mirror's figures of the current five-second period (times in microseconds).
struct WebPanelStats {
    /// When the period started; none before the first shown tick.
    std::optional<std::int64_t> since {};
    std::uint64_t frames { 0 };
    std::uint64_t latency_sum_us { 0 };
    std::uint64_t latency_max_us { 0 };
    std::uint64_t copy_sum_us { 0 };
    std::uint64_t handovers { 0 };
    std::uint64_t handover_sum_us { 0 };
    /// The client area of the last frame.
    std::uint32_t client_width { 0 };
    std::uint32_t client_height { 0 };
};

/// How the hidden window is mirrored onto the panel in one session: the window once found,
/// its capture, the failed starts and frame errors together, when the session started
/// (connection clock, ms), what the page was last told of its visibility (2: nothing yet)
/// and the figures of the period.
struct WebPanelMirror {
    bool window_known { false };
    platform::WindowHandle window { 0 };
    std::optional<platform::WindowCapture> capture {};
    std::uint32_t capture_attempts { 0 };
    std::int64_t started_at { 0 };
    bool first_frame_logged { false };
    std::uint8_t visibility_sent { 2 };
    WebPanelStats stats {};
    /// The copy of the client area into the panel's picture, kept between frames.
    std::vector<std::uint8_t> copy {};
};

/// What one session of the web panel holds. Ending it (`spawn_webpanel_close`, also when it
/// is destroyed) stops its capture and destroys the window in the background.
class WebPanelSession {
public:
    WebPanelSession() = default;
    explicit WebPanelSession(WebPanelApp app);
    ~WebPanelSession();
    WebPanelSession(WebPanelSession&& other) noexcept;
    WebPanelSession& operator=(WebPanelSession&& other) noexcept;
    WebPanelSession(WebPanelSession const&) = delete;
    WebPanelSession& operator=(WebPanelSession const&) = delete;

    bool empty() const { return !m_app.has_value(); }
    WebPanelApp const* app() const { return m_app ? &*m_app : nullptr; }

    /// The mirror of the window onto the panel; its capture stops when the session ends.
    WebPanelMirror mirror {};

private:
    friend void spawn_webpanel_close(WebPanelSession& session);
    std::optional<WebPanelApp> m_app;
};

/// Starts the web panel of a session: sets `webpanel_wanted`, then starts
/// "vr-webpanel-open" with the page address and the server URL unless a creator already
/// runs. When the thread cannot start, `webpanel_creating` is cleared again and the reason
/// returned (the panel stays wanted; a later call tries again).
Result<void> spawn_webpanel_open(WebPanelApp const& app, std::string page_url, std::string server_url);

/// Ends `session` (nothing for an empty one): stops its capture, clears `webpanel_wanted`
/// and starts "vr-webpanel-close" with a copy of its handle. A thread that cannot start is
/// left out; the session is empty afterwards.
void spawn_webpanel_close(WebPanelSession& session);

/// The body of "vr-webpanel-open": makes the hidden window on the main thread (a window
/// left by an ended session is replaced), places it, zooms it and shows its content, or
/// destroys it again when the session ended meanwhile. Logs what happened; clears
/// `webpanel_creating` on every way out. When a session started while this creator gave its
/// window up (and so started no creator of its own), the window is made again for it.
void webpanel_thread(WebPanelApp const& app, std::string const& page_url, std::string const& server_url);

/// The body of "vr-webpanel-close": destroys the window "vrpanel" when there is one and no
/// session wants it (`webpanel_wanted`), and logs that it did.
void webpanel_close_thread(WebPanelApp const& app);

/// Starts "vr-webpanel-send" running `webpanel_goto_send_sheet`; logs when it cannot.
void spawn_webpanel_goto_send_sheet(WebPanelApp app, std::string server_url);

/// Waits (80 tries, 250 ms apart) until the page of "vrpanel" is the service's and moves it
/// to the send sheet; logs each outcome. A move is logged as made only when the window took
/// the navigation.
void webpanel_goto_send_sheet(WebPanelApp const& app, std::string const& server_url);

}
