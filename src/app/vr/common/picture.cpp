// SPDX-License-Identifier: MIT
#include "app/vr/common/picture.h"

#include "core/draw/fonts.h"

#include <algorithm>

namespace velmarin::vr {

namespace {

// Picks the look of a panel button from three competing actions, paints its face and label, and
// creates the canvas for such pictures. A caller gets the look from `button_look` and passes it to
// `draw_panel_button`, where the button's own flags choose the base colours and the look only
// shades or rings them. No state is kept here between calls.
constexpr float button_radius = 22.0F;
constexpr draw::Colour hover_ring = rgb(0xFDE68A);

struct ButtonColours {
    draw::Colour background;
    draw::Colour label;
};

ButtonColours colours_of(PanelButton const& button)
{
    // Tested before the highlight, so a button that is both disabled and highlighted keeps the
    // disabled colours.
    if (!button.enabled) {
        return { rgb(0x232733), rgb(0x7B8394) };
    }
    if (button.highlighted) {
        return { rgb(0xF59E0B), rgb(0x1A1204) };
    }
    return { rgb(0x2F374A), rgb(0xF3F4F6) };
}

}

ButtonLook button_look(PanelAction action, PanelAction hovered, PanelAction pressed, PanelAction lit)
{
    if (actions_equal(action, lit)) {
        return ButtonLook::Lit;
    }
    if (actions_equal(action, pressed)) {
        return ButtonLook::Pressed;
    }
    if (actions_equal(action, hovered)) {
        return ButtonLook::Hovered;
    }
    return ButtonLook::Idle;
}

void draw_panel_button(draw::GdiCanvas& canvas, PanelButton const& button, draw::PixelRect rect, ButtonLook look)
{
    ButtonColours const colours = colours_of(button);
    if (!button.enabled) {
        look = ButtonLook::Idle;
    }
    switch (look) {
    case ButtonLook::Idle:
        draw::canvas_fill_round_rect(canvas, rect, button_radius, colours.background);
        break;
    case ButtonLook::Hovered: {
        // The ring is a full face in the ring colour; the smaller face painted over it leaves only
        // the border visible, so this fill must come first.
        draw::canvas_fill_round_rect(canvas, rect, button_radius, hover_ring);
        // Heights of 96 and more use a 24th of the height, capped at 6: 96 gives 4, 120 gives 5,
        // 144 gives 6.
        std::int32_t const inset = rect.h < 96 ? 4 : std::min(rect.h / 24, 6);
        // The radius shrinks with the inset so that the ring keeps an even width round the
        // corners: an inset of 4 gives 18.
        draw::canvas_fill_round_rect(canvas, { rect.x + inset, rect.y + inset, rect.w - 2 * inset, rect.h - 2 * inset },
            std::max(button_radius - static_cast<float>(inset), 2.0F), draw::shade_colour(colours.background, 0.08F));
        break;
    }
    case ButtonLook::Pressed:
        draw::canvas_fill_round_rect(canvas, rect, button_radius, draw::shade_colour(colours.background, -0.12F));
        break;
    case ButtonLook::Lit:
        draw::canvas_fill_round_rect(canvas, rect, button_radius, draw::shade_colour(colours.background, 0.35F));
        break;
    }
    // Drawn last so that no fill covers it, in a box 14 pixels narrower on each side.
    draw::canvas_draw_text(canvas, button.label, { rect.x + 14, rect.y, rect.w - 28, rect.h }, 40, 24, true, colours.label,
        draw::TextAlign::Centre, false);
}

std::optional<draw::GdiCanvas> panel_canvas(std::int32_t width, std::int32_t height, Lang lang)
{
    // The font is registered only for these two languages; if that fails, the canvas is still
    // made, with `display_font` false.
    bool const display_face = (lang == Lang::Ja || lang == Lang::En) && draw::register_panel_font();
    auto canvas = draw::canvas_new(width, height, lang);
    if (canvas)
        canvas->display_font = display_face;
    return canvas;
}

}
