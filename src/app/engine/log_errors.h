// SPDX-License-Identifier: MIT
// Noticing a VRChat log restricted to error lines: then neither the OSCQuery lines nor
// the photo lines appear in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmarin {

/// The level word of a stamped log line: the first word after the time stamp (words are
/// separated by Unicode white space); nothing for an unstamped line or one without a word.
std::optional<std::string_view> log_level_word(std::string_view line);

/// Counts error lines and other lines of the current log file.
class ErrorOnlyDetector {
public:
    /// Counts one line at `now_ms`; true when the log should now be reported as error-only.
    bool count_line(std::string_view line, std::int64_t now_ms);
    /// True when the log should now be reported (at least 200 error lines, or 5 and the
    /// first 5 minutes ago), no other line was seen and it was not reported yet. Marks it
    /// reported.
    bool report_due(std::int64_t now_ms);
    /// A new log file: everything starts again.
    void reset() { *this = ErrorOnlyDetector {}; }

    std::uint32_t error_lines() const { return m_errors; }
    std::uint32_t other_lines() const { return m_others; }

private:
    std::optional<std::int64_t> m_first_error_ms;
    std::uint32_t m_errors { 0 };
    std::uint32_t m_others { 0 };
    bool m_reported { false };
};

}
