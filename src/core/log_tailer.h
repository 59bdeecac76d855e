// SPDX-License-Identifier: MIT
// VRChat's output log files: where they are, which one is current, following it as it
// grows, and bounded scans of parts that were skipped. Nothing here holds shared state
// or locks: each call is one piece of blocking work, and the tail state is moved in and
// handed back.
#pragma once

#include "base/result.h"
#include "core/log_parser.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarin {

/// The bytes of the log that the first step reads at most (the rest is skipped).
inline constexpr std::uint64_t log_backlog_bytes = 8'388'608;
/// The bytes at the start of a file that are read as its head.
inline constexpr std::uint64_t log_head_bytes = 65'536;
/// Where a skipped middle starts: 1 KiB before the end of the head.
inline constexpr std::uint64_t log_middle_start = 64'512;
/// The most of a skipped middle that is scanned, counted back from its end.
inline constexpr std::uint64_t log_middle_scan_bytes = 268'435'456;
/// An unfinished line longer than this is abandoned by the tail.
inline constexpr std::size_t log_partial_max_bytes = 1'048'576;
/// The most the tail reads at once: a step reads what the log grew by in pieces this long.
inline constexpr std::size_t log_read_chunk_bytes = 1'048'576;
/// Steam's app id of VRChat.
inline constexpr std::uint32_t vrchat_steam_app_id = 438100;

/// The tail state of the log watch.
struct LogTail {
    explicit LogTail(std::filesystem::path log_folder)
        : folder(std::move(log_folder))
    {
    }
    /// A byte range of `current` skipped on start-up and not yet handed out.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> skipped_middle;
    /// The folder of VRChat's log files; fixed for the life of the record.
    std::filesystem::path folder;
    /// Bytes after the last line feed read so far.
    std::string partial;
    /// The file being followed.
    std::optional<std::filesystem::path> current;
    /// How far `current` has been read.
    std::uint64_t offset { 0 };
    /// False only before the first step.
    bool primed { false };
    /// The head of `current` has not been read yet.
    bool head_pending { false };
    /// The folder's last change as of its last listing, once that listing came late enough
    /// after the change for any later change to show as a different time: while the time
    /// stays the same, the newest log is still `current` and the folder is not listed again.
    std::optional<std::filesystem::file_time_type> listed_change;
};

/// Complete lines of one step: all in `backlog` in the record's first step, all in
/// `fresh` afterwards.
struct TailLines {
    std::vector<std::string> backlog;
    std::vector<std::string> fresh;
};

/// A byte range of a log file.
struct LogRange {
    std::filesystem::path path;
    std::uint64_t from { 0 };
    std::uint64_t to { 0 };
    bool operator==(LogRange const&) const = default;
};

/// What one tail step found.
struct TailStep {
    /// The lines, or the error that stopped reading (the step still fills `head`/`middle`).
    Result<TailLines> lines;
    /// Lines of the first 64 KiB of a file that has just become current; once per file.
    std::optional<std::vector<std::string>> head;
    /// The skipped range to scan for OSC lines; once, in the step that skipped it.
    std::optional<LogRange> middle;
};

/// USERPROFILE (else HOME; an empty value counts as unset) joined with
/// "AppData/LocalLow/VRChat/VRChat"; when that folder
/// does not exist, the same folder in the profile Steam's compatibility layer made for
/// VRChat, if one exists. Nothing when neither variable is set.
std::optional<std::filesystem::path> vrchat_data_dir();

/// A folder under VRChat's user profile (for example "Pictures/VRChat"): the folder
/// under USERPROFILE (else HOME) when it exists, else the first Steam compatibility
/// profile that has it, else the one under USERPROFILE/HOME.
std::optional<std::filesystem::path> vrchat_profile_subdir(std::filesystem::path const& relative);

/// `vrchat_profile_subdir` of each folder, in the same order (none when neither variable
/// is set); Steam's compatibility profiles are looked up once for all of them.
std::vector<std::filesystem::path> vrchat_profile_subdirs(std::span<std::filesystem::path const> relatives);

/// The folder of VRChat's logs: the setting `log_dir` when it is set, else `vrchat_data_dir`.
std::optional<std::filesystem::path> vrchat_log_folder(std::optional<std::filesystem::path> const& log_dir);

/// Whether a file name is a VRChat log name: longer than 10 bytes, "output_log_*.txt".
bool is_vrchat_log_name(std::string_view name);

/// The newest log file of `folder` (the greatest name), nothing when there is none, or
/// the error of listing the folder (a missing folder fails with ENOENT).
Result<std::optional<std::filesystem::path>> newest_vrchat_log(std::filesystem::path const& folder);

/// One step of following the newest log: reads what was appended since the last step
/// (on the record's first step at most the last 8 MiB) in pieces of at most
/// `log_read_chunk_bytes`, the head of a new file and the skipped middle. An unfinished
/// line is abandoned where it grows past 1 MiB within a piece. A read that fails after
/// some pieces were read gives their lines (the next step meets the failure again); one
/// that fails first gives the error. Blocks on file I/O.
std::pair<LogTail, TailStep> tail_vrchat_log(LogTail tail);
/// `tail_vrchat_log` with pieces of at most `chunk_bytes`.
std::pair<LogTail, TailStep> tail_vrchat_log_in_pieces(LogTail tail, std::size_t chunk_bytes);

/// Which lines `grep_log_lines` keeps once it holds `max_lines`.
enum class GrepKeep : std::uint8_t {
    First = 1, // stop reading at `max_lines`
    Last,      // keep going, holding the last `max_lines`
};

/// The lines of `path` between byte `from` and the line that contains byte `to` that
/// contain any of `needles`, oldest first. A line that starts before `from` is never
/// taken; lines longer than 4,096 bytes are not taken. Open, seek and read errors fail.
Result<std::vector<std::string>> grep_log_lines(std::filesystem::path const& path, std::uint64_t from,
    std::uint64_t to, std::span<std::string_view const> needles, std::size_t max_lines, GrepKeep keep);

/// The last 64 OSCQuery and OSC start-failure lines of a skipped range; nothing on failure.
std::optional<std::vector<std::string>> scan_skipped_osc_lines(std::filesystem::path const& path,
    std::uint64_t from, std::uint64_t to);

/// The user of the last sign-in line of the newest log that has one, looking at the
/// first 256 KiB of at most the 10 newest logs.
std::optional<VrcUser> find_vrchat_user(std::filesystem::path const& folder);

/// Decodes `bytes` and splits it at line feeds; trailing carriage returns are removed
/// from each piece and empty pieces are dropped (kept with `keep_empty`).
enum class EmptyLines : std::uint8_t {
    Drop = 1,
    Keep,
};
std::vector<std::string> split_log_lines(std::string_view bytes, EmptyLines empty = EmptyLines::Drop);

}
