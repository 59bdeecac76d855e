// SPDX-License-Identifier: MIT
// Whether SteamVR runs, from one look at the process list: its server and its monitor.
#pragma once

#include "app/engine/vrchat_process_state.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace velmarin {

struct SteamVrProcessState {
    /// A process named "vrserver" or "vrserver.exe" (ASCII case ignored) runs; the first
    /// in the list is taken. The other server fields mean nothing without one.
    bool server_running { false };
    std::uint32_t server_pid { 0 };
    std::uint64_t server_run_secs { 0 };
    /// A process named "vrmonitor" or "vrmonitor.exe" runs.
    bool monitor_running { false };
    bool operator==(SteamVrProcessState const&) const = default;
};

/// Every name a SteamVR process of interest may have (letter case aside).
inline constexpr std::array<std::string_view, 4> steamvr_process_names { "vrserver.exe", "vrserver", "vrmonitor.exe", "vrmonitor" };

/// Reads the process list once. A list that cannot be read counts as empty; a server whose
/// run time the system does not tell counts as just started.
SteamVrProcessState steamvr_running(ProcessLister const& reader);

}
