// SPDX-License-Identifier: MIT
// The engine's one road to a clip post: the post through the engine's uploader, with the
// posted clip's id left where the post of a staged clip picks it up.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/uploader.h"

namespace velmarin {

/// Posts through the engine's uploader. After an answer the engine's `posted_clip_id`
/// holds the posted clip's id, or nothing unless the outcome is `Posted` with a usable
/// id. Without an uploader the post fails.
UploadResult upload_clip(Engine& engine, UploadOrder order);

}
