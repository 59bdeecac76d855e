// SPDX-License-Identifier: MIT
// Following the service's moments: the moment poll, arming the capture when a slot
// opens, and the day loop that keeps the program in step with the service.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <string>

namespace velmarin {

/// Reads the service's moment, stores it and announces a slot that opened; never fails.
void moment_poll(Engine& engine);

/// Starts `moment_poll` as a job of its own; with `clears_just_connected` the job clears
/// the just-connected flag when its poll has finished (the login's poll).
void spawn_moment_poll(Engine& engine, bool clears_just_connected = false);

/// Re-derives the capture state from the stored moment; takes the lock itself.
void sync_capture_with_moment(Engine& engine);

/// One pass of the day loop; gives the wait before the next pass in milliseconds.
std::uint64_t day_loop_pass(Engine& engine);

/// Runs the day loop on its own thread until the process ends.
void day_loop(std::shared_ptr<Engine> engine);

}
