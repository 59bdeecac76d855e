// SPDX-License-Identifier: MIT
#include "app/vr/engine_link/panel_actions.h"

#include "app/engine/engine_settings.h"
#include "app/engine/engine_state.h"
#include "app/engine/staged_clip.h"
#include "app/engine/status.h"
#include "app/vr/engine_link/vr_status.h"
#include "core/diag.h"

#include <fmt/format.h>

namespace velmarin::vr {

namespace {

// "left" when the hand is "right", "right" for every other word (the empty one included).
std::string other_wrist_hand(std::string_view hand) { return hand == "right" ? "left" : "right"; }

// Ends whichever is under way, an armed prompt or a wait for the camera. Both are dealt with under
// one lock, so no other holder of the lock sees the one withdrawn and the other still waiting.
void stop_camera_wait(Engine& engine)
{
    // Carries the answer out of the locked block, so that logging and the status follow after the
    // lock is released.
    bool waited = false;
    {
        auto state = lock_state(engine);
        (void)state->capture.withdraw_prompt(); // nothing to withdraw unless armed
        waited = state->capture_flow.cancel_camera_wait();
    }
    if (waited)
        diag_log("[vr] すぐ撮る: ［やめる］で、カメラが開くのを待つのをやめました");
    // Sent even when no wait was cancelled, since a prompt may have been withdrawn.
    emit_status(engine);
}

// Switches one setting under the lock, then logs, saves and reports with the lock released.
void toggle_setting(Engine& engine, PanelActionCode code)
{
    std::string line;
    {
        auto state = lock_state(engine);
        auto& s = state->settings;
        switch (code) {
        case PanelActionCode::ToggleSound:
            s.sound = !s.sound;
            break;
        case PanelActionCode::ToggleAutoPost:
            s.auto_post = !s.auto_post;
            break;
        case PanelActionCode::ToggleHaptics:
            s.vr_haptics = !s.vr_haptics;
            break;
        case PanelActionCode::ToggleWristHand:
            // Two presses come back to "right": it turns to "left" and then to "right" again. An
            // empty or unknown word becomes "right" first.
            s.vr_wrist_hand = other_wrist_hand(s.vr_wrist_hand);
            break;
        case PanelActionCode::ToggleHandNotify:
            s.vr_hand_notify = !s.vr_hand_notify;
            break;
        default:
            // Leaves before the log line is built, so a code that is no toggle causes no save and
            // no status.
            return;
        }
        // Built while the lock is held because it reads the settings; only the finished text is
        // used afterwards.
        line = fmt::format("[vr] 設定を切り替えました: sound={} auto_post={} haptics={} popup_front={} wrist_hand={} hand_notify={}", s.sound,
            s.auto_post, s.vr_haptics, s.vr_popup_front, s.vr_wrist_hand, s.vr_hand_notify);
    }
    diag_log(line);
    // A failed save is logged by the save itself; the switched value stays in memory.
    persist_settings(engine);
    emit_status(engine);
}

}

void run_panel_action(Engine& engine, std::uint8_t code)
{
    // A byte that matches no listed action falls to the default and does nothing, so callers need
    // not check it first.
    switch (static_cast<PanelActionCode>(code)) {
    case PanelActionCode::CaptureNow:
        diag_log("[vr] 板の［撮る］を押しました");
        // This task, like the post and retake ones, receives an engine handle and not the plain
        // reference.
        vr_panel_capture_task(engine_handle(engine));
        return;
    case PanelActionCode::CancelPrompt:
        stop_camera_wait(engine);
        return;
    case PanelActionCode::PostStaged:
        vr_panel_post_task(engine_handle(engine));
        return;
    case PanelActionCode::Retake:
        diag_log("[vr] 板の［撮り直す］を押しました");
        vr_panel_retake_task(engine_handle(engine));
        return;
    case PanelActionCode::DiscardStaged:
        discard_staged_clip(engine);
        return;
    case PanelActionCode::ResetPopupPlace:
        diag_log("[vr] 小窓の位置を元に戻しました");
        // No value stands for the original place.
        set_vr_popup_place(engine, std::nullopt);
        return;
    // Listed one by one to match the cases of toggle_setting; a new toggle must be added in both
    // switches or pressing it does nothing.
    case PanelActionCode::ToggleSound:
    case PanelActionCode::ToggleAutoPost:
    case PanelActionCode::ToggleHaptics:
    case PanelActionCode::ToggleWristHand:
    case PanelActionCode::ToggleHandNotify:
        toggle_setting(engine, static_cast<PanelActionCode>(code));
        return;
    default:
        // ToggleNotifyFront changes nothing here; neither do Later and the codes from 48 on.
        return;
    }
}

}
