// SPDX-License-Identifier: MIT
// The first capture of a new player who has no account yet: a local slot of fifteen
// minutes armed whenever the onboarding allows it, and the first-run view's analytics.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>

namespace velmarin {

/// How long the first capture stays armed (service clock).
inline constexpr std::uint64_t first_capture_ms = 900'000;

/// Whether the first capture is allowed now: not signed in, no login in progress, no
/// invitation waiting, no clip kept from before login, VRChat checked and running, the
/// first run not done, the server's time known, and the player asked for it (or this is
/// the first session and no login was ever started). The caller holds the state lock.
bool first_capture_allowed(EngineState const& state);

/// The first-capture target at service time `now_ms` on service day `day`.
CaptureSlot first_capture_slot(std::string day, std::uint64_t now_ms);

/// Drops an armed first capture that is no longer allowed, or arms it when the capture is
/// idle, it did not lapse and it is allowed: then "first_capture_armed" is tracked and the
/// prompt "Try your first clip 📸" is shown once per run. Pushes the status when it changed
/// anything. Any thread; two callers arm at most once.
void arm_first_capture(Engine& engine);

}
