// SPDX-License-Identifier: MIT
#include "app/engine/upload_results.h"

#include "app/engine/clip_files.h"
#include "app/engine/clip_upload.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/guest_queue.h"
#include "app/engine/kept_clips.h"
#include "app/engine/moment_loop.h"
#include "app/engine/notifications.h"
#include "app/engine/share_target.h"
#include "app/engine/staged_clip.h"
#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "platform/fs.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace velmarin {

namespace {

// What a post copies when it starts.
struct PostStart {
    // A copy, because the upload runs without the state lock and the capture state can change
    // meanwhile.
    CaptureReady clip;
    ClipNotes notes;
    /// The device token the post was made with: another one (or none) when the outcome is
    /// handled means the device signed out meanwhile.
    std::optional<std::string> token;
    // Taken together with the world's id and name at the start, so a changed setting or world
    // during the upload does not alter what is sent or queued.
    bool include_world { false };
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
};

// The part of message 319 before "{0}" in every language.
bool names_too_large(std::string_view text)
{
    // Every language is tried, since the error text may have been made before the UI language
    // changed.
    for (auto lang : kAllLangs) {
        auto const message = message_text(lang, msg::clip_too_large_mb);
        auto const prefix = message.substr(0, message.find("{0}"));
        // An empty prefix is found in any text and would turn each failure into "too_large". A
        // message without "{0}" is compared whole, because `substr` with npos takes everything.
        if (!prefix.empty() && text.find(prefix) != std::string_view::npos)
            return true;
    }
    return false;
}

std::string reason_of_code(std::string_view code)
{
    // Exact codes come before the prefixes below: "invalid_video" is reported as itself, while
    // another code starting with "invalid_" becomes "invalid_media".
    if (code == "slot_closed" || code == "not_started" || code == "already_posted" || code == "unsupported_codec" || code == "invalid_video")
        return std::string(code);
    if (code == "media_too_large" || code == "payload_too_large")
        return "too_large";
    static constexpr std::array<std::string_view, 4> media_prefixes { "invalid_", "video_required", "unsupported_media", "missing_media" };
    for (auto prefix : media_prefixes) {
        if (code.starts_with(prefix))
            return "invalid_media";
    }
    return "other";
}

void track_outcome(Engine& engine, std::string_view kind, PostStart const& start, UploadResult const& result)
{
    auto fail_event = [&](std::string reason) {
        track_analytics_event(engine, "upload_fail", { { "kind", kind }, { "reason", std::move(reason) } });
    };
    if (!result) {
        fail_event(upload_fail_reason(result.error()));
        return;
    }
    switch (result->outcome) {
    case PostOutcome::Posted: {
        auto const& target = start.clip.target;
        // The end itself already counts as late: with a window end of 1000, a server time of 1000
        // is late and 999 is not. A target without an end is never late.
        bool const late = target.window_end && server_now_ms(engine) >= *target.window_end;
        track_analytics_event(engine, "upload_success", { { "kind", kind }, { "has_selfie", result->has_selfie }, { "late", late } });
        if (target.first)
            track_analytics_event(engine, "first_capture_done", { { "has_selfie", result->has_selfie }, { "before_login", false } });
        return;
    }
    case PostOutcome::Closed:
    case PostOutcome::CarryRejectedNotAllowed:
    case PostOutcome::CarryRejectedExpired:
        fail_event("slot_closed");
        return;
    case PostOutcome::AlreadyPosted:
        fail_event("already_posted");
        return;
    case PostOutcome::NotStarted:
        fail_event("not_started");
        return;
    // No failure event here: reaching the trial limit is reported by `keep_for_guest`, and only
    // when its notice is due.
    case PostOutcome::TrialLimit:
        return;
    }
}

// Puts the clip into the guest queue instead of posting it. The files move first, then the queue
// record and the staged clip change under one lock, then a replaced clip's files go and the list
// is saved. A failed move thus never leaves a queue entry pointing at files that are not there.
void keep_for_guest(Engine& engine, PostStart const& start)
{
    auto const& clip = start.clip;
    auto const& target = clip.target;
    auto const lang = current_lang();
    auto const today = today_key(engine);
    // The queue takes only clips of today. One staged before the day changed is cleared with a
    // warning.
    if (target.day != today) {
        clear_capture_after_post(engine, clip);
        show_warning_text(engine, message_text(lang, msg::trial_used_previous_day_lost));
        return;
    }

    // The day and slot come from the service and become part of file names.
    Result<std::vector<std::filesystem::path>> moved = unexpected(Error::message("日付か枠の名前が使えません: " + target.day + " / " + target.slot));
    // `moved` starts out as the name error, so it becomes a success only when both names are valid
    // and the move works.
    if (is_valid_day_key(target.day) && is_valid_slot_name(target.slot)) {
        moved = move_files_into_dir(engine.trial_queue_dir,
            clip_file_paths(clip.files), target.day + "-" + target.slot);
    }
    if (!moved) {
        diag_log("[trial] 撮った分を取っておけません: " + moved.error().full_text());
        show_error(engine, catalog_error(msg::keep_failed), ClearsOnPoll::No);
        // Returning before the lock leaves the queue and the staged clip's record as they were.
        return;
    }

    auto const& paths = *moved;
    // The paths keep the order of `clip_file_paths`: video, poster, then whichever selfie files
    // exist. With both selfie files they take indexes 2 and 3; with only the poster it takes 2.
    // Braced initialisers run in written order, so the video's index is taken first.
    std::size_t next = 2;
    QueuedClip queued {
        .day = target.day,
        .slot = target.slot,
        .kind = target.kind,
        .recorded_at = server_now_ms(engine),
        .files = {
            .video = paths.at(0),
            .poster = paths.at(1),
            .selfie_video = clip.files.selfie_video ? std::optional(paths.at(next++)) : std::nullopt,
            .selfie_poster = clip.files.selfie_poster ? std::optional(paths.at(next++)) : std::nullopt,
        },
        .world_id = start.include_world ? start.world_id : std::nullopt,
        .world_name = start.include_world ? start.world_name : std::nullopt,
    };
    // Taken before `queued` is moved into the state; the comparison with the replaced clip needs
    // these paths.
    auto const new_files = clip_file_paths(queued.files);

    std::optional<QueuedClip> replaced;
    bool notice_due = false;
    {
        auto state = lock_state(engine);
        // Queueing and dropping the staged clip share one lock, so no snapshot shows the clip in
        // both places or in neither.
        replaced = queue_trial_clip(state->guest_queue, std::move(queued));
        (void)drop_staged_clip(*state);
        notice_due = state->onboarding.trial_notice_due(today);
    }
    if (replaced) {
        // A replaced clip that shares a file name with the new one keeps that file.
        auto old_files = clip_file_paths(replaced->files);
        bool const shares = std::any_of(old_files.begin(), old_files.end(), [&](auto const& p) {
            return std::find(new_files.begin(), new_files.end(), p) != new_files.end();
        });
        if (shares) {
            for (auto const& p : old_files) {
                // Only leftovers of the old clip go, and only inside the queue folder, so a
                // record's path cannot delete a file elsewhere.
                if (std::find(new_files.begin(), new_files.end(), p) == new_files.end() && is_inside_dir(engine.trial_queue_dir, p))
                    (void)platform::remove_file_quiet(p);
            }
        } else {
            remove_kept_clip_files(engine, { *replaced });
        }
    }
    save_clip_list(engine);

    if (notice_due) {
        track_analytics_event(engine, "trial_limit_reached", {});
        notify(engine, message_text(lang, msg::trial_clips_used_title), message_text(lang, msg::trial_clips_used_body));
    }
    show_message(engine, message_text(lang, msg::saved_on_this_pc_only));
    emit_status(engine);
}

// Moves the posted video (and selfie) into the folder "last"; gives whether the selfie
// went with it.
Result<bool> keep_last_clip(Engine& engine, CaptureReady const& clip, bool want_selfie)
{
    auto const& files = clip.files;
    if (!is_inside_dir(engine.clips_dir, files.video))
        return fail("作業フォルダの外のファイルは取っておけません");
    auto const last = engine.clips_dir / "last";
    // A missing folder is the usual case; any other failure shows in the moves below too.
    if (auto cleared = clear_last_dir(engine.clips_dir); !cleared) {
        auto const* system = cleared.error().find<SystemInfo>();
        if (!system || system->errno_value != ENOENT)
            diag_log("[clip] 前の 1 本を消せませんでした: " + cleared.error().full_text());
    }
    // The folder may be absent after the clearing, and the moves need it.
    TRY(platform::create_folders(last));
    TRY(platform::move_file(files.video, last / "last.mp4"));
    // A selfie that is unwanted, absent or outside the folder gives false, not an error: the video
    // is already in "last" and counts as kept. A failed selfie move below is treated the same way.
    if (!want_selfie || !files.selfie_video || !is_inside_dir(engine.clips_dir, *files.selfie_video))
        return false;
    return platform::move_file(*files.selfie_video, last / "last-selfie.mp4").has_value();
}

void after_posted(Engine& engine, PostStart const& start, UploadAnswer const& answer)
{
    bool const has_selfie = answer.has_selfie;
    auto const& clip = start.clip;
    auto const& target = clip.target;
    auto const lang = current_lang();
    // `first` is tested before the kind, so a first-slot clip of kind Now still gets the
    // first-slot text.
    MessageId const result_id = target.first ? msg::clip_captured_see_log : target.kind == SlotKind::Now ? msg::now_clip_choose_target :
                                                                                                           msg::clip_captured_choose_target;
    std::string const result_text(message_text(lang, result_id));

    // Done before `clear_capture_after_post`, so that the clearing finds the video already moved.
    auto kept = keep_last_clip(engine, clip, has_selfie);
    if (!kept)
        diag_log("[clip] 直前の 1 本を取っておけませんでした: " + kept.error().full_text());
    // A first-slot clip is recorded as not in VR, whatever the VR status says.
    bool const in_vr = target.first ? false : spatial_vr_active(*engine.vr);

    bool guide_ended = false;
    bool signed_out = false;
    {
        auto const mono = monotonic_now_ms(engine);
        auto state = lock_state(engine);
        auto& s = *state;
        // Counted even after a sign-out, unlike everything in the branch below.
        s.post_count += 1;
        // A sign-out while the post ran forgot the account's last clip, retake and guide;
        // this post brings none of them back.
        signed_out = s.settings.token != start.token;
        if (!signed_out) {
            if (kept) {
                s.last_clip_seq += 1;
                s.capture_flow.note_last_clip_kept(s.last_clip_seq, *kept, start.notes.osc_missed, target.first, in_vr);
            } else {
                // `keep_last_clip` may have emptied "last" before it failed, so the older record
                // could point at a file that is gone.
                s.capture_flow.forget_last_clip();
            }
            auto const& clip_id = answer.clip_id;
            // Runs only while the guide is unfinished and has no finish time. A normal slot with a
            // clip id is watched until its sending is seen, and the guide goes on; a first-slot
            // clip, or an answer without an id, ends the guide at once.
            if (s.onboarding.guide_done == GuideDone::NotDone && !s.onboarding.guide_done_at) {
                if (clip_id && !target.first) {
                    s.onboarding.watch_send(*clip_id, mono);
                } else {
                    s.onboarding.first_clip_sent(mono);
                    guide_ended = true;
                }
            }
            note_posted_clip(s, target, clip_id);
        }
    }
    if (signed_out && kept) {
        // What this post moved into "last" after the sign-out emptied it goes as well.
        if (auto cleared = clear_last_dir(engine.clips_dir); !cleared)
            diag_log("[clip] 前の 1 本を消せませんでした: " + cleared.error().full_text());
    }
    if (guide_ended) {
        diag_log("[guide] 最初の 1 本（初回の枠）を上げたので、鳥のナビを終えます（できた！）");
        track_analytics_event(engine, "guide_done", { { "via", "first_slot" } });
    }

    clear_capture_after_post(engine, clip);
    // The test for `first` short-circuits, so `choose_send_surface` is not called for a first-slot
    // clip.
    show_cue(engine, !target.first && choose_send_surface(engine) ? PostedCue::ShareChoiceInVr : PostedCue::NoChoiceInVr);

    bool guest = false;
    {
        auto state = lock_state(engine);
        guest = state->account_state.account && state->account_state.account->is_guest;
    }
    if (guest)
        spawn_task(engine, "post-kept-clips", [handle = engine_handle(engine)] { post_kept_clips(*handle); });

    notify(engine, message_text(lang, msg::clip_captured_sparkle), result_text);
    if (start.notes.selfie_missing)
        show_warning(engine, format_message(lang, msg::with_selfie_missing, { std::string_view(result_text) }));
    else
        show_message(engine, result_text);
}

// Turns the result into what the player sees. Closed, carry-rejected, already posted and posted
// outcomes clear the staged capture; an error or NotStarted leaves it staged, so the same clip can
// be posted again.
void handle_outcome(Engine& engine, PostStart const& start, UploadResult const& result)
{
    auto const lang = current_lang();
    if (!result) {
        note_upload_failure(engine, VrResultNotice::PostFailed {});
        show_cue(engine, ProblemCue::PostFailedNetwork);
        show_error(engine, result.error(), ClearsOnPoll::No);
        return;
    }
    switch (result->outcome) {
    case PostOutcome::Closed:
    case PostOutcome::CarryRejectedNotAllowed:
    case PostOutcome::CarryRejectedExpired:
        clear_capture_after_post(engine, start.clip);
        note_upload_failure(engine, VrResultNotice::DeadlinePassed {});
        show_error(engine, catalog_error(msg::deadline_passed), ClearsOnPoll::No);
        return;
    case PostOutcome::AlreadyPosted:
        clear_capture_after_post(engine, start.clip);
        show_message(engine, message_text(lang, msg::slot_already_posted));
        return;
    case PostOutcome::NotStarted:
        show_error(engine, catalog_error(msg::slot_not_announced), ClearsOnPoll::No);
        return;
    case PostOutcome::TrialLimit:
        // Reached both when the service answers with the limit and when `post_staged_clip` skipped
        // the upload.
        keep_for_guest(engine, start);
        return;
    case PostOutcome::Posted:
        after_posted(engine, start, *result);
        return;
    }
}

}

std::string upload_fail_reason(Error const& error)
{
    // The size text is checked first and wins over any HTTP code in the chain.
    if (names_too_large(error.full_text()))
        return "too_large";
    // The first cause that carries a code decides. An HTTP error without a code is passed over,
    // and with no transport error in the chain either, the result is "other".
    for (auto const& cause : error.chain()) {
        if (auto const* http = std::get_if<HttpInfo>(&cause.detail); http && http->code)
            return reason_of_code(*http->code);
    }
    if (error.holds<TransportInfo>())
        return "network";
    return "other";
}

void note_upload_failure(Engine& engine, VrResultNotice::PostFailed kind)
{
    // The lock is a temporary that lives until the end of this statement, so it is held for the
    // whole call.
    note_vr_result(*lock_state(engine), kind);
}

void note_upload_failure(Engine& engine, VrResultNotice::DeadlinePassed kind)
{
    note_vr_result(*lock_state(engine), kind);
}

// Claims the staged clip under the lock, uploads it without the lock, then handles the outcome and
// releases the claim. The caller must not hold the state lock, which is taken several times here
// and by `emit_status`.
void post_staged_clip(Engine& engine)
{
    PostStart start;
    {
        auto state = lock_state(engine);
        auto const* ready = state->capture.get_if<CaptureReady>();
        // This check and `begin_post_or_retake` below share one lock, so of two simultaneous calls
        // only one gets through. Clips with a local target are not posted.
        if (!ready || state->capture_flow.busy() || ready->target.local)
            return;
        start.clip = *ready;
        start.notes = state->capture.ready_notes();
        start.token = state->settings.token;
        state->capture_flow.begin_post_or_retake();
        start.include_world = state->settings.include_world;
        start.world_id = state->session.vrc.world_id;
        start.world_name = state->session.vrc.world_name;
    }
    emit_status(engine);

    auto const& target = start.clip.target;
    std::string const kind = target.kind == SlotKind::Now ? "now" : "hourly";

    bool trial_used_up = false;
    {
        auto state = lock_state(engine);
        // Only a guest with a known trial at 0 skips the upload. With 1 remaining, or no trial
        // record yet, the upload is tried and the service decides.
        trial_used_up = state->account_state.account && state->account_state.account->is_guest && state->account_state.guest_trial && state->account_state.guest_trial->remaining == 0;
    }
    // Preset to the limit, so a skipped upload takes the same path as a refusal by the service.
    UploadResult result = UploadAnswer { .outcome = PostOutcome::TrialLimit, .has_selfie = false, .clip_id = std::nullopt };
    if (!trial_used_up) {
        auto const& clip = start.clip;
        result = upload_clip(engine, UploadOrder {
                                         .recorded_at = std::nullopt,
                                         .slot = target.slot,
                                         .day = target.day,
                                         .world_id = start.include_world ? start.world_id : std::nullopt,
                                         .world_name = start.include_world ? start.world_name : std::nullopt,
                                         .first = target.first,
                                         .carry = false,
                                         .files = clip.files,
                                     });
    }
    // Tracked before the handling, so `late` is judged right after the upload and not after the
    // file moves that follow.
    track_outcome(engine, kind, start, result);
    handle_outcome(engine, start, result);
    // Busy until the outcome is handled: a second post of the clip while it is still
    // "ready" would upload it again.
    lock_state(engine)->capture_flow.end_post_or_retake();
    // Sent after the claim is released; the snapshots pushed during the handling still show the
    // post as busy.
    emit_status(engine);

    spawn_task(engine, "moment-poll-after-post", [handle = engine_handle(engine)] { moment_poll(*handle); });
}

}
