// SPDX-License-Identifier: MIT
// The feed's part of the panel model's upkeep, each tick once the drawing has started: the
// panel's copy of the feed, the outcomes of sends and confirmed actions, the service's
// live signals, the members who posted something new, the send sheet's first choice, and
// the reads the page on screen needs, each asked for at most once per wait.
#pragma once

#include "app/vr/spatial/panel_control.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace velmarin::vr {

/// The signal words the panel acts on: each makes it read its day logs and log lists again.
inline constexpr std::array<std::string_view, 5> live_signal_words { "seen", "clips", "groups", "members", "connected" };

/// What the service's live signals of this tick mean for the panel.
struct PanelLiveTake {
    /// There is a live stream at all, and it is connected.
    bool present { false };
    bool connected { false };
    /// A signal named "seen", "clips", "groups", "members" or "connected" came.
    bool refresh { false };
    /// One of them was "groups", "members" or "connected".
    bool groups { false };
};

/// Adds one signal's name to the take.
void note_live_signal(PanelLiveTake& take, std::string_view name);

/// The feed upkeep of one tick (see the file's comment); the reads go to the host's dispatch.
void panel_feed_upkeep(PanelHost& host, SpatialPanel& panel, PanelLiveTake const& live, std::uint64_t now_ms);

}
