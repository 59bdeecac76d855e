// SPDX-License-Identifier: MIT
#include "app/engine/clip_upload.h"

#include "app/engine/engine_api.h"

namespace velmarin {

// Sends the order through the engine's uploader and drops the clip id unless the outcome is
// `Posted`, whatever the uploader put there.
UploadResult upload_clip(Engine& engine, UploadOrder order)
{
    if (!engine.uploader)
        return fail("動画を送る仕組みが用意されていません");
    auto result = engine.uploader->upload(api_client(engine), std::move(order));
    if (result && result->outcome != PostOutcome::Posted)
        result->clip_id.reset();
    return result;
}

}
