// SPDX-License-Identifier: MIT
// The engine's one road to a clip post: the post through the engine's uploader. Each
// caller takes the posted clip's id from its own answer.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/uploader.h"

namespace velmarin {

/// Posts through the engine's uploader; the answer carries the posted clip's id (only with
/// `Posted` and a usable id). Without an uploader the post fails.
UploadResult upload_clip(Engine& engine, UploadOrder order);

}
