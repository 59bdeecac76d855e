// SPDX-License-Identifier: MIT
// Retake and discard.
#include "app/capture_flow/retake.h"

#include "app/capture_flow/capture_guidance.h"
#include "app/capture_flow/capture_steps.h"
#include "app/capture_flow/first_capture.h"
#include "app/engine/engine_api.h"
#include "app/engine/moment_loop.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "core/api/clips.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin {

namespace {

/// A slot is still open before its deadline, or, without one, on the stored moment's day.
bool slot_open(EngineState const& state, CaptureSlot const& slot, std::uint64_t server_now)
{
    // The deadline itself is already too late: with a deadline of 1,000 the slot is open at 999
    // and closed at 1,000.
    if (slot.deadline)
        return server_now < *slot.deadline;
    // Without a stored moment there is no day to compare, so the slot counts as open.
    return !state.moment || state.moment->day == slot.day;
}

/// The guest's kept first clip; gives whether it was retaken.
bool retake_kept_clip(Engine& engine)
{
    {
        auto state = lock_state(engine);
        // False hands the retake on to the next kind in `run_retake`. A ready clip goes first, so
        // the kept clip stays untouched while one is waiting.
        if (signed_in(*state) || !state->kept_clip || state->capture.holds<CaptureReady>())
            return false;
        // The record is cleared under the lock before the folder is removed, so the state no
        // longer names a clip whose files are going away.
        state->kept_clip.reset();
        state->onboarding.ask_for_event();
    }
    remove_dir_quietly(engine.first_run_dir);
    emit_status(engine);
    arm_first_capture(engine);
    return true;
}

// Retakes the clip waiting for the player's OK. Its files go before the slot is judged, so both
// outcomes below must leave the state without that clip.
Result<void> retake_staged(Engine& engine, CaptureReady const& clip, bool in_app)
{
    if (lock_state(engine)->capture_flow.busy())
        return fail(catalog_error(msg::capture_busy));
    remove_clip_files(engine, clip);
    std::uint64_t const server_now = server_now_ms(engine);
    bool open = false;
    {
        auto state = lock_state(engine);
        state->capture_flow.drop_preview();
        // Judged under the same lock that arms or clears the capture, so the moment cannot change
        // between the decision and its effect.
        open = slot_open(*state, clip.target, server_now);
        if (open)
            state->capture.rearm(clip.target, false);
        else
            (void)state->capture.clear(); // the clip's files are already gone
    }
    // Sent before the closed slot is refused, because the staged clip is gone in that case too.
    emit_status(engine);
    if (!open)
        return fail(catalog_error(msg::deadline_passed));
    diag_log(fmt::format("[retake] 確認待ちの 1 本を捨てて、同じ枠で撮り直します（{}）", clip.target.slot));
    spawn_retake_task(engine, in_app);
    return {};
}

// Refusals that need no network come first, then the service deletes the clip, and just then is
// the local record dropped. A failed request therefore leaves the record in place for another try.
Result<void> retake_uploaded(Engine& engine, bool in_app)
{
    std::uint64_t const server_now = server_now_ms(engine);
    std::optional<RetakeRecord> record;
    bool vrchat_running = false;
    {
        auto state = lock_state(engine);
        // The record is copied out so that the requests below run without the lock.
        record = retake_slot(*state, server_now);
        vrchat_running = state->session.vrchat_running;
    }
    if (!record) {
        diag_log("[retake] 撮り直せる 1 本がありません");
        return fail(catalog_error(msg::nothing_to_retake));
    }
    if (!vrchat_running)
        return fail(catalog_error(msg::start_vrchat));
    // Marks the flow as occupied during the requests. It must be paired with the end call below on
    // every path.
    lock_state(engine)->capture_flow.begin_post_or_retake();
    emit_status(engine);

    auto const client = api_client(engine);
    bool found = false;
    // `TRY` returns from this lambda, not from the function, so a failed request still reaches the
    // end call.
    auto deleted = [&]() -> Result<void> {
        auto unsent = TRY(fetch_unsent(client));
        // Looked up before deleting, so a clip that was already sent is not deleted on the
        // service.
        found = std::ranges::any_of(unsent.clips, [&](ApiClip const& clip) { return clip.id == record->clip_id; });
        if (!found)
            return {};
        return delete_clip(client, record->clip_id);
    }();
    lock_state(engine)->capture_flow.end_post_or_retake();
    // Must be tested before `found`, which is also false when the list could not be read;
    // otherwise a network failure would be reported as a clip already sent.
    if (!deleted) {
        diag_log(fmt::format("[retake] 上げた 1 本を消せませんでした: {}", deleted.error().full_text()));
        emit_status(engine);
        return fail(catalog_error(msg::retake_network_failed));
    }
    if (!found) {
        diag_log("[retake] もう送った（未送信の一覧に無い）ので、撮り直しません");
        // Brings the local state in line with the service, which no longer lists the clip as
        // unsent.
        note_clip_sent_on(*lock_state(engine));
        emit_status(engine);
        return fail(catalog_error(msg::already_sent_no_retake));
    }
    diag_log(fmt::format("[retake] 上げた 1 本（まだ送っていない）を消して、同じ枠で撮り直します（{}/{}）", record->slot.day, record->slot.slot));
    forget_uploaded(*lock_state(engine), record->slot);
    // A failure is just logged: the service has already deleted the clip, so the retake goes on.
    if (auto removed = discard_last_clip_files(engine); !removed)
        diag_log(fmt::format("[retake] 前の 1 本のファイルを消せませんでした: {}", removed.error().full_text()));
    request_hide_vr_panel(*engine.vr, true);
    emit_status(engine);
    spawn_task(engine, "retake-moment-poll", [handle = engine_handle(engine)] { moment_poll(*handle); });
    spawn_retake_task(engine, in_app);
    return {};
}

}

// The first kind that applies ends the call, even when it fails: a refused staged retake does not
// go on to the uploaded clip.
Result<void> run_retake(Engine& engine, bool in_app)
{
    if (retake_kept_clip(engine))
        return {};
    // The lock taken in this initializer is released before the body runs, which matters because
    // `retake_staged` locks the state itself.
    if (auto staged = ready_clip(*lock_state(engine)))
        return retake_staged(engine, *staged, in_app);
    return retake_uploaded(engine, in_app);
}

void retake_task(Engine& engine, bool in_app, CaptureDevices const& devices)
{
    std::string const text(message_text(current_lang(), msg::retaking));
    show_cue(engine, CueKind::RetakeStarted, 0);
    Result<void> guided;
    // In the app the text waits until the guidance succeeded, so a refusal shows just its warning.
    // In the headset the text is pushed first and a refusal follows as a second request.
    if (in_app) {
        guided = capture_now_guidance(engine, CaptureTrigger::App, devices);
        if (guided)
            show_message(engine, text);
    } else {
        push_vr_request(*engine.vr, text);
        guided = capture_now_guidance(engine, CaptureTrigger::Vr, devices);
    }
    if (guided)
        return;
    std::string const refusal = guided.error().text();
    diag_log(fmt::format("[retake] 撮りに行けませんでした: {}", refusal));
    if (in_app)
        show_warning(engine, refusal);
    else
        push_vr_request(*engine.vr, refusal);
}

}
