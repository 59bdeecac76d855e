// SPDX-License-Identifier: MIT
// What the program settles for a new player at start and when the main window is first
// shown: the stored first-run state, a login waiting for its link, whether Steam's links
// can start VRChat, the service's desktop meta with its clock sample, the first launch and
// the first-run view.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <memory>

namespace velmarin {

/// How long after a finished desktop meta request the next one is due while signed out
/// and the server's time is still unknown.
inline constexpr std::uint64_t desktop_meta_retry_ms = 60'000;

/// Asks the service for its desktop meta without a token: notes that a request finished
/// and when; an answer with the server's time adds a clock sample and makes the server
/// ready. A failure changes nothing else and is not reported. Blocks for the request.
void fetch_desktop_meta(Engine& engine);

/// The start-up task: repairs the first-run settings of a signed-in player, resumes a
/// deep-link login whose time has not run out (any other stored login is dropped), learns
/// whether the desktop can open "steam://" links, saves what changed, then asks for the
/// desktop meta and arms the first capture when due. Blocks; run it as a job.
void desktop_meta_task(Engine& engine);

/// One retry pass while signed out: an armed first capture whose automatic window ended
/// goes idle (and no new one is armed until asked), a desktop meta request is made when due,
/// then the first capture and the first-run view are looked at again.
void first_run_pass(Engine& engine);

/// The main window was shown: the first time in this run, the first launch is recorded
/// (and reported to the service once ever), then the first capture and the first-run view
/// are looked at. Any thread; returns without waiting for the report.
void note_first_launch(Engine& engine);

/// Tracks "first_run_view" once per run, when the main window was shown and the player,
/// signed out with nothing waiting, sees the first-run screen ("event" or "login").
void track_first_run_view(Engine& engine);

/// Starts `desktop_meta_task` as a job.
void start_desktop_meta(std::shared_ptr<Engine> const& engine);

/// Starts the loop "guest-clip-expiry": every `kept_clip_expiry_pass_ms`, the first after
/// one such wait, the kept clip's expiry and then a `first_run_pass`.
void start_guest_clip_expiry(std::shared_ptr<Engine> const& engine);

}
