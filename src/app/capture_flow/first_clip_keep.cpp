// SPDX-License-Identifier: MIT
// The writer of the clip kept from before login.
#include "app/capture_flow/first_clip_keep.h"

#include "app/engine/clip_files.h"
#include "app/engine/pending_first.h"
#include "core/json_writer.h"
#include "platform/fs.h"

#include <system_error>

namespace velmarin {

// Builds the kept clip's folder under a staging name and swaps it in for the older one.
// keep_first_clip moves the files, works out the paths they will have after the swap, writes those
// through pending_first_json and renames last, so the new folder gets its final name only with its
// record inside. pending_first_json checks the writer once, after the whole object, so a bad text
// in any field fails the record.
Result<std::string> pending_first_json(PendingFirst const& record)
{
    JsonWriter out(JsonLayout::Indented);
    out.begin_object();
    out.key("recorded_at").number(record.recorded_at);
    write_clip_files(out, record.files);
    out.key("world_id").optional_text(record.world_id);
    out.key("world_name").optional_text(record.world_name);
    out.end_object();
    if (out.failed())
        return fail(Error::json("JSON にできません: UTF-8 ではない文字があります"));
    return out.take();
}

Result<PendingFirst> keep_first_clip(std::filesystem::path const& kept_clip_dir, PendingFirst const& clip, bool include_world)
{
    auto staging = kept_clip_dir;
    staging += ".new";
    // Clears what an interrupted earlier attempt may have left, so old files do not mix with the
    // new ones.
    remove_dir_quietly(staging);

    auto moved_files = move_files_into_dir(staging, clip_file_paths(clip.files), "first");
    if (!moved_files) {
        remove_dir_quietly(staging);
        return fail(std::move(moved_files).error());
    }
    auto const& moved = *moved_files;
    // Names the final folder although the files are still in staging, because the record has to be
    // right after the rename.
    auto const final_path = [&](std::size_t index) { return kept_clip_dir / moved.at(index).filename(); };
    // Video and poster take 0 and 1. A selfie poster is at 3 after a selfie video but at 2 without
    // one, which relies on clip_file_paths giving the same order.
    std::size_t next = 2;
    PendingFirst record;
    record.recorded_at = clip.recorded_at;
    record.files.video = final_path(0);
    record.files.poster = final_path(1);
    if (clip.files.selfie_video)
        record.files.selfie_video = final_path(next++);
    if (clip.files.selfie_poster)
        record.files.selfie_poster = final_path(next++);
    if (include_world) {
        record.world_id = clip.world_id;
        record.world_name = clip.world_name;
    }

    // TRY returns from this lambda, not from keep_first_clip, so each failure inside reaches the
    // cleanup below.
    auto const written = [&]() -> Result<void> {
        if (!clip_files_inside(kept_clip_dir, record.files))
            return fail(std::string("とってある 1 本のファイルが置き場所の外にあります"));
        auto const text = TRY(pending_first_json(record));
        TRY(platform::write_file_atomic(staging / pending_first_file_name, text, 0600, ".json.tmp"));
        // The older kept clip goes only now that the new one is complete.
        remove_dir_quietly(kept_clip_dir);
        std::error_code ec;
        // Renaming onto a folder that still has files in it fails, so the older one has to be gone
        // by now.
        std::filesystem::rename(staging, kept_clip_dir, ec);
        if (ec)
            return fail(Error::message("とってある 1 本の置き場所を作れません: " + ec.message()));
        return {};
    }();
    if (!written) {
        remove_dir_quietly(staging);
        return fail(written.error());
    }
    return record;
}

}
