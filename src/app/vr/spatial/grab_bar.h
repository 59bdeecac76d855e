// SPDX-License-Identifier: MIT
// Two small uploads of the spatial panel, on the VR thread: the grab bar under the panel,
// sized to it and coloured for its look, and the panel picture as raw pixels when it
// cannot go as a texture.
#pragma once

#include "app/vr/openvr/vr_gpu.h"
#include "app/vr/spatial/spatial_panel.h"

#include <cstdint>

namespace velmarin::vr {

/// Both reach SteamVR through the connection's device (`gpu`, null without one), its
/// overlay table, and its keys of lines logged once.

/// Gives the bar overlay a new picture and width when the bar's look, its picture height or
/// its width in millimetres changed: the bar is 0.4 of the panel's width, within 0.06 and
/// 0.4 m, and its picture 256 pixels wide and tall enough to stay near 0.066 m. Nothing
/// without a bar overlay.
void update_grab_bar(openvr::VrGpu* gpu, openvr::FnTable const& overlay_table, openvr::OnceKeys& once_keys, SpatialPanel& panel,
    std::uint8_t look);

/// Hands the whole panel picture with its layers to the panel overlay through
/// SetOverlayRaw; success sets `frame_handed_over`, the first failure of a connection is
/// logged. Nothing without a picture; a picture of another size is not handed over (a
/// failure).
void panel_setraw(openvr::FnTable const& overlay_table, openvr::OnceKeys& once_keys, SpatialPanel& panel);

}
