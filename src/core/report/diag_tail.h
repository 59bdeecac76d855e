// SPDX-License-Identifier: MIT
// The last part of the program's own diagnostic log, for the diagnostic report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmarin {

/// How much of the diagnostic log the report reads.
inline constexpr std::size_t diag_tail_budget_bytes = 262'144;

/// The last whole lines of the log at `path` and its older generations ".1" and ".2",
/// oldest first, within `budget` bytes, decoded as UTF-8 (malformed sequences replaced).
/// A generation is read only when the newer one was read whole; a file that cannot be
/// read is skipped.
std::string diag_log_tail_of(std::filesystem::path const& path, std::size_t budget);

/// `diag_log_tail_of` the current log file within 262,144 bytes, read under the log's lock
/// so that no line is written and no rotation happens meanwhile; empty without a log file.
std::string read_diag_log_tail();

}
