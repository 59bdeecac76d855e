// SPDX-License-Identifier: MIT
// The media part of the panel model's upkeep: the posters the page on screen needs and the
// clip videos the last frame placed (at most eight, only while the panel is up and visible
// on the texture path), published to the video decoders when they changed; the decoded
// posters collected for the page; the frames of a video that lost the focus freed; and the
// staged clip's own poster kept in the poster map.
#pragma once

#include "app/vr/feed/video_shared.h"
#include "app/vr/spatial/spatial_panel.h"

#include <memory>

namespace velmarin::vr {

/// The media step of one tick; `media` is the decoders' shared record, none until they run.
void panel_media_wants(SpatialPanel& panel, std::shared_ptr<VideoShared> const& media);

}
