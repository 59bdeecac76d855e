// SPDX-License-Identifier: MIT
#include "app/engine/clip_files.h"

#include "core/api/client.h"
#include "core/diag.h"
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace velmarin {

namespace {

// Moves clip files between folders, checks paths and name parts, and reads and writes the
// `ClipFiles` record as JSON. Both moves build the target with `prefixed_file_name` and wrap a
// failed copy in `move_error`; the move of several files also checks each target with
// `is_inside_dir`. `clip_file_paths` flattens a record into a list for code that treats its files
// alike. The field functions hand the JSON reader raw pointers into the record, which must outlive
// the read.
Error move_error(std::filesystem::path const& from, Error cause)
{
    return Error::message("ファイルを移せませんでした: " + from.string()).caused_by(std::move(cause));
}

bool digits(std::string_view text)
{
    // An empty text passes too, so callers must fix the length first, as `is_valid_day_key` does.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}

// Nothing is normalised here, so a ".." anywhere refuses the path, even one that would lead back
// inside: `/clips/a/../b` fails for `/clips`.
bool is_inside_dir(std::filesystem::path const& dir, std::filesystem::path const& path)
{
    auto inner = path.begin();
    for (auto const& part : dir) {
        // A trailing separator gives an empty last component; it names no folder.
        if (part.empty())
            continue;
        if (inner == path.end() || *inner != part)
            return false;
        ++inner;
    }
    return std::none_of(path.begin(), path.end(), [](std::filesystem::path const& part) { return part == ".."; });
}

std::filesystem::path prefixed_file_name(std::filesystem::path const& from, std::string_view prefix)
{
    auto name = from.filename();
    // A path such as `a/` has an empty file name and `a/..` has "..", neither of which names a
    // file. With prefix `p`, `/x/clip.mp4` becomes `p-clip.mp4` and `a/` becomes `p-file`.
    std::string text = name.empty() || name == "." || name == ".." ? std::string("file") : name.string();
    return std::string(prefix) + "-" + text;
}

Result<std::filesystem::path> move_file_into_dir(std::filesystem::path const& dir, std::filesystem::path const& from,
    std::string_view prefix)
{
    TRY(platform::create_folders(dir));
    auto target = dir / prefixed_file_name(from, prefix);
    // A rename cannot cross file systems, so its failure is not reported; the copy below decides
    // the result. The source is removed after the copy has succeeded.
    if (platform::rename_file(from, target))
        return target;
    if (auto copied = platform::copy_file(from, target); !copied)
        return unexpected(move_error(from, std::move(copied.error())));
    (void)platform::remove_file_quiet(from);
    return target;
}

Result<std::vector<std::filesystem::path>> move_files_into_dir(std::filesystem::path const& dir,
    std::vector<std::filesystem::path> const& files, std::string_view prefix)
{
    TRY(platform::create_folders(dir));
    std::vector<std::filesystem::path> made;
    auto roll_back = [&] {
        for (auto const& copy : made)
            (void)platform::remove_file_quiet(copy);
    };
    for (auto const& from : files) {
        auto target = dir / prefixed_file_name(from, prefix);
        // The prefix is part of the path text and can carry separators: prefix `../x` gives
        // `dir/../x-clip.mp4`, which is refused before anything is written there.
        if (!is_inside_dir(dir, target)) {
            roll_back();
            return unexpected(move_error(from, Error::message("置き場所の外の名前になります: " + target.string())));
        }
        if (auto copied = platform::copy_file(from, target); !copied) {
            roll_back();
            return unexpected(move_error(from, std::move(copied.error())));
        }
        // A target is recorded once its copy has succeeded, which gives `roll_back` its list and
        // keeps the result in the order of `files`.
        made.push_back(std::move(target));
    }
    // The copies are on disk before any source goes away.
    if (auto synced = platform::sync_folder(dir); !synced)
        diag_log("[trial] 置き場所のフォルダーを書き切れませんでした: " + synced.error().full_text());
    for (auto const& from : files)
        (void)platform::remove_file_quiet(from);
    return made;
}

Result<void> clear_last_dir(std::filesystem::path const& clips_dir)
{
    auto const last = clips_dir / "last";
    std::error_code error;
    auto const removed = std::filesystem::remove_all(last, error);
    if (error)
        return unexpected(Error::from_errno(error.value(), "remove_all " + last.string()));
    // `remove_all` reports a missing folder as zero removals without an error, so that case is
    // turned into ENOENT here. An existing empty folder counts as one removal and succeeds.
    if (removed == 0)
        return unexpected(Error::from_errno(ENOENT, "remove_all " + last.string()));
    return {};
}

void remove_dir_quietly(std::filesystem::path const& dir)
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::optional<std::filesystem::path> path_from_text(std::optional<std::string> const& text)
{
    return text ? std::optional<std::filesystem::path>(*text) : std::nullopt;
}

std::vector<std::filesystem::path> clip_file_paths(ClipFiles const& files)
{
    std::vector<std::filesystem::path> paths { files.video, files.poster };
    // Each selfie file is added on its own, so the third path is the selfie poster when there is
    // no selfie video. Positions after the second do not tell which file it is.
    if (files.selfie_video)
        paths.push_back(*files.selfie_video);
    if (files.selfie_poster)
        paths.push_back(*files.selfie_poster);
    return paths;
}

bool clip_files_inside(std::filesystem::path const& dir, ClipFiles const& files)
{
    auto const paths = clip_file_paths(files);
    return std::all_of(paths.begin(), paths.end(), [&](auto const& path) { return is_inside_dir(dir, path); });
}

namespace {

// The target has lost its type: this reader must be paired with a plain path and
// `read_optional_path` with an optional one, as the two field builders below do. A failed read
// leaves the target as it was.
Result<void> read_path(JsonValue const& value, void* target)
{
    std::string text;
    TRY(read_json(value, text));
    *static_cast<std::filesystem::path*>(target) = std::move(text);
    return {};
}

Result<void> read_optional_path(JsonValue const& value, void* target)
{
    std::optional<std::string> text;
    TRY(read_json(value, text));
    *static_cast<std::optional<std::filesystem::path>*>(target) = path_from_text(text);
    return {};
}

json::Field required_path(std::string_view name, std::filesystem::path& target)
{
    return json::Field { name, json::Presence::Required, &target, &read_path };
}

json::Field nullable_path(std::string_view name, std::optional<std::filesystem::path>& target)
{
    // The member may be missing, and then no reader writes the target. Without this reset a reused
    // record would keep the path from its earlier contents.
    target.reset();
    return json::Field { name, json::Presence::None, &target, &read_optional_path };
}

}

json::Field video_field(ClipFiles& files)
{
    return required_path("video", files.video);
}

json::Field poster_field(ClipFiles& files)
{
    return required_path("poster", files.poster);
}

json::Field selfie_video_field(ClipFiles& files)
{
    return nullable_path("selfie_video", files.selfie_video);
}

json::Field selfie_poster_field(ClipFiles& files)
{
    return nullable_path("selfie_poster", files.selfie_poster);
}

void write_clip_files(JsonWriter& out, ClipFiles const& files)
{
    auto const path = [&](std::filesystem::path const& file) { out.text(file.native()); };
    out.key("video");
    path(files.video);
    out.key("poster");
    path(files.poster);
    out.key("selfie_video").optional(files.selfie_video, path);
    out.key("selfie_poster").optional(files.selfie_poster, path);
}

bool is_valid_day_key(std::string_view day)
{
    // The length check comes first because the indexing and `substr` calls below rely on ten
    // characters.
    if (day.size() != 10 || day[4] != '-' || day[7] != '-')
        return false;
    auto const year = day.substr(0, 4);
    auto const month = day.substr(5, 2);
    auto const date = day.substr(8, 2);
    if (!digits(year) || !digits(month) || !digits(date))
        return false;
    int const m = (month[0] - '0') * 10 + (month[1] - '0');
    int const d = (date[0] - '0') * 10 + (date[1] - '0');
    // The length of the month is not checked: month 02 with day 31 passes, month 13 or day 00 does
    // not.
    return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

bool is_valid_slot_name(std::string_view slot)
{
    return is_safe_id(slot);
}

}
