// SPDX-License-Identifier: MIT
#include "app/vr/services/video_services.h"

#include "app/vr/feed/media_fetch.h"

#include <utility>

namespace velmarin {

// The engine handle doubles as the started mark: while it is set a call changes nothing and gives
// false, otherwise feed, decoders and cue stream are started in turn.
bool spawn_video_thread(VideoServices& services, Engine& engine)
{
    if (services.engine)
        return false;
    auto feed = vr::make_panel_feed();
    auto shared = std::make_shared<vr::VideoShared>(vr::media_fetch_closure(engine));
    services.video = vr::start_video_decoders(std::move(shared));
    services.engine = engine_handle(engine);
    services.feed = std::move(feed);
    services.live = LiveLink::start(engine);
    return true;
}

}
