// SPDX-License-Identifier: MIT
// The guide's background task: once a second it keeps the guide's timing fields, logs the
// bird navigation's step and whether the player is in a world, refreshes the tray when the
// guide starts or stops applying, shows a desktop player one OSC toast per run, and asks the
// service whether the first posted clip was sent, which completes the guide.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <memory>

namespace velmarin {

/// The tick of the task, how long the player is in a world before the OSC toast, and how
/// often the watched clip is looked up (more often in its first ten minutes).
inline constexpr std::int64_t guide_tick_ms = 1'000;
inline constexpr std::uint64_t osc_toast_after_s = 15;
inline constexpr std::uint64_t send_check_fast_ms = 5'000;
inline constexpr std::uint64_t send_check_slow_ms = 30'000;
inline constexpr std::uint64_t send_check_fast_for_ms = 600'000;

/// One tick (everything after the tick's sleep); blocks for the check of the unsent clips
/// when one is due.
void guide_world_tick(Engine& engine);

/// Starts the loop "guide-world-wait": a tick after every `guide_tick_ms`, the first after
/// one such wait; it ends with the engine's loops.
void start_guide_world_wait(std::shared_ptr<Engine> const& engine);

}
