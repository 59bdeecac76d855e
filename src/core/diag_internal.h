// SPDX-License-Identifier: MIT
// The log lock and state, shared by the diagnostic log and the crash hook.
#pragma once

#include "core/lock_order.h"

#include <filesystem>
#include <mutex>
#include <optional>

namespace velmarin::diag_detail {

struct DiagLogState {
    RankedMutex lock { LockRank::Leaf, "diagnostic log" };
    std::optional<std::filesystem::path> path;
};

/// The one process-wide log state.
DiagLogState& diag_log_state();

}
