// SPDX-License-Identifier: MIT
#include "app/engine/pending_first.h"

#include "app/engine/clip_files.h"
#include "base/utf8.h"
#include "core/json_strict.h"
#include "platform/fs.h"

#include <algorithm>

namespace velmarin {

namespace {

// The record as the file writes it.
struct StoredPendingFirst {
    // Signed, so that a negative number in the file can be read and then refused by
    // read_pending_first before the cast to unsigned.
    std::int64_t recorded_at { 0 };
    ClipFiles files;
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
};

Result<void> read_json(JsonValue const& value, StoredPendingFirst& record)
{
    return json::read_record(value, "PendingFirst",
        {
            json::required("recorded_at", record.recorded_at),
            video_field(record.files),
            poster_field(record.files),
            selfie_video_field(record.files),
            selfie_poster_field(record.files),
            json::nullable("world_id", record.world_id),
            json::nullable("world_name", record.world_name),
        });
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Runs the checks in order and answers nullopt at the first that fails, without saying which;
// load_kept_clip does the removal.
std::optional<PendingFirst> usable_record(std::filesystem::path const& kept_clip_dir)
{
    auto text = platform::read_file(kept_clip_dir / pending_first_file_name);
    if (!text || !utf8::is_valid(*text))
        return std::nullopt;
    std::string_view body = *text;
    // A loop, because the text may start with several marks; each pass drops one three-byte mark.
    while (body.starts_with(byte_order_mark))
        body.remove_prefix(byte_order_mark.size());
    auto stored = read_pending_first(body);
    if (!stored)
        return std::nullopt;
    // Comes before the look at the video, so a path that leads out of the folder is refused
    // without being probed on disk.
    if (!clip_files_inside(kept_clip_dir, stored->files))
        return std::nullopt;
    // With an error code the check does not throw; a file that cannot be examined counts as no
    // regular file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(stored->files.video, error))
        return std::nullopt;
    return std::move(*stored);
}

}

Result<PendingFirst> read_pending_first(std::string_view text)
{
    auto stored = TRY(read_json_text<StoredPendingFirst>(text));
    if (stored.recorded_at < 0)
        return fail(Error::json("recorded_at must not be negative"));
    return PendingFirst {
        .recorded_at = static_cast<std::uint64_t>(stored.recorded_at),
        .files = std::move(stored.files),
        .world_id = std::move(stored.world_id),
        .world_name = std::move(stored.world_name),
    };
}

// Has a side effect on failure: an unreadable or unusable record costs the whole folder, clip
// included, so pass only a folder that may be deleted.
std::optional<PendingFirst> load_kept_clip(std::filesystem::path const& kept_clip_dir)
{
    auto record = usable_record(kept_clip_dir);
    if (!record)
        remove_dir_quietly(kept_clip_dir);
    return record;
}

}
