// SPDX-License-Identifier: MIT
// The steps after a recording: a recording that gave no clip, a start refused because a
// clip waits, and a ready clip that is kept until a login, staged, or posted at once.
#pragma once

#include "app/capture_flow/capture_steps.h"
#include "app/engine/engine.h"

namespace velmarin {

/// Tells the player the recording failed (catalog 324 under "Recording failed").
void report_record_failed(Engine& engine);

/// Tells the player a clip waits for the OK (notification and status warning); the
/// capture stays as it is.
void report_pending_clip(Engine& engine);

/// The clip the recording just staged: a signed-out capture's clip is kept in "first_run"
/// and the capture goes idle; any other is staged with its preview, then posted when
/// `auto_post` is on, else the player is told it waits. Nothing happens when the capture
/// no longer holds `clip`.
void handle_ready_clip(Engine& engine, StagedClip const& staged);

}
