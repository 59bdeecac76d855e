// SPDX-License-Identifier: MIT
#include "app/engine/guest_queue.h"

#include "app/engine/clip_files.h"
#include "app/engine/clip_upload.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/user_messages.h"
#include "core/api/client.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <algorithm>

namespace velmarin {

namespace {

// Keeps trial clips in a list, where a new clip replaces one of the same day and slot, and posts
// the clip kept from before login to the signed-in account. `carry_first_clip` claims the clip
// under the state lock, uploads it with the lock released, then settles the result.
// `carry_result_of` sorts the upload's outcome: a failure worth retrying keeps the clip, while any
// other outcome drops its record and folder and shows the player a message.
CarryResult carry_result_of(UploadResult const& result)
{
    if (!result) {
        auto const& error = result.error();
        // A refused token is ruled out first, so it ends the carry even if the error would
        // otherwise count as transient.
        if (!error.holds<UnauthorizedInfo>() && is_transient_error(error))
            return CarryResult::Failed;
        return CarryResult::NotAllowed;
    }
    switch (result->outcome) {
    case PostOutcome::Posted:
        return CarryResult::Posted;
    case PostOutcome::AlreadyPosted:
        return CarryResult::AlreadyPosted;
    case PostOutcome::CarryRejectedExpired:
        return CarryResult::Expired;
    // These outcomes all mean the service did not take the clip, and the player gets one common
    // reason for them.
    case PostOutcome::CarryRejectedNotAllowed:
    case PostOutcome::TrialLimit:
    case PostOutcome::NotStarted:
    case PostOutcome::Closed:
        return CarryResult::NotAllowed;
    }
    return CarryResult::NotAllowed;
}

MessageId reason_message(CarryResult result)
{
    if (result == CarryResult::AlreadyPosted)
        return msg::reason_already_a_clip;
    if (result == CarryResult::Expired)
        return msg::reason_older_than_a_day;
    return msg::reason_not_accepted;
}

}

Result<void> read_json(JsonValue const& value, QueuedClip& clip)
{
    return json::read_record(value, "QueuedClip",
        {
            json::required("day", clip.day),
            json::required("slot", clip.slot),
            json::required("kind", clip.kind),
            json::required("recorded_at", clip.recorded_at),
            video_field(clip.files),
            poster_field(clip.files),
            selfie_video_field(clip.files),
            selfie_poster_field(clip.files),
            json::nullable("world_id", clip.world_id),
            json::nullable("world_name", clip.world_name),
        });
}

Result<QueuedClip> read_queued_clip(JsonValue const& value)
{
    // Read into a local clip, so a failed read returns only the error and no half-filled record.
    QueuedClip clip;
    TRY(read_json(value, clip));
    return clip;
}

std::optional<QueuedClip> queue_trial_clip(std::vector<QueuedClip>& queue, QueuedClip clip)
{
    // The older clip is taken out before the new one is added, otherwise the search could find the
    // new one. It is returned so the caller can still deal with its files.
    auto replaced = take_trial_clip(queue, clip.day, clip.slot);
    queue.push_back(std::move(clip));
    return replaced;
}

std::optional<QueuedClip> take_trial_clip(std::vector<QueuedClip>& queue, std::string_view day, std::string_view slot)
{
    auto found = std::find_if(queue.begin(), queue.end(), [&](QueuedClip const& c) { return c.day == day && c.slot == slot; });
    if (found == queue.end())
        return std::nullopt;
    // Moved out before the erase, which invalidates the iterator.
    QueuedClip taken = std::move(*found);
    queue.erase(found);
    return taken;
}

// The words reported as the "result" of "first_clip_carry". `Nothing` has no word because the
// carry returns before tracking in that case.
char const* carry_result_word(CarryResult result)
{
    switch (result) {
    case CarryResult::Posted:
        return "posted";
    case CarryResult::AlreadyPosted:
        return "already_posted";
    case CarryResult::Expired:
        return "expired";
    case CarryResult::NotAllowed:
        return "not_allowed";
    case CarryResult::Failed:
        return "failed";
    case CarryResult::Nothing:
        return "";
    }
    return "";
}

CarryResult carry_first_clip(Engine& engine)
{
    PendingFirst kept;
    bool include_world = false;
    {
        auto state = lock_state(engine);
        // This carry, or the one already running, takes the pending one.
        state->kept_carry_pending = false;
        // The active flag lets one carry run at a time; a second call gets `Nothing` and leaves
        // the clip to the first.
        if (state->first_clip_carry_active || !signed_in(*state) || !state->kept_clip)
            return CarryResult::Nothing;
        // Copied, so the upload can use the record after the lock is released.
        kept = *state->kept_clip;
        state->first_clip_carry_active = true;
        include_world = state->settings.include_world;
    }

    // The record comes from a file on disk: its paths are trusted only inside "first_run".
    UploadResult result = unexpected(Error::message("とってある 1 本のファイルが置き場所の外にあります"));
    // With a path outside the folder nothing is uploaded, and the error set above is sorted like
    // that of a failed upload.
    if (clip_files_inside(engine.first_run_dir, kept.files)) {
        result = upload_clip(engine, UploadOrder {
                                         .recorded_at = std::nullopt,
                                         .slot = std::nullopt,
                                         .day = std::nullopt,
                                         .world_id = include_world ? kept.world_id : std::nullopt,
                                         .world_name = include_world ? kept.world_name : std::nullopt,
                                         .first = false,
                                         .carry = true,
                                         .files = kept.files,
                                     });
    }
    auto const carried = carry_result_of(result);

    // Cleared before the outcome is looked at, so every path below leaves the way free for another
    // carry or a discard.
    lock_state(engine)->first_clip_carry_active = false;
    track_analytics_event(engine, "first_clip_carry", { { "result", carry_result_word(carried) } });

    // The record and files stay for another try. The pending flag was cleared at the start, so
    // this function does not schedule that try itself. `Failed` comes only from an error, so
    // `result.error()` is valid here.
    if (carried == CarryResult::Failed) {
        diag_log("[up] ログインの前の 1 本の投稿に失敗（あとでやり直します）: " + result.error().full_text());
        return carried;
    }

    // The lock lasts for this statement only, so the folder is removed without holding it.
    note_kept_clip_carried(*lock_state(engine));
    remove_dir_quietly(engine.first_run_dir);

    // Handled before the general warning, so the player sees the login error instead of a reason
    // about the clip.
    if (!result && result.error().holds<UnauthorizedInfo>()) {
        diag_log("[up] ログインの前の 1 本: ログインが切れていたので消しました");
        show_error(engine, result.error(), ClearsOnPoll::No);
        return carried;
    }
    auto const lang = current_lang();
    if (carried == CarryResult::Posted) {
        show_message(engine, message_text(lang, msg::first_clip_now_in_log));
        return carried;
    }
    // `AlreadyPosted` and `Expired` arrive as successful replies and carry no error to log.
    if (!result)
        diag_log("[up] ログインの前の 1 本は受け付けられませんでした: " + result.error().full_text());
    // Held in a local string because the message arguments take only a view of it.
    auto const reason = std::string(message_text(lang, reason_message(carried)));
    show_warning(engine, format_message(lang, msg::kept_clip_not_kept, { std::string_view(reason) }));
    return carried;
}

}
