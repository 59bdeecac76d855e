// SPDX-License-Identifier: MIT
// The log lock and state, shared by the diagnostic log and the crash hook.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace velmarin::diag_detail {

struct DiagLogState {
    std::mutex lock;
    std::optional<std::filesystem::path> path;
};

/// The one process-wide log state.
DiagLogState& diag_log_state();

}
