// SPDX-License-Identifier: MIT
#include "app/commands/capture_commands.h"

#include "app/capture_flow/capture_wait.h"
#include "app/capture_flow/retake.h"
#include "app/commands/status_commands.h"
#include "app/engine/engine.h"
#include "app/engine/engine_api.h"
#include "app/engine/hints.h"
#include "app/engine/notifications.h"
#include "app/engine/staged_clip.h"
#include "app/engine/status.h"
#include "app/engine/upload_results.h"
#include "app/engine/user_messages.h"
#include "core/api/clips.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin::commands {

namespace {

/// The slot of an unsent clip in the stored moment: the NOW slot, the current hourly slot
/// or the active slot of the clip's day; nothing on another day, for a slot the moment no
/// longer offers, or while no moment is known.
std::optional<CaptureSlot> unsent_clip_slot(std::optional<Moment> const& moment, ApiClip const& clip)
{
    // The empty day is refused on its own, since an empty day in the moment would otherwise match
    // it.
    if (!moment || clip.day.empty() || clip.day != moment->day)
        return std::nullopt;
    CaptureSlot slot;
    slot.day = moment->day;
    slot.slot = clip.slot;
    // The NOW slot is matched by its fixed name before the others, so it takes its times from
    // `now` even if the active slot has the same name.
    if (clip.slot == "now") {
        slot.kind = SlotKind::Now;
        slot.deadline = moment->now.deadline;
        slot.window_end = moment->now.window_ends_at;
    } else if (moment->current && moment->current->slot == clip.slot) {
        // The current slot is hourly by definition here, while the active slot below brings its
        // own kind.
        slot.kind = SlotKind::Hourly;
        slot.deadline = moment->current->deadline;
        slot.window_end = moment->current->window_ends_at;
    } else if (moment->active && moment->active->slot == clip.slot) {
        // Reached when the current slot has another name. With current "13", active "12" and a
        // clip in "12", the clip gets the active slot's deadline and window.
        slot.kind = moment->active->kind;
        slot.deadline = moment->active->deadline;
        slot.window_end = moment->active->window_ends_at;
    } else {
        return std::nullopt;
    }
    return slot;
}

}

// Arms today's NOW slot at the player's request. The checks and the arming share one lock, so no
// recording can begin between them.
Result<std::string> arm_late_now(CommandArgs const& args)
{
    auto& engine = *args.engine();
    {
        auto state = lock_state(engine);
        // Must come first, because the checks below read the moment.
        if (!state->moment)
            return fail(catalog_error(msg::today_not_loaded));
        auto const& moment = *state->moment;
        // Not started and already posted are told apart before the busy check, so the player
        // learns the reason that waiting for the capture would not cure.
        if (moment.now.state == SlotState::Waiting)
            return fail(catalog_error(msg::now_not_started));
        if (moment.now.posted)
            return fail(catalog_error(msg::now_already_posted));
        // A recording or a clip waiting for the player's OK is never thrown away for it.
        if (state->capture.holds<CaptureRecording>() || state->capture.holds<CaptureReady>())
            return fail(catalog_error(msg::capture_busy));
        // Tied to the moment's day, the same day the target gets below. It comes after the
        // refusals, so a refused request leaves no permission behind.
        state->world_nudge.allow_late_now(moment.day);
        CaptureSlot target;
        target.deadline = moment.now.deadline;
        target.window_end = moment.now.window_ends_at;
        target.day = moment.day;
        target.slot = "now";
        target.kind = SlotKind::Now;
        state->capture.arm(std::move(target));
    }
    // Sent after the lock's scope has ended, with the armed slot already in the state.
    emit_status(engine);
    return json_null();
}

Result<std::string> cancel_capture(CommandArgs const& args)
{
    discard_staged_clip(*args.engine());
    return json_null();
}

// Starts the wait with the app as its trigger; a refusal is reduced to its text for the page.
Result<std::string> capture_now(CommandArgs const& args)
{
    auto started = start_capture_wait(*args.engine(), CaptureTrigger::App);
    if (!started)
        return fail(started.error().text());
    return json_null();
}

// Retakes the clip shown on the page's sheet, which may differ from the one the engine would
// retake. In that case the pressed clip is first looked up on the service, matched to a slot of
// the stored moment and made the target.
Result<std::string> retake_clip(CommandArgs const& args)
{
    auto& engine = *args.engine();
    std::string const& clip_id = args.text("clipId");
    // Any window other than "vrpanel" counts as the app, which decides where the retake's texts
    // appear.
    bool const in_app = args.window_label() != "vrpanel";
    Lang const lang = current_lang();
    std::optional<std::string> target_id;
    {
        auto state = lock_state(engine);
        // The id is copied out under the lock, because it is compared and logged after the lock is
        // gone.
        if (state->slot)
            target_id = state->slot->clip_id;
    }
    diag_log(fmt::format("[retake] Web のシートの［撮り直す］: シートの 1 本 {}・ツールの撮り直せる 1 本 {}（{}）", ellipsize(clip_id),
        target_id ? ellipsize(*target_id) : std::string("なし"), in_app ? "App" : "Vr"));
    // An empty optional is unequal to any text, so having no target also leads to the lookup. When
    // the ids match, the request is skipped.
    if (target_id != clip_id) {
        // Asked without the lock. A failed read is reported as a network failure and not as a sent
        // clip, since nothing is known about the clip then.
        auto unsent = fetch_unsent(api_client(engine));
        if (!unsent) {
            diag_log(fmt::format("[retake] 未送信の一覧を読めません: {}", unsent.error().full_text()));
            return fail(std::string(message_text(lang, msg::retake_network_failed)));
        }
        auto const pressed = std::ranges::find_if(unsent->clips, [&](ApiClip const& clip) { return clip.id == clip_id; });
        if (pressed == unsent->clips.end()) {
            diag_log("[retake] シートの 1 本は未送信の一覧にありません（もう送った・消した）");
            return fail(std::string(message_text(lang, msg::already_sent_no_retake)));
        }
        std::optional<CaptureSlot> target;
        {
            auto state = lock_state(engine);
            // The moment is read after the request, so the slot is matched against the timetable
            // as it stands now.
            target = unsent_clip_slot(state->moment, *pressed);
        }
        if (!target) {
            diag_log(fmt::format("[retake] シートの 1 本（{}/{}）の枠は、いまの時間割にありません（締め切りを過ぎた・別の日）", pressed->day, pressed->slot));
            return fail(std::string(message_text(lang, msg::deadline_passed)));
        }
        diag_log(fmt::format("[retake] シートの 1 本（{}/{}）を、撮り直せる 1 本にします", target->day, target->slot));
        // `run_retake` takes no clip id, so the choice has to be stored before the call. It comes
        // after the refusals above, which leave the earlier target as it was.
        choose_retake_target(*lock_state(engine), std::move(*target), clip_id);
    }
    // The slot and the unsent list are examined again in there for an uploaded clip, so a change
    // since the lookup above can still refuse the retake.
    auto retaken = run_retake(engine, in_app);
    if (!retaken)
        return fail(retaken.error().text());
    return json_null();
}

Result<std::string> retake_capture(CommandArgs const& args)
{
    // Runs as a task because `run_retake` blocks for the service. The page has its answer by then,
    // so a failure reaches the player as a warning. The task captures the engine and not `args`,
    // which belongs to the finished command.
    spawn_task(*args.engine(), "retake-capture", [engine = args.engine()] {
        if (auto retaken = run_retake(*engine, true); !retaken)
            show_warning(*engine, retaken.error().text());
    });
    return json_null();
}

Result<std::string> post_staged(CommandArgs const& args)
{
    // What the post leads to reaches the player through the status and its notices.
    post_staged_clip(*args.engine());
    return json_null();
}

}
