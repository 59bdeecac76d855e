// SPDX-License-Identifier: MIT
// The page commands on clip files: show a download in the file manager, put clips the
// page holds on the clipboard as files, read or drop the last clip.
#pragma once

#include "app/commands/command_args.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::commands {

/// Whether `name` may be looked up in Downloads: 1 to 200 bytes, no "..", none of
/// `"*/:<>?\|`, no control character (below 32, or 127 to 159).
bool is_download_name(std::string_view name);

/// Whether the file `entry` of Downloads is a download similar to `name`: it begins with
/// the stem of `name` (bytes, case-sensitive) and has the same extension (any case).
bool download_name_matches(std::string_view entry, std::string_view name);

/// The file `reveal_download` shows for `name` in `downloads`: the file of that name, else
/// the newest similar one; nothing when there is none.
std::optional<std::filesystem::path> find_download(std::filesystem::path const& downloads, std::string_view name);

Result<std::string> reveal_download(CommandArgs const& args);
Result<std::string> copy_video_to_clipboard(CommandArgs const& args);
Result<std::string> copy_videos_to_clipboard(CommandArgs const& args);
/// Answers the file's bytes as they are (the page receives them as a byte array).
Result<std::string> get_last_clip(CommandArgs const& args);
Result<std::string> dismiss_last_clip(CommandArgs const& args);

}
