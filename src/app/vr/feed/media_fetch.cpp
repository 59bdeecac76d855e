// SPDX-License-Identifier: MIT
#include "app/vr/feed/media_fetch.h"

#include "app/engine/engine_api.h"
#include "core/api/clips.h"

#include <memory>

namespace velmarin::vr {

Result<std::string> fetch_panel_media(ApiClient const& client, std::string const& path)
{
    return fetch_media(client, path);
}

MediaFetch media_fetch_closure(Engine& engine)
{
    // A weak hold: the decoders' block must not keep the engine that holds it alive.
    return [weak = std::weak_ptr<Engine>(engine_handle(engine))](std::string const& path) -> Result<std::string> {
        auto engine = weak.lock();
        if (!engine)
            return fail("engine stopped");
        return fetch_panel_media(api_client(*engine), path);
    };
}

}
