// SPDX-License-Identifier: MIT
// Local times for the lines of the diagnostic log as the report shows them: each line
// starts with its Unix seconds, and the report adds the local wall-clock time after them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// "YYYY-MM-DDTHH:MM:SS.mmm" and the offset ("+HH:MM"/"-HH:MM", "Z" without one) of Unix
/// milliseconds shifted by `offset_minutes`.
std::string local_time_from_ms(std::int64_t unix_ms, std::optional<std::int32_t> offset_minutes);

/// The line with the local time inserted after its leading Unix seconds ("1700000000 x"
/// becomes "1700000000 2023-11-15T07:13:20.000+09:00 x" at +540). Unchanged when the line
/// has no such head (ten digits, an optional "+"), or already has a date after it.
std::string add_local_time_to_log_line(std::string_view line, std::optional<std::int32_t> offset_minutes);

/// Every line of `text` (split after each LF) through `add_local_time_to_log_line`.
std::string add_local_times(std::string_view text, std::optional<std::int32_t> offset_minutes);

}
