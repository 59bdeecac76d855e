// SPDX-License-Identifier: MIT
// Moving pictures on the spatial panel: the current frame of each picture layer's decoded
// clip, scaled into the layer, with the layer's overlay laid over it and its corners
// rounded against the panel picture, as patches for the panel texture. Only layers whose
// frame changed are composed, so a playing video costs one small copy per frame.
#pragma once

#include "app/vr/spatial/spatial_panel.h"

#include <cstdint>
#include <vector>

namespace velmarin::vr {

/// The most layers that show motion; later ones keep what the picture painted.
inline constexpr std::size_t animated_layers = 8;

/// The size a layer's clip is decoded at: 640 × 360 for a full-size layer, else half the
/// layer (each side at least 2).
std::pair<std::uint32_t, std::uint32_t> layer_decode_size(PictureLayer const& layer);

/// The patches of the first eight layers whose clip is decoded and whose frame at `now_ms`
/// changed (every such layer with `force`), each covering its layer's clip rect, B, G, R
/// with alpha 255. None unless the panel is placed, not see-through, has handed a
/// texture (not SetOverlayRaw) to SteamVR, and has decoded clips and a picture.
std::vector<PicturePatch> compose_video_patches(SpatialPanel& panel, std::uint64_t now_ms, bool force);

}
