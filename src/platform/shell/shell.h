// SPDX-License-Identifier: MIT
// The web-view application shell: the window event loop on the main thread, windows by
// label, the page command channel with its access check, local pages under the shell's
// own origin, and events to pages.
#pragma once

#include "base/result.h"
#include "platform/shell/access_table.h"
#include "platform/shell/acl.h"
#include "platform/shell/page_call.h"
#include "platform/shell/tray.h"
#include "platform/shell/web_window.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform::shell {

/// One file of the program's local pages as the shell serves it.
struct LocalFile {
    std::string mime_type;
    std::string body;
    /// The Content-Security-Policy header sent with it; empty sends none.
    std::string content_security_policy;
};

/// Finds the local file at `path` ("/offline.html"); nothing answers "not found".
using LocalFiles = std::function<std::optional<LocalFile>(std::string_view path)>;

/// The values of a window that other threads may read without waiting for the main thread.
struct WindowSnapshot {
    std::optional<std::string> url;
    bool visible { false };
    bool minimised { false };
    /// `WebWindow::native_window`.
    std::uint64_t native_window { 0 };
};

/// A monitor: the part not covered by panels, in logical pixels, and its scale.
struct MonitorArea {
    WindowGeometry work_area;
    /// The whole monitor, in logical pixels.
    WindowGeometry geometry;
    double scale_factor { 1.0 };
    bool primary { false };
};

struct ShellConfig {
    /// The access-control list that run-time capabilities are resolved against.
    Acl acl;
    /// The access table the shell starts with (the program's local pages).
    AccessTable access;
    LocalFiles local_files;
    /// Page scripts that add functions to the page-global object (plug-in APIs), run after
    /// the bridge in every top document.
    std::vector<std::string> page_scripts;
    /// The program's commands.
    CommandHandler on_command;
    /// Where the web views keep cookies and storage; nothing keeps them in memory only. A
    /// window may keep its own elsewhere (`WindowSpec::web_data_dir`).
    std::optional<std::filesystem::path> web_data_dir;
    /// Turns off the web process sandbox (tests running as root need it).
    bool web_sandbox { true };
    /// Folders the web processes may read inside their sandbox (the program's fontconfig
    /// file with the packaged faces), read-only, for every store's web processes.
    std::vector<std::filesystem::path> web_readable_paths;
    /// The icon every window carries (PNG or another picture format the toolkit reads);
    /// empty, or a picture that cannot be read, leaves the windows without one.
    std::string_view window_icon;
};

/// How `run` ended.
struct ShellExit {
    int code { 0 };
    /// The program asked to start again (`restart`).
    bool restart { false };
    /// The set-up step's failure (the code is then 101).
    std::optional<Error> error;
};

class Shell;

/// A hold on the shell that other threads may keep as long as they like: while the shell's
/// loop runs it posts jobs to the main thread and reads the windows' snapshots; once the
/// loop has ended or the shell is gone it drops every job (destroyed unrun, at once) and
/// reads nothing. Any thread; never waits for the main thread.
class ShellLink {
public:
    virtual ~ShellLink() = default;
    /// Runs `job` on the main thread later with the shell, as `Shell::run_on_main` does.
    virtual void post(std::function<void(Shell&)> job) = 0;
    /// `Shell::window_snapshot`; nothing once the shell is gone.
    virtual std::optional<WindowSnapshot> window_snapshot(std::string_view label) const = 0;
};

class Shell {
public:
    virtual ~Shell() = default;

    /// Runs the event loop on the main thread until `exit` or `restart`; `ready` runs once
    /// on the loop's first turn (the set-up step), and its error ends the loop with 101.
    /// `exiting` runs once on the main thread when the loop has ended, before the windows
    /// and the tray go (also after a failed set-up).
    virtual ShellExit run(std::function<Result<void>()> ready = {}, std::function<void()> exiting = {}) = 0;

    /// Runs `job` on the main thread later; never waits and never runs it on the calling
    /// thread. Jobs posted after the loop ended are dropped.
    virtual void run_on_main(std::function<void()> job) = 0;
    /// Ends the loop with `code`; from any thread.
    virtual void exit(int code) = 0;
    /// Ends the loop asking the caller to start the program again; from any thread.
    virtual void restart() = 0;

    /// Makes a window with its web view (main thread). Fails when the label is taken.
    virtual Result<WebWindow*> create_window(WindowSpec description) = 0;
    /// The window of `label`, or nullptr (main thread).
    virtual WebWindow* window(std::string_view label) = 0;
    /// Closes and forgets the window of `label` (main thread).
    virtual void close_window(std::string_view label) = 0;
    /// Clears all the browsing data (cookies, local storage and every other store of site
    /// data) of the store kept in `web_data_dir` (`WindowSpec::web_data_dir`), or of the
    /// shell's own store when none is named, whether or not a window shows it now. `done`
    /// (optional) learns the outcome on the main thread once the data is gone (main thread).
    virtual void clear_web_data(std::optional<std::filesystem::path> const& web_data_dir, std::function<void(Result<void>)> done) = 0;
    /// The last known address and visibility of `label`'s window, kept up to date by the
    /// main thread; from any thread, without waiting.
    virtual std::optional<WindowSnapshot> window_snapshot(std::string_view label) const = 0;

    /// The link that threads which may outlive the shell hold instead of the shell (the
    /// same one at every call). Any thread.
    virtual std::shared_ptr<ShellLink> link() = 0;

    /// The monitors, the primary one marked (main thread).
    virtual std::vector<MonitorArea> monitors() const = 0;

    /// Puts an icon with its menu into the desktop's notification area (main thread).
    /// Fails when the id is taken or the menu cannot be made.
    virtual Result<Tray*> create_tray(TraySpec description) = 0;
    /// The tray icon of `id`, or nullptr (main thread).
    virtual Tray* tray(std::string_view id) = 0;

    /// Sends the event `name` with `payload` (a JSON text) to every page that listens
    /// for it; from any thread.
    virtual void emit(std::string name, std::string payload) = 0;
    /// The same, only to pages in the window `label`.
    virtual void emit_to(std::string label, std::string name, std::string payload) = 0;

    /// Adds a capability at run time (resolved against the configured list); from any
    /// thread. Fails with a display text when a permission does not resolve or the
    /// identifier is taken.
    virtual Result<void> add_capability(Capability capability) = 0;
    /// Removes a capability added at run time; false when there was none.
    virtual bool remove_capability(std::string_view identifier) = 0;

    /// The origin of the local pages ("velmarin-app://localhost").
    virtual std::string const& local_origin() const = 0;
    /// The web engine's version ("2.40.5"). Any thread.
    virtual std::string web_engine_version() const = 0;
    /// The address of the local file at `path` ("/offline.html").
    std::string local_url(std::string_view path) const { return local_origin() + std::string(path); }
};

/// Makes the shell on the calling thread, which becomes its main thread. Fails when no
/// display can be opened.
Result<std::unique_ptr<Shell>> make_shell(ShellConfig config);

/// Replaces the process with a new start of the program file at the running program's
/// path (the new program after an update) with `args` (argument 0 included). Returns only
/// on failure.
Result<void> restart_current_process(std::vector<std::string> const& args);

}
