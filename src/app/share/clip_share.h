// SPDX-License-Identifier: MIT
// Clips handed to other programs through the clipboard: the page's base64 clips checked
// and decoded, their file names made safe, the private share folder with its one-day
// clean-up, and the file-drop block of the Windows clipboard format.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The longest base64 text of one clip (the encoding of 64 MiB).
inline constexpr std::size_t max_clip_base64_chars = 89'478'488;
/// The largest clip, in bytes.
inline constexpr std::size_t max_clip_bytes = 64u << 20;
/// Clips of one call.
inline constexpr std::size_t max_shared_clips = 4;
/// Files in the share folder older than this are removed at the next share.
inline constexpr std::chrono::seconds share_file_lifetime { 86'400 };

/// The clip's bytes: fails with "動画の大きさが範囲外です" for a text longer than
/// `max_clip_base64_chars` (before decoding) and "動画を読めません: {fault}" for text that is
/// not canonical base64.
Result<std::vector<std::uint8_t>> decode_clip_data(std::string_view text);

/// Whether `bytes` look like an MP4 file: at least 12 bytes with "ftyp" at bytes 4 to 7.
bool is_mp4(std::span<std::uint8_t const> bytes);

/// The file name `name` becomes in the share folder, or nothing when it cannot be used: no
/// "/" or "\"; control characters and `"*:<>?|` become "_"; it must end in ".mp4" (any
/// case); past 80 characters it keeps its first 76 and its last 4; its stem must hold
/// something other than white space and dots.
std::optional<std::string> share_file_name(std::string_view name);

/// `name` in lower case for comparing two share names: letters of the Latin, Greek,
/// Cyrillic and full-width Latin alphabets.
std::string share_name_folded(std::string_view name);

/// Removes the plain files of `folder` last written more than `share_file_lifetime` before
/// `now`; files dated in the future, folders and links stay. Errors are ignored.
void prune_share_folder(std::filesystem::path const& folder, std::filesystem::file_time_type now);

/// The share folder "velmarin-share" inside the user's private temporary folder, created
/// private (0700, ours, not a link). Fails with "一時フォルダを作れません: {error}".
Result<std::filesystem::path> open_share_folder();

/// The Windows clipboard's file-drop block of `paths` (UTF-8): a 20-byte header (list
/// offset 20, drop point 0, 0, non-client 0, wide characters 1), each path in UTF-16 with
/// its zero, and one more zero character. Only its layout matters on Linux.
std::string file_drop_block(std::vector<std::string> const& paths);

}
