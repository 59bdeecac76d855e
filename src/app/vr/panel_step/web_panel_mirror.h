// SPDX-License-Identifier: MIT
// The web panel's mirror, one step per VR tick while a web-panel session lasts: the page
// learns whether the panel is seen, the hidden window "vrpanel" is captured (no new start
// after three failures in a session), the client area of its newest picture goes into the
// panel's texture (cut to 1440 x 900) and to the runtime, and the log gets the start, the
// first picture, a line of figures every five seconds and the first error of a connection.
#pragma once

#include "app/vr/connection/vr_connection.h"
#include "app/vr/spatial/spatial_panel.h"
#include "app/vr/web_panel/web_panel.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarin::vr {

/// Failed starts and frame errors of a session after which no capture starts again.
inline constexpr std::uint32_t webpanel_capture_attempts_max = 2;
/// The length of a statistics period (ms).
inline constexpr std::int64_t webpanel_stats_period_ms = 5'000;

/// One tick of the mirror of `session`'s window onto `panel` (see the file's comment); the
/// connection gives the graphics device, the overlays and the once-logged keys.
void web_panel_step(VrConnection& connection, WebPanelSession& session, SpatialPanel& panel, std::int64_t now);

/// The part of a `width` × `height` R, G, B, A picture that fits the panel picture from its
/// top-left corner, as B, G, R, A rows written into `out`; the part's size, 0 × 0 (and `out`
/// empty) when nothing of it fits.
struct PanelCopySize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};
PanelCopySize panel_copy_bgra(std::span<std::uint8_t const> rgba, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out);

/// The statistics line of a period of `elapsed_ms` (without the "[vr] webpanel: " head).
std::string webpanel_stats_text(WebPanelStats const& stats, std::int64_t elapsed_ms);

}
