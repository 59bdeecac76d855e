// SPDX-License-Identifier: MIT
// Posting the staged clip and turning every answer into messages, analytics, the guest
// queue or the retake record.
#pragma once

#include "app/engine/engine.h"
#include "base/error.h"

#include <string>

namespace velmarin {

/// Posts the ready clip and handles the outcome; reports through the state and notices.
/// Returns at once, showing nothing, when no clip is ready, a post is running or the clip
/// belongs to a signed-out capture.
void post_staged_clip(Engine& engine);

/// Posts a new VR result notice of a failed post or a passed deadline.
void note_upload_failure(Engine& engine, VrResultNotice::PostFailed);
void note_upload_failure(Engine& engine, VrResultNotice::DeadlinePassed);

/// The "reason" of an "upload_fail" event for a failed post: "too_large", "slot_closed",
/// "not_started", "already_posted", "unsupported_codec", "invalid_video", "invalid_media",
/// "network" or "other".
std::string upload_fail_reason(Error const& error);

}
