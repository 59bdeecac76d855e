// SPDX-License-Identifier: MIT
// The set-up step the shell runs once on the main thread before its first event: it turns
// the started process into the resident program (stored state, the diagnostic log and its
// boot report, the Engine, the desktop registrations, the background work, the tray and
// the main window).
#pragma once

#include "app/engine/background_workers.h"
#include "app/engine/capture_hooks.h"
#include "app/engine/uploader.h"
#include "app/startup/registrations.h"
#include "app/update/self_update.h"
#include "base/result.h"
#include "core/time_source.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

class Application;
class Engine;

/// Whether this build belongs to the staging channel (fixed when it is built).
inline constexpr bool build_is_staging = false;

/// What set-up starts that other parts of the program provide; an empty hook skips its
/// step.
struct StartupHooks {
    /// The launch-with-VRChat registration and its watcher.
    SetVrchatLaunch set_vrchat_launch;
    /// Starts the capture hotkey's thread with the hotkey text of the settings; when empty,
    /// the thread "velmarin-hotkey" starts on the desktop's display.
    std::function<void(Application&, std::string const& hotkey)> start_capture_hotkey;
    /// Runs the capture flow for a press of the capture hotkey; gives the error text to
    /// show. Empty: a press is only logged.
    std::function<std::optional<std::string>(Engine&)> run_hotkey_capture;
    /// Hands the links the program was started with to the link handling.
    std::function<void(Application&, std::vector<std::string> const& args)> open_start_links;
    /// Creates the window "main" (hidden when asked); by default on the program's own page.
    std::function<void(Application&, bool start_hidden)> open_main_window;
    /// The capture flow's reactions to VRChat and its clip poster.
    std::shared_ptr<CaptureHooks> capture_hooks;
    std::shared_ptr<Uploader> uploader;
    /// Adds the capture flow's long-lived work to the engine's background workers.
    std::function<void(BackgroundWorkers&)> add_capture_workers;
    /// The capture flow's retake task (the flag: started from the app's own window).
    std::function<void(Engine&, bool in_app)> run_retake_task;
    /// Runs the capture flow for a prompt toast's button; gives the error text to show.
    std::function<std::optional<std::string>(Engine&)> run_toast_capture;
    /// Asks the updater to install the downloaded version.
    std::function<void(Engine&)> request_update_install;
    /// Makes the updater; without it the update loop does not run.
    SelfUpdate::MakeUpdater make_updater;
};

struct SetupOptions {
    /// The command line, the program included.
    std::vector<std::string> args;
    /// The bundle identifier of the application description.
    std::string identifier;
    bool staging_build { build_is_staging };
    StartupHooks hooks;
    /// The engine's clock (the system's outside tests).
    std::shared_ptr<TimeSource> time;
    /// The notification server's bus (the session bus when empty).
    std::optional<std::string> notification_bus;
};

/// Any argument, the program included, is exactly "--minimized".
bool launched_minimized(std::vector<std::string> const& args);

/// Fails, after logging the channel line, when the identifier's ".staging" ending and the
/// build's staging flag disagree.
Result<void> check_channel(std::string_view identifier, bool staging_build);

/// The workers set-up starts with the engine: those built into the engine, the thread
/// "vr", and the capture flow's from `hooks`.
BackgroundWorkers program_background_workers(StartupHooks const& hooks);

/// The set-up step. Fails (and the program ends before any window opens) when the
/// channels disagree, a data folder cannot be found or the tray cannot be made; every
/// other failure is logged or handled by its step.
Result<void> setup_app(std::shared_ptr<Application> const& app, SetupOptions const& options);

}
