// SPDX-License-Identifier: MIT
// What every VR picture function returns, the picture buttons with their four looks, and
// the drawing of one button face.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "core/draw/canvas.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

/// A colour of the headset pictures from its 0xRRGGBB value.
constexpr draw::Colour rgb(std::uint32_t hex) { return draw::colour_from_hex(hex); }

/// A canvas for a headset picture. The display face (for Japanese and English) is registered
/// before the canvas takes its fonts, so the first picture a thread draws uses it too.
std::optional<draw::GdiCanvas> panel_canvas(std::int32_t width, std::int32_t height, Lang lang);

/// A finished VR picture: its pixels and overflow texts, its hit zones in drawing order and
/// its size.
struct PanelPicture {
    draw::CanvasImage image;
    std::vector<HitZone> zones;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

/// A button of the popup and the window bar.
struct PanelButton {
    std::string label;
    PanelAction action;
    bool enabled { true };
    bool highlighted { false }; // drawn in the amber colours
    std::uint8_t row { 0 };     // the popup's button row
};

/// How a button is drawn.
enum class ButtonLook : std::uint8_t {
    Idle = 0,
    Hovered = 1,
    Pressed = 2,
    Lit = 3,
};

/// Lit when the action equals `lit`, else pressed when it equals `pressed`, else hovered
/// when it equals `hovered`, else idle (equality as `actions_equal`).
ButtonLook button_look(PanelAction action, PanelAction hovered, PanelAction pressed, PanelAction lit);

/// Draws one button face in `rect` with its label (a disabled button always idle).
void draw_panel_button(draw::GdiCanvas& canvas, PanelButton const& button, draw::PixelRect rect, ButtonLook look);

}
