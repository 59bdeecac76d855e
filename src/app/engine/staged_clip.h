// SPDX-License-Identifier: MIT
// Letting go of the clip the capture holds: discarded by the player, or done with after
// its post.
#pragma once

#include "app/engine/engine.h"

namespace velmarin {

/// Discards the staged clip (or whatever capture is held): the capture goes idle, the
/// preview away, a ready clip's files are deleted, the capture is re-derived from the
/// moment and the status pushed.
void discard_staged_clip(Engine& engine);

/// After a post: the capture goes idle, the preview away, the posted clip's files are
/// deleted and the status pushed.
void clear_capture_after_post(Engine& engine, CaptureReady const& clip);

}
