// SPDX-License-Identifier: MIT
#include "app/engine/staged_clip.h"

#include "app/engine/moment_loop.h"
#include "app/engine/status.h"

#include <optional>

namespace velmarin {

// Drops the held clip under the state lock, then deletes its files and pushes the status after
// releasing it, because emit_status takes that lock itself.
void discard_staged_clip(Engine& engine)
{
    std::optional<CaptureReady> staged;
    {
        auto state = lock_state(engine);
        if (auto const* target = state->capture.target(); target && target->local)
            state->onboarding.expire_event();
        staged = drop_staged_clip(*state);
    }
    if (staged)
        remove_clip_files(engine, *staged);
    sync_capture_with_moment(engine);
    emit_status(engine);
}

void clear_capture_after_post(Engine& engine, CaptureReady const& clip)
{
    (void)drop_staged_clip(*lock_state(engine));
    // The temporary lock above ends with its statement, so the deletion runs unlocked.
    remove_clip_files(engine, clip);
    emit_status(engine);
}

}
