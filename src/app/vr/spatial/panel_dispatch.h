// SPDX-License-Identifier: MIT
// Carrying out the panel's requests on the VR thread without waiting: feed reads and the
// player's actions start as tasks under their in-flight keys, the heart shows at once in
// the cached day logs, three settings change under the engine lock, and the panel hides.
#pragma once

#include "app/vr/spatial/panel_control.h"
#include "app/vr/spatial/panel_request.h"

namespace velmarin::vr {

/// Carries out `requests` in order, up to the first end mark; nothing without an engine.
void panel_request_dispatch(PanelHost& host, SpatialPanel& panel, PanelRequests requests);

/// The local change of a heart given (`on`) or taken back on every cached entry of the
/// clip; the feed's change counter grows in any case.
void react_locally(FeedData& data, std::string const& clip_id, bool on);

}
