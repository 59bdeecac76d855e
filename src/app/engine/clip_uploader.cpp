// SPDX-License-Identifier: MIT
#include "app/engine/clip_uploader.h"

#include "app/engine/hints.h"
#include "core/clock.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/messages.h"
#include "core/photo.h"
#include "platform/fs.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Turns an upload order into one clip post and, once posted, keeps copies of the files for the
// small queue. `prepare` loads the parts into memory; the main video is required, while pictures
// and selfie are left out when they cannot be used. `upload` then sends the request, maps the
// answer to an outcome and calls `hand_to_small_queue` when there is an id and a queue. Failures
// before or during the post are logged and returned; a failure in the hand-over is logged and
// leaves the answer unchanged.
constexpr std::uint64_t mebibyte = 1'048'576;

// What the preparation read from the clip's files.
struct Prepared {
    MediaItem main;
    std::optional<MediaItem> poster;
    std::optional<std::string> tint;
    std::optional<MediaItem> selfie;
    std::optional<MediaItem> selfie_poster;
};

bool regular_file(std::filesystem::path const& path)
{
    // The overload with an error code makes a missing or unreadable path count as no file instead
    // of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::optional<MediaItem> jpeg_item(std::filesystem::path const& path, std::string file_name, TimeSource& time)
{
    // A picture that is not there cannot appear any more: the recording is over.
    if (!regular_file(path))
        return std::nullopt;
    auto photo = load_photo(path, time);
    if (!photo)
        return std::nullopt;
    return MediaItem { std::string(photo->large.begin(), photo->large.end()), "image/jpeg", std::move(file_name) };
}

Result<std::string> read_video(std::filesystem::path const& path)
{
    std::error_code error;
    auto const size = std::filesystem::file_size(path, error);
    if (error)
        return unexpected(Error::from_errno(error.value(), "file_size " + path.string()));
    // The size is checked before the read, so an oversized video is never loaded into memory. A
    // file of exactly the limit passes. The message shows whole mebibytes rounded down:
    // 110,000,000 bytes divide to 104.
    if (size > clip_video_max_bytes)
        return fail(format_message(current_lang(), msg::clip_too_large_mb, { std::string_view(std::to_string(size / mebibyte)) }));
    return platform::read_file(path);
}

Result<Prepared> prepare(ClipFiles const& files, TimeSource& time)
{
    Prepared out;
    // `TRY` leaves `prepare` here when the main video cannot be read; none of the later parts can
    // fail the preparation.
    out.main = MediaItem { TRY(read_video(files.video)), "video/mp4", "clip.mp4" };
    out.poster = jpeg_item(files.poster, "photo.jpg", time);
    out.tint = poster_tint(files.poster);
    if (files.selfie_video) {
        auto size = platform::file_size(*files.selfie_video);
        // A selfie that is too large or unreadable is dropped without an error, and the clip is
        // posted without it.
        if (size && *size <= clip_video_max_bytes) {
            if (auto bytes = platform::read_file(*files.selfie_video))
                out.selfie = MediaItem { std::move(*bytes), "video/mp4", "selfie.mp4" };
        }
    }
    // The selfie's poster goes out only beside a selfie that was really loaded, not merely named
    // in the order.
    if (out.selfie && files.selfie_poster)
        out.selfie_poster = jpeg_item(*files.selfie_poster, "selfie.jpg", time);
    return out;
}

std::string part_size(std::optional<MediaItem> const& item)
{
    return item ? byte_size_text(item->bytes.size()) : std::string("なし");
}

// Makes `copy` a hard link to `source`, or a copy when linking fails.
Result<void> keep_copy(std::filesystem::path const& dir, std::filesystem::path const& source, std::filesystem::path const& copy)
{
    TRY(platform::create_folders(dir));
    (void)platform::remove_file_quiet(copy);
    std::error_code error;
    // Linking fails when `copy` already exists, hence the removal before it. A hard link shares
    // the source's data, so the copy survives when the source's name is deleted; across file
    // systems linking fails and the real copy takes over.
    std::filesystem::create_hard_link(source, copy, error);
    if (!error)
        return {};
    return platform::copy_file(source, copy);
}

}

std::string upload_label(UploadOrder const& order)
{
    // `later` is true when the order carries a recording time; a missing day or slot shows as "-".
    return fmt::format("slot={}/{} first={} carry={} later={}", order.day.value_or("-"), order.slot.value_or("-"), order.first,
        order.carry, order.recorded_at.has_value());
}

ClipUploader::ClipUploader(std::shared_ptr<SmallQueue> small_queue, std::shared_ptr<TimeSource> time)
    : m_small_queue(std::move(small_queue))
    , m_time(std::move(time))
{
}

UploadResult ClipUploader::upload(ApiClient const& client, UploadOrder order)
{
    auto const label = upload_label(order);
    // Taken before the preparation, so the logged times include reading the files as well as the
    // post.
    auto const started = m_time->monotonic_ms();
    auto const elapsed = [&] { return m_time->monotonic_ms() - started; };

    auto prepared = prepare(order.files, *m_time);
    if (!prepared) {
        diag_log(fmt::format("[up] 投稿の準備に失敗: {}: {}", label, prepared.error().full_text()));
        return unexpected(std::move(prepared.error()));
    }
    diag_log(fmt::format("[up] 投稿します: {} 動画 {} ポスター {} 自撮り {}", label, byte_size_text(prepared->main.bytes.size()),
        part_size(prepared->poster), part_size(prepared->selfie)));

    // Noted before the request takes the parts over. It reflects the selfie that was loaded, so it
    // is false when the order named one that was dropped.
    bool const has_selfie = prepared->selfie.has_value();
    auto posted = post_clip(client,
        PostClipRequest {
            .recorded_at = order.recorded_at,
            .main = std::move(prepared->main),
            .poster_tint = std::move(prepared->tint),
            .slot = order.slot,
            .day = order.day,
            .sub = std::move(prepared->poster),
            .selfie = std::move(prepared->selfie),
            .selfie_poster = std::move(prepared->selfie_poster),
            .world_id = order.world_id,
            .world_name = order.world_name,
            .first = order.first,
            .carry = order.carry,
        });
    if (!posted) {
        diag_log(fmt::format("[up] 投稿に失敗: {}（{} ms・やり直せる {}）: {}", label, elapsed(), is_transient_error(posted.error()),
            posted.error().full_text()));
        return unexpected(std::move(posted.error()));
    }

    auto const outcome = post_outcome_of(posted->outcome);
    // An id that comes with another outcome is ignored, so neither the small queue nor the caller
    // sees it.
    std::optional<std::string> clip_id = outcome == PostOutcome::Posted ? posted->clip_id : std::nullopt;
    // `order.files` was not moved into the request because the hand-over still needs the paths.
    // The files must still be on disk at this point.
    if (clip_id && m_small_queue)
        hand_to_small_queue(*clip_id, order.files);
    diag_log(fmt::format("[up] 投稿の結果: {} -> {}（{} ms）", label, post_outcome_text(outcome), elapsed()));
    return UploadAnswer { .outcome = outcome, .has_selfie = has_selfie, .clip_id = std::move(clip_id) };
}

void ClipUploader::hand_to_small_queue(std::string const& id, ClipFiles const& files)
{
    auto& queue = *m_small_queue;
    auto const poster_copy = small_poster_copy_path(queue, id);
    auto const video_copy = small_source_path(queue, id);
    // An id that gives no path for one of the copies ends the hand-over before anything is
    // written.
    if (!poster_copy || !video_copy)
        return;
    auto const short_id = ellipsize(id);

    // Remembers whether the poster's copy exists, because that decides below if an item without a
    // video copy is still worth queuing.
    bool have_poster = false;
    if (regular_file(files.poster)) {
        auto kept = keep_copy(queue.small_dir, files.poster, *poster_copy);
        if (kept)
            have_poster = true;
        else
            diag_log(fmt::format("[small] 静止画は諦めました {}: ポスターの控えを取れません（{}）", short_id, kept.error().full_text()));
    }
    auto kept = keep_copy(queue.small_dir, files.video, *video_copy);
    if (!kept) {
        diag_log(fmt::format("[small] 諦めました {}: 元の動画の控えを取れません（{}）", short_id, kept.error().full_text()));
        // With a poster copy the item is queued even though the video copy failed; with neither
        // there is nothing to work from.
        if (!have_poster)
            return;
    }
    // The clamp to zero keeps a negative clock value from becoming a huge unsigned number. The
    // wall time is passed in whole seconds (1,500 ms gives 1), the monotonic time stays in
    // milliseconds.
    add_small_item(queue, id, static_cast<std::uint64_t>(std::max<std::int64_t>(m_time->wall_ms(), 0)) / 1000,
        static_cast<std::uint64_t>(std::max<std::int64_t>(m_time->monotonic_ms(), 0)));
}

}
