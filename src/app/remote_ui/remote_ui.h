// SPDX-License-Identifier: MIT
// The window "main" with the service's desktop app: created once at start-up on the
// desktop page when the server answers and its origin could be granted the program's
// commands, else on the program's own offline page; its page scripts and navigation policy.
#pragma once

#include "app/remote_ui/granted_origins.h"
#include "core/tasks.h"
#include "platform/shell/shell.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

class Engine;

/// A monitor in physical pixels with its scale factor.
struct MonitorSize {
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    double scale { 1.0 };
};

/// The first inner size of "main" in logical pixels: 90 % of the monitor's logical size,
/// at most 1180 × 780 and at least 400 × 560; 1180 × 780 without a usable monitor.
platform::shell::WindowGeometry main_window_size(std::optional<MonitorSize> monitor);

/// Delivers the engine's update state to `window`, whose page finished loading at `url`:
/// only to a page of the server origin, and not while nothing is going on (main thread).
void push_update_on_load(Engine& engine, platform::shell::WebWindow& window, std::string const& url);

/// What the remote web UI works with; the start-up provides it. Hooks left empty skip
/// their step.
struct RemoteUiParts {
    platform::shell::Shell* shell { nullptr };
    /// Where `open_remote_ui` and the web hand-off run.
    std::shared_ptr<Tasks> tasks;
    /// The managed Engine; nothing before the set-up registered it. Any thread.
    std::function<std::shared_ptr<Engine>()> engine;
    std::shared_ptr<GrantedOrigins> granted;
    /// The data folder, where a saved placement of "main" is kept; nothing when unknown.
    std::optional<std::filesystem::path> data_dir;
    /// The primary monitor (main thread).
    std::function<std::optional<MonitorSize>()> primary_monitor;
    /// Adds the start-up's own hooks (closing, geometry) to the description of "main" (main thread).
    std::function<void(platform::shell::WindowSpec&)> prepare_main_window;
    /// Puts the new window "main" at its saved placement (main thread).
    std::function<void(platform::shell::WebWindow&)> restore_main_placement;
    /// Shows, restores and focuses "main" (main thread).
    std::function<void()> show_main_window;
    /// Onboarding's note of the first launch shown to the player.
    std::function<void(Engine&)> note_first_launch;
};

class RemoteUi : public std::enable_shared_from_this<RemoteUi> {
public:
    static std::shared_ptr<RemoteUi> make(RemoteUiParts parts);

    /// The start-up task: grants the server origin, probes the server, then creates "main"
    /// on the desktop page (taking the pending page path) or, logging why, on the offline
    /// page; hidden when `minimized` or when a saved placement is applied first. Blocks
    /// the calling thread up to the probe's limit; the window is made on the main thread.
    void open_remote_ui(bool minimized);
    /// Runs `open_remote_ui` as a task of its own.
    void spawn_open_remote_ui(bool minimized);

    /// The address "main" starts on (grant, probe, desktop page with the pending path);
    /// logs and answers the offline page on any failure. Blocks up to the probe's limit.
    std::string first_address();

    /// The hooks of "main": the navigation policy, new windows sent outside and the update
    /// state delivered after a page of the server has loaded.
    platform::shell::WindowHooks main_window_hooks();

    /// The navigation policy of "main"'s top document (main thread): an address of the
    /// server that stays and the local pages are followed; the others are refused, and,
    /// when the player asked for them (a click), opened by the desktop or handed off as the
    /// policy says.
    bool navigation_handler(platform::shell::NavigationRequest const& request);
    /// A page asked for a new window: it opens by the desktop, never in the program.
    void new_window_handler(std::string const& url);
    /// A page of "main" finished loading at `url` (main thread): a page of the server gets
    /// the update state unless nothing is going on.
    void page_load_handler(std::string const& url);
    /// The page process of "main" ended unasked while it showed `url` (main thread): logged,
    /// and the page is loaded again, once until a page finishes loading.
    void page_process_handler(std::string const& url, std::string const& reason);

    /// The player asked for "main" before it was made (main thread): it is made shown, as
    /// if the program had not started minimized.
    void show_once_made() { m_show_once_made = true; }

    RemoteUiParts const& parts() const { return m_parts; }

private:
    explicit RemoteUi(RemoteUiParts parts);
    Result<std::string> desktop_address();
    void create_main_window(std::string address, bool minimized);
    std::optional<std::string> current_server_url() const;

    RemoteUiParts m_parts;
    /// The page was loaded again after its process ended, and no page finished since.
    bool m_reloaded_after_end { false };
    /// A show of "main" was asked for before it was made.
    bool m_show_once_made { false };
};

}
