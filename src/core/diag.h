// SPDX-License-Identifier: MIT
// The diagnostic log: one redacted, folded, size-capped line per event in
// "dual-recording.log", rotated at 2 MiB into ".1" and ".2", and echoed to stderr.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmarin {

/// The file name of the diagnostic log in the local data folder.
inline constexpr std::string_view diag_log_file_name = "dual-recording.log";
/// The size above which the log is rotated.
inline constexpr std::uint64_t diag_log_rotate_bytes = 2'097'152;
/// How many bytes of a message survive folding.
inline constexpr std::size_t diag_log_max_message_bytes = 2048;

/// Writes one event: redacted, folded, echoed to stderr, then stamped and appended to the
/// log file when one is set. Never fails; a line that cannot be written is lost.
void diag_log(std::string_view message);

/// Makes `path` the log file. Creates its folder (failure ignored), rotates an existing
/// file larger than 2 MiB at once, then stores the path.
void set_diag_log_path(std::filesystem::path const& path);

/// The current log file, if one was set.
std::optional<std::filesystem::path> diag_log_path();

/// The home folder (USERPROFILE, else HOME), read once per process; nothing when unset or blank.
std::optional<std::string> user_home_dir();

/// `text` with every occurrence of the home folder replaced by "%USERPROFILE%".
std::string redact_user_paths(std::string_view text);

/// Replaces every occurrence of `folder` in `text` by `placeholder`. Separators "/" and
/// "\" match each other (a doubled "\\" counts as one), ASCII letters match in either
/// case, and a match followed by a letter, digit, "-", "." or "_" does not count.
/// Folders shorter than 3 bytes (after trailing separators) replace nothing.
std::pair<std::string, std::size_t> replace_path_text(std::string_view text, std::string_view folder,
    std::string_view placeholder);

/// The one-line, size-capped form of a text: line breaks become " ⏎ ", and text past
/// 2048 bytes is cut at a character boundary with "…（N バイト省略）".
std::string fold_log_text(std::string_view text);

/// The complete file line for an already redacted and folded message.
std::string stamp_log_line(std::string_view message);

/// The local time with milliseconds and the UTC offset rounded to a quarter hour.
std::string local_time_text();

/// "YYYY-MM-DDTHH:MM:SS.mmm" followed by "+HH:MM"/"-HH:MM", or "Z" without an offset.
std::string local_time_iso(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
    std::int32_t minute, std::int32_t second, std::int32_t millisecond, std::optional<std::int32_t> offset_minutes);

/// Days since 1970-01-01 of a proleptic Gregorian date (negative before).
std::int64_t days_from_civil(std::int64_t year, std::int32_t month, std::int32_t day);

/// A proleptic Gregorian date.
struct CivilDate {
    std::int64_t year { 1970 };
    std::int32_t month { 1 };
    std::int32_t day { 1 };
};
/// The date `days` days after 1970-01-01 (before it when negative).
CivilDate civil_from_days(std::int64_t days);

/// This machine's offset of local time from UTC in minutes, now, rounded to a quarter
/// hour (7 minutes round down, 8 up, -8 to -15).
std::int32_t local_offset_minutes();

/// Rotates when the line would take the file past 2 MiB, then appends. Failures are ignored.
void append_log_file(std::filesystem::path const& path, std::string_view line);

/// Shifts P.1 to P.2 and P to P.1; when P cannot be renamed it is emptied instead.
void rotate_log_files(std::filesystem::path const& path);

/// P for n = 0, otherwise P with "." and n appended.
std::filesystem::path numbered_log_path(std::filesystem::path const& path, unsigned n);

/// Removes a file; the outcome is returned for callers that care and ignored by most.
bool remove_file_quiet(std::filesystem::path const& path);
/// Renames a file, replacing the target; the outcome is returned and mostly ignored.
bool rename_file_quiet(std::filesystem::path const& from, std::filesystem::path const& to);

/// "1.0MB" above 1,048,575 bytes (one decimal), else KiB rounded up ("0KB", "1KB", "2KB").
std::string byte_size_text(std::uint64_t bytes);
/// `byte_size_text` of a file's size, or "なし" when it cannot be read.
std::string file_size_text(std::filesystem::path const& path);

/// A value's text passed through `redact_user_paths`, for logging folders.
std::string redacted_display(std::filesystem::path const& value);
std::string redacted_display(std::string_view value);

/// The one-line text of a failed request for the diagnostic report: "timeout" when the
/// chain holds a transport time-out, otherwise the text and its causes joined by ": ", folded.
std::string error_text_for_report(Error const& failure);

namespace testing_hooks {
/// Forgets the home folder so the next `user_home_dir` reads the environment again.
void reset_user_home_dir();
/// Forgets the log file.
void clear_diag_log_path();
}

}
