// SPDX-License-Identifier: MIT
// The self-update's long-lived loop: a check about once an hour, the install of a
// downloaded version while the player is idle, and otherwise one notice per version while
// VRChat runs.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

namespace velmarin {

class Engine;
struct BackgroundWorkers;

/// The loop's first wait after start, its tick, and the time between checks.
inline constexpr std::int64_t update_loop_first_wait_ms = 45'000;
inline constexpr std::int64_t update_loop_tick_ms = 60'000;
inline constexpr std::int64_t update_loop_check_every_ms = 3'600'000;

/// Starts the loop "update-loop" among the engine's loops.
void start_update_loop(std::shared_ptr<Engine> const& engine);

/// Adds the update loop to the engine's background workers: started when the engine has
/// an updater.
void add_update_workers(BackgroundWorkers& workers);

/// The loop's body until `stop`: waits 45 s, then every 60 s checks when an hour has
/// passed since the last check, installs a held package when the player is idle, and
/// announces a held version once while VRChat runs.
void update_loop(Engine& engine, std::stop_token const& stop);

/// One tick's install and notice, without the check.
void update_loop_install_or_notice(Engine& engine);

}
