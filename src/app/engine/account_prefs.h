// SPDX-License-Identifier: MIT
// Keeping the account's preferences and the VRChat name in step with the service.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/vrc_name.h"
#include "core/messages.h"

#include <cstdint>

namespace velmarin {

/// `send_vrc_name`, then the account refresh when it sent the name.
void vrc_name_step(Engine& engine);
/// Starts `vrc_name_step` as a job of its own ("vrc-name"), so that its requests hold up
/// nothing of the caller (the VRChat watch).
void spawn_vrc_name_step(Engine& engine);

/// Stores the chosen UI language on the service.
void send_locale_pref(Engine& engine, Lang language);

/// Stores the capture interval (minutes) on the service, then refreshes the moment.
void send_capture_interval(Engine& engine, std::uint32_t minutes);

/// Runs the account refresh once.
void post_kept_clips_task(Engine& engine);

}
