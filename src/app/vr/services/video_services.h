// SPDX-License-Identifier: MIT
// vr/services: the VR side's background threads for the panel and the phone: the live cue
// stream (live_cues, over core/ws_frame) and the services started with the panel.
//
// The VR side's background services for the panel and the phone: the panel feed, the four
// media decoder threads and the live cue stream, started together the first time the
// panel needs them and kept in the VR state.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/feed/panel_feed.h"
#include "app/vr/feed/video_shared.h"
#include "app/vr/services/live_cues.h"

#include <memory>

namespace velmarin {

/// The part of the VR state that holds the services. Releasing it stops the decoder
/// threads (after the request in hand) and the live cue stream; nothing waits for them.
struct VideoServices {
    /// Present once the services run.
    std::shared_ptr<Engine> engine;
    vr::FeedHandle feed;
    vr::VideoHandle video;
    LiveLink live;
};

/// Starts the services unless `services` holds its engine handle already: a new panel
/// feed, a new `VideoShared` fetching through `media_fetch_closure(engine)` with its four
/// decoder threads (replacing, and so stopping, an earlier one), then a new live cue
/// stream (the earlier one's stop set). Gives whether it started them.
bool spawn_video_thread(VideoServices& services, Engine& engine);

}
