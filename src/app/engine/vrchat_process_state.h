// SPDX-License-Identifier: MIT
// One look at the process list for the launch-with-VRChat watcher: does VRChat run, and
// does another copy of this program run.
#pragma once

#include "base/ascii.h"
#include "base/result.h"
#include "platform/processes.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace velmarin {

/// The source of the process list; tests replace it.
using ProcessLister = std::function<Result<std::vector<platform::ProcessInfo>>()>;

struct VrchatProcessState {
    bool vrchat_running { false };
    bool other_instance_running { false };
    bool operator==(VrchatProcessState const&) const = default;
};

/// Reads the process list once. VRChat runs when a process is named "VRChat.exe" (ASCII
/// letter case ignored). Another copy runs when a process other than `own_pid` has the
/// name `own_exe_name` (the caller's program file name, ASCII case ignored); a process
/// without a name never counts as one. A list that cannot be read counts as empty.
VrchatProcessState vrchat_process_state(ProcessLister const& reader, std::uint32_t own_pid, std::string_view own_exe_name);

}
