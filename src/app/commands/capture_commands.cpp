// SPDX-License-Identifier: MIT
#include "app/commands/capture_commands.h"

#include "app/capture_flow/capture_wait.h"
#include "app/capture_flow/retake.h"
#include "app/commands/status_commands.h"
#include "app/engine/engine.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "app/engine/upload_results.h"
#include "core/message_ids.h"

namespace velmarin::commands {

Result<std::string> arm_late_now(CommandArgs const& args)
{
    auto& engine = *args.engine();
    {
        auto state = lock_state(engine);
        if (!state->moment)
            return fail(catalog_error(msg::today_not_loaded));
        auto const& moment = *state->moment;
        if (moment.now.state == SlotState::Waiting)
            return fail(catalog_error(msg::now_not_started));
        if (moment.now.posted)
            return fail(catalog_error(msg::now_already_posted));
        // A recording or a clip waiting for the player's OK is never thrown away for it.
        if (state->capture.holds<CaptureRecording>() || state->capture.holds<CaptureReady>())
            return fail(catalog_error(msg::capture_busy));
        state->world_nudge.allow_late_now(moment.day);
        CaptureSlot target;
        target.deadline = moment.now.deadline;
        target.window_end = moment.now.window_ends_at;
        target.day = moment.day;
        target.slot = "now";
        target.kind = SlotKind::Now;
        state->capture.arm(std::move(target));
    }
    emit_status(engine);
    return json_null();
}

Result<std::string> cancel_capture(CommandArgs const& args)
{
    discard_staged_clip(*args.engine());
    return json_null();
}

Result<std::string> capture_now(CommandArgs const& args)
{
    auto started = start_capture_wait(*args.engine(), CaptureTrigger::App);
    if (!started)
        return fail(started.error().text());
    return json_null();
}

Result<std::string> retake_clip(CommandArgs const& args)
{
    auto retaken = run_retake(*args.engine(), args.window_label() != "vrpanel");
    if (!retaken)
        return fail(retaken.error().text());
    return json_null();
}

Result<std::string> retake_capture(CommandArgs const& args)
{
    spawn_retake_task(*args.engine(), true);
    return json_null();
}

Result<std::string> post_staged(CommandArgs const& args)
{
    // What the post leads to reaches the player through the status and its notices.
    post_staged_clip(*args.engine());
    return json_null();
}

}
