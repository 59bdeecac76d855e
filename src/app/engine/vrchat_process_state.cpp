// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_process_state.h"

#include <algorithm>

namespace velmarin {

// Folds one read of the process list into two flags. VRChat's name is matched first and its
// process skipped, so it cannot count as another copy of this program, whatever own_exe_name is.
VrchatProcessState vrchat_process_state(ProcessLister const& reader, std::uint32_t own_pid, std::string_view own_exe_name)
{
    VrchatProcessState found;
    auto processes = reader();
    if (!processes)
        return found;
    for (auto const& process : *processes) {
        if (ascii_iequals(process.name, "VRChat.exe")) {
            found.vrchat_running = true;
            continue;
        }
        if (process.pid != own_pid && !process.name.empty() && ascii_iequals(process.name, own_exe_name))
            found.other_instance_running = true;
    }
    return found;
}

}
