// SPDX-License-Identifier: MIT
// Keeping the clip a signed-out player took on this PC until a login: its files moved into
// the folder "first_run" with "pending.json" describing them.
#pragma once

#include "app/engine/engine_state.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmarin {

/// The clip as the capture run hands it over.
struct FirstClipSource {
    std::uint64_t recorded_at { 0 };
    std::filesystem::path video;
    std::filesystem::path poster;
    std::optional<std::filesystem::path> selfie_video;
    std::optional<std::filesystem::path> selfie_poster;
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
    bool include_world { true };
};

/// "pending.json": the record pretty-printed with two spaces, keys in the order
/// recorded_at, video, poster, selfie_video, selfie_poster, world_id, world_name (absent
/// values null). Fails on a text that is not UTF-8.
Result<std::string> pending_first_json(PendingFirst const& record);

/// Moves the clip's files into `kept_clip_dir` as "first-" plus their names and writes
/// "pending.json" there; the world only with `include_world`. The new folder is made
/// beside the old one and takes its place only when everything is in it, so a failure
/// leaves an earlier kept clip as it was and the clip's files where they were.
Result<PendingFirst> keep_first_clip(std::filesystem::path const& kept_clip_dir, FirstClipSource const& clip);

}
