// SPDX-License-Identifier: MIT
// Launch with VRChat: the start-up entry that runs this program as a small watcher at
// log-on, and the watcher itself, which starts the program to the tray whenever VRChat
// starts while the program does not run.
#pragma once

#include "app/engine/vrchat_process_state.h"
#include "core/time_source.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The switch that runs the watcher.
inline constexpr std::string_view vrchat_watch_switch = "--vrchat-watch";
/// The lock that only one watcher of the session holds.
inline constexpr std::string_view vrchat_watch_lock_name = "VelmarinVRChatWatch";
/// How often the watcher looks at the process list.
inline constexpr std::int64_t vrchat_watch_period_ms = 4000;

/// Starts a program with its arguments (argument 0 included) and never waits for it.
using DetachedStart = std::function<Result<void>(std::filesystem::path const&, std::vector<std::string> const&)>;

/// Turns launch with VRChat on or off. On: writes the start-up entry "VelmarinVRChatLaunch"
/// running `"<program>" --vrchat-watch` (turned on again when `clear_user_choice`, else
/// kept as the user left it), then starts a watcher unless one runs. Off: removes the
/// entry; a running watcher ends at its next look. Failures are logged, never returned.
void set_vrchat_launch(bool enabled, bool clear_user_choice);
/// The same, starting the watcher through `start`.
void set_vrchat_launch(bool enabled, bool clear_user_choice, DetachedStart const& start);

/// What the watcher uses that tests replace.
struct VrchatWatchParts {
    std::shared_ptr<TimeSource> time = system_time_source();
    ProcessLister processes = platform::list_processes;
    DetachedStart start = platform::start_detached;
    std::int64_t period_ms { vrchat_watch_period_ms };
    /// Ends the watcher early (tests).
    std::stop_token stop;
};

/// The watcher mode's whole work; gives the exit code. Ends at once with 0 while another
/// watcher holds the session's lock. Logs into the program's diagnostic log. Every 4 s it
/// ends when the start-up entry or the program file is gone, and otherwise starts the
/// program with "--minimized" when VRChat was not running at the last look, runs now, and
/// no other copy of the program runs. Gives 1 when its own program file cannot be named.
int vrchat_watch_main(VrchatWatchParts const& parts = {});

}
