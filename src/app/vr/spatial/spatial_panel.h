// SPDX-License-Identifier: MIT
// The spatial panel's state of one VR connection, as the connection creates it: its two
// overlays, whether the web panel may take over its content, and its own copy of the feed.
#pragma once

#include "app/vr/feed/feed_state.h"

#include <cstdint>
#include <optional>

namespace velmarin::vr {

struct SpatialPanel {
    /// The panel overlay's handle.
    std::uint64_t overlay { 0 };
    /// The grab bar's overlay beside the panel's top edge, when there is one.
    std::optional<std::uint64_t> bar_overlay;
    /// The web panel may replace the drawn content.
    bool web_panel_enabled { true };
    /// The panel's width in metres.
    float width_m { 1.2F };
    /// The panel's copy of the feed data.
    FeedData feed_copy;
};

}
