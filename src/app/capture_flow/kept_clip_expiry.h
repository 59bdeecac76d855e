// SPDX-License-Identifier: MIT
// The 24-hour life of the clip kept from before login.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <memory>

namespace velmarin {

/// How long a kept clip lives after it was recorded, and how often that is checked.
inline constexpr std::uint64_t kept_clip_lifetime_ms = 86'400'000;
inline constexpr std::int64_t kept_clip_expiry_pass_ms = 5'000;
/// Takes the kept clip away once the service time has reached its recording time plus
/// `kept_clip_lifetime_ms` (a sum past the 64-bit range never comes) and no carry is
/// running: removes the folder "first_run" and warns the player. Gives whether it did.
bool expire_kept_clip(Engine& engine);

}
