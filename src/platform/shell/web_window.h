// SPDX-License-Identifier: MIT
// A window of the shell that shows one web view, known by its label ("main", "vrpanel").
// Flows talk to windows through this interface only, so that engine tests can use a
// recording double and shell tests a real web view.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::platform::shell {

/// Position and size in logical pixels; the position is the window frame's.
struct WindowGeometry {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool operator==(WindowGeometry const&) const = default;
};

/// The answer of an evaluated script: its value as JSON text ("null" for undefined), or
/// the script's error.
using ScriptDone = std::function<void(Result<std::string>)>;

/// A navigation of the window's top document that the page or a link asks for.
struct NavigationRequest {
    std::string url;
    /// Whether the user clicked or a script asked (false for redirects and reloads).
    bool user_gesture { false };
};

/// What a window reports while it lives; each hook is optional and runs on the main thread.
struct WindowHooks {
    /// A top-level navigation is about to start; answer false to refuse it. Navigations
    /// that the program starts itself (`navigate`) pass here too. Frames inside the page
    /// load under the web view's own rules: a navigation refused without the user's
    /// gesture may still be a frame's and goes on until its answer shows that it is the
    /// top document's; the hook is then asked again, without a gesture, and a refusal
    /// stops it. So, without a gesture, it must only answer, never act.
    std::function<bool(NavigationRequest const&)> navigation_policy;
    /// A page asked for a new window or tab (a link with a target, window.open). The shell
    /// never opens one; this only tells.
    std::function<void(std::string const& url)> new_window_requested;
    /// The top document finished loading (`url` is the address it shows).
    std::function<void(std::string const& url)> load_finished;
    /// The top document at `url` could not be loaded (`reason` says why). A load that a
    /// newer navigation replaced is not a failure.
    std::function<void(std::string const& url, std::string const& reason)> load_failed;
    /// What the window shows in place of the web view's own error page after a load of its
    /// top document failed (asked after `load_failed`, with the address that failed): an
    /// address loads that page instead; nothing shows the error page.
    std::function<std::optional<std::string>(std::string const& url)> failed_load_page;
    /// The process that ran the window's pages ended unasked (`reason` says how) while it
    /// showed or loaded `url`: the window shows nothing until the next navigation.
    std::function<void(std::string const& url, std::string const& reason)> page_process_ended;
    /// The user asked to close the window; answer true to keep it (the handler may hide it).
    std::function<bool()> close_requested;
    /// The window was moved, resized, maximised or restored.
    std::function<void()> geometry_changed;
};

/// A mouse event handed to a window's page as if the pointer had made it. Positions are
/// the page's CSS pixels (what the page's events report as clientX and clientY), so the
/// window's zoom is applied on the way.
struct PageMouseEvent {
    enum class Kind : std::uint8_t {
        Moved = 1,
        Pressed,
        Released,
        /// A turn of the wheel by `delta_x` and `delta_y` CSS pixels (down and right positive).
        Wheel,
    };
    Kind kind { Kind::Moved };
    double x { 0 };
    double y { 0 };
    /// The left button is the one pressed or released (Pressed, Released).
    bool left_button { false };
    /// The left button is held while the event happens (before a press, during a release).
    bool left_held { false };
    double delta_x { 0 };
    double delta_y { 0 };
};

/// How a window starts.
struct WindowSpec {
    std::string label;
    std::string title;
    /// The first address to load; empty loads nothing.
    std::string url;
    WindowGeometry geometry { 0, 0, 1180, 780 };
    /// Centre on the screen instead of using the geometry's position.
    bool centered { true };
    std::int32_t min_width { 0 };
    std::int32_t min_height { 0 };
    bool visible { true };
    /// A window kept in the background: no task-bar entry, never takes the keyboard focus,
    /// kept below the other windows.
    bool background { false };
    /// Runs at the start of every document of the top frame, before the page's scripts.
    std::string init_script;
    WindowHooks hooks;
    /// Where this window's web view keeps its cookies and storage, apart from the shell's
    /// own store (`ShellConfig::web_data_dir`): windows naming the same folder share one
    /// store, none shares the shell's. Its web processes are apart from the others' too.
    std::optional<std::filesystem::path> web_data_dir;
    /// A load of which nothing arrived (no document, no failure) this long after it was
    /// asked for is reported through `hooks.load_failed`. A third of the way there it is
    /// asked for once more: the web engine can lose a page's starting process under load
    /// without telling anyone, and a new request starts a new one.
    std::chrono::seconds load_report_after { 30 };
};

/// Every member is called on the main thread (the shell's `run_on_main` gets there).
class WebWindow {
public:
    virtual ~WebWindow() = default;

    virtual std::string const& label() const = 0;
    /// Loads `url` in the web view; fails for an empty or unloadable address.
    virtual Result<void> navigate(std::string_view url) = 0;
    /// Runs `script` in the top document; `done` (optional) receives its value or error.
    virtual void evaluate_script(std::string_view script, ScriptDone done = {}) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimise() = 0;
    /// Brings the window to the front (un-minimising it) and gives it the keyboard.
    virtual void focus() = 0;
    /// The frame's position and the size of the window's inside.
    virtual WindowGeometry geometry() const = 0;
    /// The frame's position and size, decorations included (the inside's geometry until
    /// the window is on screen).
    virtual WindowGeometry frame_geometry() const = 0;
    virtual void set_geometry(WindowGeometry geometry) = 0;
    /// Physical pixels per logical pixel on the window's monitor.
    virtual double scale_factor() const = 0;
    virtual bool is_maximised() const = 0;
    virtual void maximise() = 0;
    virtual void set_title(std::string_view title) = 0;
    /// Shown on screen: mapped and not hidden (a minimised window counts as shown).
    virtual bool is_visible() const = 0;
    virtual bool is_minimised() const = 0;
    /// The address of the document shown; nothing before the first load.
    virtual std::optional<std::string> current_url() const = 0;
    /// Tells the web view whether its window can be seen. The web view derives its page's
    /// visibility from the window's own state; this records what the program told it.
    virtual void set_content_visible(bool visible) = 0;
    virtual std::optional<bool> content_visible() const = 0;
    /// Zooms the page: one CSS pixel becomes `zoom` logical pixels of the window.
    virtual void set_zoom(double zoom) = 0;
    virtual double zoom() const = 0;
    /// Hands `event` to the page as the pointer's own (it reaches the page's listeners like
    /// a real one). Nothing happens before the window is on screen or for a position that
    /// is not finite.
    virtual void dispatch_mouse_event(PageMouseEvent const& event) = 0;
    /// Whether the window has the keyboard focus (it is the active window).
    virtual bool has_focus() const = 0;
    /// The window system's handle of the window (the X window of its inside), which the
    /// program's window tools and captures take; 0 before the window was first shown and
    /// where the desktop has none.
    virtual std::uint64_t native_window() const { return 0; }
    /// Asks the desktop to draw the user's attention to the window (its task-bar entry is
    /// marked) until it gets the focus.
    virtual void request_attention() = 0;
    /// Clears all the browsing data of the window's web view: cookies, local storage and
    /// every other store of site data. The windows of the same store lose theirs too.
    /// `done` (optional) learns the outcome once the data is gone.
    virtual void clear_browsing_data(std::function<void(Result<void>)> done) = 0;
};

}
