// SPDX-License-Identifier: MIT
// The marker the self-update leaves beside the diagnostic log before it restarts the
// program: which version switch was meant, by which version, and when. The next start
// reads it once, for its start-up line and for whether it follows an update.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

inline constexpr std::string_view update_marker_file_name = "update-restart.txt";

/// How old a marker may be, in seconds, and still tell that this start follows it.
inline constexpr std::uint64_t update_marker_max_age_secs = 900;

struct UpdateMarker {
    std::string new_version;
    std::string old_version;
    /// Unix seconds when it was written.
    std::uint64_t written_at { 0 };
    bool operator==(UpdateMarker const&) const = default;
};

/// "update-restart.txt" in the folder of the diagnostic log; nothing while no log file is
/// set or its path has no folder.
std::optional<std::filesystem::path> update_marker_path();

/// Reads the marker's three lines (a version, a version, Unix seconds); pieces after the
/// third are ignored. Nothing when the text breaks a rule: each version 1 to 32 ASCII
/// digits or ".", the seconds an unsigned 64-bit decimal with an optional leading "+",
/// every line trimmed of white space first.
std::optional<UpdateMarker> parse_update_marker(std::string_view text);

/// The marker's file content: the two versions and the seconds, each on its own line.
std::string format_update_marker(UpdateMarker const& marker);

/// Writes the marker as the whole file at `path` (created or emptied first; no temporary
/// file).
Result<void> write_update_marker(std::filesystem::path const& path, UpdateMarker const& marker);

/// Whether a marker written at `written_at` still counts at `now_secs`: at most 900 s old
/// (a marker from the future counts).
bool update_marker_is_recent(std::uint64_t written_at, std::uint64_t now_secs);

/// Whether the marker at `path` tells that this start follows an update to
/// `running_version`: it parses, names that version as new and is recent. Reads only.
bool marker_says_just_updated(std::optional<std::filesystem::path> const& path, std::string_view running_version,
    std::uint64_t now_secs);

/// Whether this run started right after an update installed by this program. Computed once,
/// the first time it is asked (start-up asks before the marker is consumed), and kept.
bool just_updated();

}
