// SPDX-License-Identifier: MIT
// Posting the staged clip and turning every answer into messages, analytics, the guest
// queue or the retake record.
#pragma once

#include "app/engine/engine.h"

namespace velmarin {

/// Posts the ready clip and handles the outcome; reports through the state and notices.
void post_staged_clip(Engine& engine);

/// Posts a new VR result notice of a failed post or a passed deadline.
void note_upload_failure(Engine& engine, VrResultNotice::PostFailed);
void note_upload_failure(Engine& engine, VrResultNotice::DeadlinePassed);

}
