// SPDX-License-Identifier: MIT
// Keeping the clip a signed-out player took on this PC until a login: its files moved into
// the folder "first_run" with "pending.json" describing them.
#pragma once

#include "app/engine/engine_state.h"
#include "base/result.h"

#include <filesystem>
#include <string>

namespace velmarin {

/// "pending.json": the record pretty-printed with two spaces, keys in the order
/// recorded_at, video, poster, selfie_video, selfie_poster, world_id, world_name (absent
/// values null). Fails on a text that is not UTF-8.
Result<std::string> pending_first_json(PendingFirst const& record);

/// Moves the files of `clip` (as the capture run hands it over) into `kept_clip_dir` as
/// "first-" plus their names and writes "pending.json" there; the world only with
/// `include_world`. The new folder is made
/// beside the old one and takes its place only when everything is in it, so a failure
/// leaves an earlier kept clip as it was and the clip's files where they were.
Result<PendingFirst> keep_first_clip(std::filesystem::path const& kept_clip_dir, PendingFirst const& clip, bool include_world);

}
