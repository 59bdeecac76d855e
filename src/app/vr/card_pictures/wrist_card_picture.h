// SPDX-License-Identifier: MIT
// The palm card's picture, 576 px wide: a notice with its buttons, or the large capture dial
// (camera wait, countdown, done, or the Capture button with the time left as a ring), drawn
// in the wrist's warm dark colours with anti-aliased circles, rings and strokes and four
// separate corner radii.
#pragma once

#include "app/vr/card_pictures/wrist_card.h"
#include "app/vr/common/picture.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmarin::vr {

/// Corner radii: top left, top right, bottom right, bottom left.
using CornerRadii = std::array<float, 4>;

/// The coverage (0 to 1) of pixel (x, y) (its centre) in a w × h rectangle at the origin
/// with the four corner radii; 0 outside.
float rounded_rect_coverage4(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, CornerRadii const& radii);

/// The coverage of pixel (x, y) by the dial's ring (centre (160, 192), radius 128, 15 px
/// wide) from straight up clockwise to the share `progress` (0 to 1) of the turn, with
/// round ends; the whole ring from 1 on, nothing at 0 or below.
float ring_progress_coverage(std::int32_t x, std::int32_t y, float progress);

/// The coverage of pixel (x, y) by a 22 px stroke with round ends from (x0, y0) to (x1, y1).
float segment_coverage(std::int32_t x, std::int32_t y, float x0, float y0, float x1, float y1);

/// Clears the canvas to the rim colour and fills the card's body 3 px inside it.
void fill_card_shape(draw::GdiCanvas& canvas, CornerRadii const& radii);

/// The finished picture (R, G, B with the rounded outline as alpha) and its overflow texts;
/// releases the canvas.
draw::CanvasImage finish_card_shape(draw::GdiCanvas&& canvas, CornerRadii const& radii);

/// An anti-aliased disc of radius `r` centred on (cx, cy).
void fill_circle(draw::GdiCanvas& canvas, float cx, float cy, float r, draw::Colour colour);

/// The card's own button face with its label (looks apply only to an enabled button).
void draw_wrist_button(draw::GdiCanvas& canvas, std::string_view label, bool enabled, bool primary, draw::PixelRect rect,
    ButtonLook look, float radius, std::int32_t max_size, std::int32_t min_single, std::int32_t min_wrapped);

/// The "Hide menu" button at the card's lower right, with its hit zone.
void draw_hide_menu_button(draw::GdiCanvas& canvas, Lang lang, PanelAction hovered, PanelAction pressed, PanelAction lit,
    std::vector<HitZone>& zones);

/// The card's picture: 576 × 468 with a hint or the "Hide menu" button, else 576 × 384; its
/// hit zones are the "Hide menu" button's first, then one per placed button. None only when
/// the canvas cannot be made.
std::optional<PanelPicture> draw_wrist_card(
    WristCard const& card, Lang lang, PanelAction hovered, PanelAction pressed, PanelAction lit);

}
