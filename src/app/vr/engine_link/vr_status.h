// SPDX-License-Identifier: MIT
// vr/engine_link: what the VR side reads from and gives to the engine: the engine view
// (vr_engine_view), the VR status record and the buttons' tasks (vr_status, panel_actions).
//
// The VR side's two links to the engine: the VR status record, written by the VR thread,
// and the tasks a button in the headset starts without waiting for them.
#pragma once

#include "app/engine/engine.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// Writes the VR state word ("off", "waiting", "unavailable", "connected") and its reason
/// into the VR status record and pushes a status only when the record changed. The
/// panel-toggle counter always survives; the panel state and the input-priority word
/// survive only "connected" (any other word means no panel and no priority word).
void publish_vr_state(Engine& engine, VrShared& vr, std::string_view word, std::optional<std::string> reason);

/// A capture from the controller shortcut's long press; a refusal goes to the headset's
/// capture replies.
void vr_shortcut_capture_task(std::shared_ptr<Engine> const& engine);
/// A capture from the board's button; a refusal goes to the headset's small window.
void vr_panel_capture_task(std::shared_ptr<Engine> const& engine);
/// A retake from the board's button; a refusal goes to the headset's small window.
void vr_panel_retake_task(std::shared_ptr<Engine> const& engine);
/// Posts the staged clip from the board's button; the post reports by itself.
void vr_panel_post_task(std::shared_ptr<Engine> const& engine);

}
