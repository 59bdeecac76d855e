// SPDX-License-Identifier: MIT
// The finished-clip steps of the capture run.
#include "app/capture_flow/finished_clip.h"

#include "app/capture_flow/capture_steps.h"
#include "app/capture_flow/first_clip_keep.h"
#include "app/engine/clip_files.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/guest_queue.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "app/engine/upload_results.h"
#include "app/engine/user_messages.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/photo.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Takes a staged clip to its next stop after a recording. handle_ready_clip first checks that the
// capture still holds the clip, then goes one of three ways: a local target goes to
// keep_before_login, auto_post posts it at once, and otherwise the player is told to look at the
// PC. The state lock is held only while state is read or changed; file moves, the preview and
// notifications happen outside it.
constexpr std::uint64_t recorded_before_ms = 4'000;

// Reads the world under one lock, moves the files without it, and stores the result under a second
// one. The caller's clip must stay valid throughout, since its files are needed again if keeping
// fails.
void keep_before_login(Engine& engine, CaptureReady const& clip)
{
    PendingFirst source;
    bool include_world = true;
    source.files = clip.files;
    {
        auto state = lock_state(engine);
        include_world = state->settings.include_world;
        source.world_id = state->session.vrc.world_id;
        source.world_name = state->session.vrc.world_name;
    }
    std::uint64_t const now = server_now_ms(engine);
    // Takes the recording as 4000 ms before now: 10'000 gives 6'000, while 3'000 gives 0 instead
    // of wrapping round.
    source.recorded_at = now > recorded_before_ms ? now - recorded_before_ms : 0;

    auto kept = keep_first_clip(engine.first_run_dir, source, include_world);
    Lang const lang = current_lang();
    bool has_token = false;
    {
        // Dropping the staged clip and storing the kept one share one lock, so no other thread
        // sees the clip in both places or in neither.
        auto state = lock_state(engine);
        (void)drop_staged_clip(*state);
        if (kept) {
            state->kept_clip = *kept;
            state->onboarding.settle_event();
            // Asked only now because a login may have finished while the files were moving; the
            // clip is then carried over at once.
            has_token = signed_in(*state);
        } else if (state->kept_clip && !std::filesystem::exists(state->kept_clip->files.video)) {
            // An earlier kept clip whose folder went with the failure is no longer kept.
            state->kept_clip.reset();
        }
    }
    if (!kept) {
        // The capture has already let go of the clip, so its files are removed here.
        remove_clip_files(engine, clip);
        diag_log(fmt::format("[first] 撮った 1 本を取っておけません: {}", kept.error().full_text()));
        show_error(engine, Error::message(std::string(message_text(lang, msg::keep_failed))), ClearsOnPoll::No);
        return;
    }
    track_analytics_event(engine, "first_capture_done", { { "has_selfie", kept->files.selfie_video.has_value() }, { "before_login", true } });
    notify(engine, message_text(lang, msg::clip_captured_title), message_text(lang, msg::log_in_to_keep_clip));
    emit_status(engine);
    if (has_token)
        spawn_task(engine, "first-clip-carry", [handle = engine_handle(engine)] { (void)carry_first_clip(*handle); });
}

}

void report_record_failed(Engine& engine)
{
    Lang const lang = current_lang();
    notify(engine, message_text(lang, msg::recording_failed_title), capture_error_message(lang, ""));
    emit_status(engine);
}

void report_pending_clip(Engine& engine)
{
    Lang const lang = current_lang();
    notify(engine, product_name(lang), message_text(lang, msg::clip_waiting_for_ok));
    show_warning_text(engine, message_text(lang, msg::clip_waiting_for_ok));
}

void handle_ready_clip(Engine& engine, StagedClip const& staged)
{
    if (staged_clip(*lock_state(engine)) != staged)
        return;
    auto const& clip = staged.clip;
    if (clip.target.local) {
        keep_before_login(engine, clip);
        return;
    }
    // A preview that cannot be made is no error: thumb stays empty and the clip goes on without
    // one.
    auto thumb = make_clip_preview(clip.files.poster);
    bool auto_post = false;
    {
        auto state = lock_state(engine);
        state->capture_flow.show_preview(thumb ? std::optional(PreviewInfo { std::move(*thumb) }) : std::nullopt);
        auto_post = state->settings.auto_post;
    }
    emit_status(engine);
    if (auto_post) {
        post_staged_clip(engine);
        return;
    }
    Lang const lang = current_lang();
    notify(engine, message_text(lang, msg::clip_captured_title), format_message(lang, msg::check_on_pc, { product_name(lang) }));
    // Reached only when the clip waits for the player; with auto_post on, the function has
    // returned before this.
    if (staged.notes.selfie_missing)
        show_warning_text(engine, message_text(lang, msg::selfie_missing));
}

}
