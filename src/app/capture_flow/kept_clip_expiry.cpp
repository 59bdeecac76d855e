// SPDX-License-Identifier: MIT
// The expiry of the clip kept from before login.
#include "app/capture_flow/kept_clip_expiry.h"

#include "app/engine/clip_files.h"
#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "core/message_ids.h"

namespace velmarin {

// Decides and clears the kept clip under one lock, then removes the folder and warns the player
// with the lock released. The limit on `recorded_at` is tested before the addition, because a
// wrapped sum would be small and expire the clip at once.
bool expire_kept_clip(Engine& engine)
{
    std::uint64_t const now = server_now_ms(engine);
    {
        auto state = lock_state(engine);
        auto const& kept = state->kept_clip;
        if (state->first_clip_carry_active || !kept || kept->recorded_at > UINT64_MAX - kept_clip_lifetime_ms
            || now < kept->recorded_at + kept_clip_lifetime_ms)
            return false;
        state->kept_clip.reset();
    }
    remove_dir_quietly(engine.first_run_dir);
    show_warning_text(engine, message_text(current_lang(), msg::kept_clip_expired));
    return true;
}

}
