// SPDX-License-Identifier: MIT
#include "app/vr/steamvr/steamvr_processes.h"

#include "base/ascii.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace velmarin {

namespace {

bool named_any(platform::ProcessInfo const& process, std::array<std::string_view, 2> const& names)
{
    return std::ranges::any_of(names, [&](std::string_view name) { return ascii_iequals(process.name, name); });
}

}

SteamVrProcessState steamvr_running(ProcessLister const& reader)
{
    // Static, so the lambdas below can name these arrays without a capture.
    static constexpr std::array<std::string_view, 2> server_names { "vrserver.exe", "vrserver" };
    static constexpr std::array<std::string_view, 2> monitor_names { "vrmonitor.exe", "vrmonitor" };
    SteamVrProcessState state;
    auto processes = reader();
    // An unreadable list returns the default state: nothing runs, pid 0, run time 0.
    if (!processes)
        return state;
    auto server = std::ranges::find_if(*processes, [](auto const& p) { return named_any(p, server_names); });
    if (server != processes->end()) {
        state.server_running = true;
        state.server_pid = server->pid;
        // Milliseconds are cut down to whole seconds, so 12,999 gives 12. A missing or negative
        // run time becomes 0 before the cast to unsigned, which would otherwise turn it into a
        // huge number.
        state.server_run_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(server->running_ms.value_or(0), 0) / 1000);
    }
    // Looked up on its own, so a monitor without a server is still reported.
    state.monitor_running = std::ranges::any_of(*processes, [](auto const& p) { return named_any(p, monitor_names); });
    return state;
}

}
