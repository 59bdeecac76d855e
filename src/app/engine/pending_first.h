// SPDX-License-Identifier: MIT
// "pending.json" in the folder "first_run": the description of the clip kept from before
// login, read at start-up.
#pragma once

#include "app/engine/engine_state.h"
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmarin {

inline constexpr std::string_view pending_first_file_name = "pending.json";

/// Reads the record: "recorded_at" (a non-negative integer), "video" and "poster" required;
/// "selfie_video", "selfie_poster", "world_id" and "world_name" may be null or missing;
/// other members are skipped, a repeated member is an error.
Result<PendingFirst> read_pending_first(std::string_view text);

/// The kept clip of `kept_clip_dir` as start-up takes it: "pending.json" read as UTF-8
/// (byte-order marks at its start dropped), kept only when every file it names lies inside
/// the folder and its video is an existing regular file. In every other case the folder is
/// removed with everything in it and nothing is kept. Logs nothing.
std::optional<PendingFirst> load_kept_clip(std::filesystem::path const& kept_clip_dir);

}
