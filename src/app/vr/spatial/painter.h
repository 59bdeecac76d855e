// SPDX-License-Identifier: MIT
// The one painter of the spatial panel: draw items painted in list order on a canvas, with
// clip items confined to an outer clip, and the overlays of picture layers rendered on a
// plain background.
#pragma once

#include "app/vr/spatial/spatial_view.h"
#include "app/vr/spatial/ui_list.h"
#include "core/draw/canvas.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmarin::vr {

/// Paints `items` in order. A clip item sets the canvas clip to its rect cut to
/// `outer_clip` (empty when they do not overlap), or to `outer_clip` itself when it has no
/// rect; the last clip stays set. A picture missing from `pictures`, a scroll copy and a QR
/// text too long for any version are skipped. Texts that do not fit go to the canvas's
/// overflow list, except shadow passes and quiet texts.
void paint_ui_items(draw::GdiCanvas& canvas, PictureMap const& pictures, std::span<DrawItem const> items,
    std::optional<PixelRect> outer_clip);

/// The overlay of a picture layer: the whole canvas filled with `background`, with the
/// amber ring 6 px wide when `highlighted`, then `items`; a copy of all canvas pixels (B, G,
/// R and a fourth byte, rows top to bottom).
std::vector<std::uint8_t> render_layer_overlay(draw::GdiCanvas& canvas, PictureMap const& pictures,
    std::span<DrawItem const> items, bool highlighted, Colour background);

}
