// SPDX-License-Identifier: MIT
#include "app/engine/account_prefs.h"

#include "app/engine/engine_api.h"
#include "app/engine/kept_clips.h"
#include "app/engine/moment_loop.h"
#include "app/engine/status.h"
#include "core/api/account.h"
#include "core/diag.h"

#include <optional>
#include <string>

namespace velmarin {

// Sends the VRChat name and account preferences to the service and follows up locally according to
// the outcome. The name step can run as a separate task; a failed preference request is logged and
// ends its function there.
void vrc_name_step(Engine& engine)
{
    if (send_vrc_name(engine))
        post_kept_clips(engine);
}

void spawn_vrc_name_step(Engine& engine)
{
    spawn_task(engine, "vrc-name", [handle = engine_handle(engine)] { vrc_name_step(*handle); });
}

void send_locale_pref(Engine& engine, Lang language)
{
    auto sent = put_me_prefs(api_client(engine), language);
    if (!sent) {
        diag_log("[vr] アカウントの言語を変えられませんでした（ツールの言語は替えました）: " + sent.error().full_text());
        return;
    }
    diag_log("[vr] 言語を変えました: " + std::string(lang_tag(language)));
}

void send_capture_interval(Engine& engine, std::uint32_t minutes)
{
    // The client refuses an interval other than 0, 15, 30 or 60 before sending anything.
    auto sent = put_capture_interval(api_client(engine), minutes);
    // A refused interval leaves the engine's noted choice untouched, since everything below runs
    // only after the service accepted it.
    if (!sent) {
        diag_log("[vr] 撮影の間隔を変えられませんでした: " + sent.error().full_text());
        return;
    }
    diag_log("[vr] 撮影の間隔を変えました: " + std::to_string(minutes) + " 分");
    // The state lock is a temporary released at the end of this statement, so emit_status and
    // moment_poll run without it.
    note_interval_choice(*lock_state(engine), minutes);
    emit_status(engine);
    moment_poll(engine);
}

void post_kept_clips_task(Engine& engine)
{
    post_kept_clips(engine);
}

}
