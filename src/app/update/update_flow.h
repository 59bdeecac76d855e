// SPDX-License-Identifier: MIT
// The self-update flow: checking for a new version and downloading it with progress, the
// player's request to install, the install task that waits for the capture to be done,
// and the switch to the new version with its restart. Every step shows itself in the
// update status and the diagnostic log.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>

namespace velmarin {

class Engine;
struct UpdateStatus;

/// Progress pushes during a download are at least this far apart.
inline constexpr std::int64_t update_progress_interval_ms = 200;
/// The install task's looks: at a running check, at a capture in progress, and the pause
/// that shows "installing" before the switch.
inline constexpr std::int64_t update_check_wait_ms = 300;
inline constexpr std::int64_t update_busy_wait_ms = 1000;
inline constexpr std::int64_t update_installing_pause_ms = 600;

/// Pushes `status` carrying whether the player's request to install stands.
void push_update_status_as_requested(Engine& engine, UpdateStatus status);

/// Checks for a newer version and downloads and verifies it; returns when done. Returns
/// at once while another check runs.
void check_for_update(Engine& engine);

/// `check_for_update` once: the job the command "check_update_now" starts.
void check_update_task(std::shared_ptr<Engine> engine);

/// The player asks to install: the request is noted and the install task started unless
/// it exists. Never fails.
void request_update_install(Engine& engine);

/// The install task: gets a package (checking when none is held), waits while a clip is
/// recording or waiting to be posted, shows "installing", then switches. Started only by
/// `request_update_install`; its waits are timer jobs.
void update_now_task(std::shared_ptr<Engine> engine);

/// Installs the held package and asks the shell to restart the program; on success the
/// program is ending. Fails with "no update" when nothing is held, or with the updater's
/// text (the package is then held again and the restart marker removed).
Result<void> install_update_and_restart(Engine& engine);

}
