// SPDX-License-Identifier: MIT
// The small file operations on clip files when they change owner: moves into a storage
// folder under a prefixed name, the folder "last", quiet folder removal, and the checks
// that a path lies inside its storage folder and that service texts are safe in names.
#pragma once

#include "base/result.h"
#include "core/json_strict.h"
#include "core/json_writer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The files of one recorded clip: its video and poster and, when a selfie was recorded,
/// the selfie video and its poster. Every owner of a clip (the ready capture, the guest
/// queue, the clip kept from before login, a post) holds them in this record.
struct ClipFiles {
    std::filesystem::path video;
    std::filesystem::path poster;
    std::optional<std::filesystem::path> selfie_video;
    std::optional<std::filesystem::path> selfie_poster;
    bool operator==(ClipFiles const&) const = default;
};

/// Whether `path` lies inside `dir`: `dir`'s components are a prefix of `path`'s (exact
/// text per component) and no component of `path` is "..". `dir` itself counts as inside.
bool is_inside_dir(std::filesystem::path const& dir, std::filesystem::path const& path);

/// The file name a clip file gets in a storage folder: `prefix`, "-" and the file's own
/// name ("file" when the path has none).
std::filesystem::path prefixed_file_name(std::filesystem::path const& from, std::string_view prefix);

/// Creates `dir` with its parents and moves `from` into it as `prefixed_file_name`: a
/// rename, else a copy and a delete (a failed delete is ignored). Fails with
/// "ファイルを移せませんでした: <from>" and the copy's error as its cause.
Result<std::filesystem::path> move_file_into_dir(std::filesystem::path const& dir, std::filesystem::path const& from,
    std::string_view prefix);

/// Moves every file of `files` into `dir` under `prefixed_file_name`, all or nothing: each
/// file is copied first; only when every copy succeeded (and lies inside `dir`) are the
/// sources deleted. On a failure the copies made so far are removed and the sources stay.
/// Gives the new paths in the order of `files`.
Result<std::vector<std::filesystem::path>> move_files_into_dir(std::filesystem::path const& dir,
    std::vector<std::filesystem::path> const& files, std::string_view prefix);

/// Removes the folder "last" of the clip work folder with everything in it. A missing
/// folder is an error.
Result<void> clear_last_dir(std::filesystem::path const& clips_dir);

/// Removes `dir` with everything in it; every error is ignored.
void remove_dir_quietly(std::filesystem::path const& dir);

/// A stored path text as a path; nothing stays nothing.
std::optional<std::filesystem::path> path_from_text(std::optional<std::string> const& text);

/// The video, the poster, then the selfie video and poster when present.
std::vector<std::filesystem::path> clip_file_paths(ClipFiles const& files);

/// Whether every file of `files` lies inside `dir` (`is_inside_dir`).
bool clip_files_inside(std::filesystem::path const& dir, ClipFiles const& files);

/// The members "video" and "poster" (required texts) and "selfie_video" and
/// "selfie_poster" (texts, null or missing) of a stored record, read as paths.
json::Field video_field(ClipFiles& files);
json::Field poster_field(ClipFiles& files);
json::Field selfie_video_field(ClipFiles& files);
json::Field selfie_poster_field(ClipFiles& files);

/// Writes the four members of `files` in that order (absent selfie files as null).
void write_clip_files(JsonWriter& out, ClipFiles const& files);

/// A service day key as it may appear in a file name: "YYYY-MM-DD" with a month 01–12 and
/// a day 01–31.
bool is_valid_day_key(std::string_view day);

/// A slot name as it may appear in a file name: 1 to 64 of A-Z, a-z, 0-9, "-", "_".
bool is_valid_slot_name(std::string_view slot);

}
