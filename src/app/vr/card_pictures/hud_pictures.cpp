// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/hud_pictures.h"

#include "core/draw/fonts.h"
#include "core/message_ids.h"

#include <array>
#include <utility>

namespace velmarin::vr {

namespace {

using draw::Colour;
using draw::TextAlign;

// Draws a family of small pictures, each by the same path: make a canvas, clear it to a
// background, add shapes and fitted texts, then hand it to one finishing helper that rounds the
// corners and attaches any hit zones. Colours and messages come from small tables and switches
// that fall back or draw nothing extra on values out of range. No state is shared between calls.
// The badge alone has a further step on the finished bytes, which makes its background
// translucent.
constexpr Colour night = rgb(0x0B0E14);
constexpr Colour bright_text = rgb(0xF3F4F6);
constexpr Colour grey_text = rgb(0xAAB1C0);
constexpr Colour cream = rgb(0xFAF5EC);
constexpr Colour pill_grey = rgb(0xB5A99F);

/// The REC badge's background shows through at this alpha (of 255).
constexpr std::uint32_t badge_background_alpha = 120;

constexpr bool bold = true;
constexpr bool regular = false;

// Takes the canvas over, so the caller must not draw on it afterwards. The size is read first
// because canvas_finish consumes the canvas. A radius of half the height gives round ends.
PanelPicture finished(draw::GdiCanvas&& canvas, float radius, std::vector<HitZone> zones = {})
{
    auto const width = static_cast<std::uint32_t>(canvas.width());
    auto const height = static_cast<std::uint32_t>(canvas.height());
    return PanelPicture { draw::canvas_finish(std::move(canvas), radius), std::move(zones), width, height };
}

void line(draw::GdiCanvas& canvas, std::string_view text, draw::PixelRect rect, std::int32_t max_size, std::int32_t min_size,
    bool is_bold, Colour colour, TextAlign align = TextAlign::Centre)
{
    draw::canvas_draw_text(canvas, text, rect, max_size, min_size, is_bold, colour, align, false);
}

// Neutral, and a value outside the enum, leave the switch and get the bright text colour.
Colour hud_colour(HudStyle style)
{
    switch (style) {
    case HudStyle::Neutral:
        break;
    case HudStyle::Recording:
        return rgb(0xFF6B6B);
    case HudStyle::Success:
        return rgb(0x4ADE80);
    case HudStyle::Failure:
        return rgb(0xFBBF24);
    }
    return bright_text;
}

// Indexed by the status number, so the order is part of the meaning. Entry 0 also serves numbers
// past the end.
constexpr std::array<Colour, 5> dot_colours { rgb(0x22C55E), rgb(0xF59E0B), rgb(0xEF4444), rgb(0xFACC15), rgb(0x3B82F6) };

struct Outcome {
    Colour colour;
    MessageId message;
};
constexpr Colour outcome_grey = rgb(0x9CA3AF);
constexpr Colour outcome_green = rgb(0x22C55E);
constexpr Colour outcome_amber = rgb(0xFBBF24);
// Indexed by the value of a Result badge: 0 is cancelled, 6 is retaking. Reordering the entries
// would change what callers' numbers show.
constexpr std::array<Outcome, 7> outcomes { {
    { outcome_grey, msg::cancelled },
    { outcome_green, msg::captured },
    { outcome_green, msg::sent },
    { outcome_amber, msg::send_failed },
    { outcome_amber, msg::osc_is_off },
    { outcome_amber, msg::send_failed_network },
    { outcome_grey, msg::retaking },
} };

/// Lets the badge's background show through; the icon, dots and texts stay opaque.
void make_background_translucent(std::vector<std::uint8_t>& pixels)
{
    // The numbers 11, 14, 20 are the bytes of `night`, 0x0B0E14, in the finished picture's R, G, B
    // order; changing one means changing the other. Alpha is scaled, not set, so the rounded
    // outline stays smooth: 255 becomes 120, an edge pixel of 128 becomes 60, and a cut corner of
    // 0 stays 0.
    for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
        if (pixels[at] == 11 && pixels[at + 1] == 14 && pixels[at + 2] == 20) {
            pixels[at + 3] = static_cast<std::uint8_t>(pixels[at + 3] * badge_background_alpha / 255);
        }
    }
}

struct PillColours {
    Colour plate;
    Colour title;
};

// The default plate has the same colour as the pill's canvas background, so without a ring it
// merges with the area around the hint line. The lighter plates of styles 2 and 3 take a dark
// title instead of cream.
PillColours pill_colours(std::uint8_t style)
{
    switch (style) {
    case 1:
        return { rgb(0xDC2626), cream };
    case 2:
        return { rgb(0xEE6A2F), rgb(0x2A2320) };
    case 3:
        return { rgb(0xFBBF24), rgb(0x2A2320) };
    default:
        return { rgb(0x1F1A17), cream };
    }
}

// Scales each of the three low bytes separately, so nothing carries into a neighbour and the
// channel order does not matter. 0xDC2626 becomes 0xA51C1C: 220 gives 165, and 38 gives 28 after
// rounding down.
Colour three_quarters(Colour colour)
{
    Colour out = 0;
    for (int shift : { 0, 8, 16 }) {
        out |= (((colour >> shift) & 0xFF) * 3 / 4) << shift;
    }
    return out;
}

}

std::optional<PanelPicture> draw_hud(std::string_view text, HudStyle style, Lang lang)
{
    auto canvas = draw::canvas_new(512, 128, lang);
    if (!canvas) {
        return std::nullopt;
    }
    draw::canvas_clear(*canvas, night);
    line(*canvas, text, { 24, 8, 464, 112 }, 72, 32, bold, hud_colour(style));
    return finished(std::move(*canvas), 40);
}

std::optional<PanelPicture> draw_hint_banner(std::string_view text, Lang lang)
{
    auto canvas = draw::canvas_new(1024, 128, lang);
    if (!canvas) {
        return std::nullopt;
    }
    draw::canvas_clear(*canvas, night);
    // A later line feed stays in the second part. The two boxes meet at y 64, half of the height.
    if (auto const split = text.find('\n'); split != std::string_view::npos) {
        line(*canvas, text.substr(0, split), { 32, 6, 960, 58 }, 46, 26, bold, bright_text);
        line(*canvas, text.substr(split + 1), { 32, 64, 960, 58 }, 40, 24, regular, grey_text);
    } else {
        line(*canvas, text, { 32, 8, 960, 112 }, 56, 36, bold, bright_text);
    }
    return finished(std::move(*canvas), 40);
}

std::optional<PanelPicture> draw_status_dot(std::uint8_t colour)
{
    auto canvas = draw::canvas_new(64, 64, Lang::En);
    if (!canvas) {
        return std::nullopt;
    }
    // The whole square is filled; the finishing radius of 32, half the side, is what makes it a
    // dot. No text is drawn, so the language given to the canvas is arbitrary.
    draw::canvas_clear(*canvas, colour < dot_colours.size() ? dot_colours[colour] : dot_colours[0]);
    return finished(std::move(*canvas), 32);
}

std::optional<PanelPicture> draw_rec_badge(std::uint8_t kind, std::uint8_t value, Lang lang)
{
    auto canvas = draw::canvas_new(400, 100, lang);
    if (!canvas) {
        return std::nullopt;
    }
    draw::canvas_clear(*canvas, night);
    draw::canvas_draw_icon(*canvas, false, 12, 12, 76);
    // A kind without a case matches nothing and leaves just the icon drawn above.
    switch (static_cast<RecBadgeKind>(kind)) {
    case RecBadgeKind::Countdown:
        line(*canvas, std::to_string(value), { 102, 2, 280, 96 }, 80, 48, bold, rgb(0xF59E0B));
        break;
    case RecBadgeKind::Recording:
        // Centred on y 50 like the icon: 37 plus the radius of 13. The outcome dot below does the
        // same with 39 plus 11.
        draw::canvas_fill_round_rect(*canvas, { 102, 37, 26, 26 }, 13, rgb(0xEF4444));
        line(*canvas, "REC", { 138, 10, 110, 80 }, 40, 24, bold, rgb(0xEF4444), TextAlign::Left);
        line(*canvas, std::to_string(value), { 308, 4, 72, 92 }, 70, 40, bold, bright_text);
        break;
    case RecBadgeKind::Prompt:
        line(*canvas, message_text(lang, (value & 1) != 0 ? msg::open_camera_to_record : msg::open_the_camera),
            { 102, 8, 280, 84 }, 38, 20, bold, bright_text, TextAlign::Left);
        break;
    case RecBadgeKind::Result:
        // A value of 7 or more would read past the table, so it shows the icon alone.
        if (value < outcomes.size()) {
            draw::canvas_fill_round_rect(*canvas, { 102, 39, 22, 22 }, 11, outcomes[value].colour);
            line(*canvas, message_text(lang, outcomes[value].message), { 134, 8, 248, 84 }, 38, 20, bold, bright_text,
                TextAlign::Left);
        }
        break;
    }
    PanelPicture picture = finished(std::move(*canvas), 50);
    // Must follow finishing, since it compares R, G, B bytes and scales the alpha that the
    // rounding left.
    make_background_translucent(picture.image.pixels);
    return picture;
}

std::optional<PanelPicture> draw_window_bar(Lang lang, bool moving, PanelAction hovered, PanelAction pressed)
{
    auto canvas = draw::canvas_new(1024, 112, lang);
    if (!canvas) {
        return std::nullopt;
    }
    draw::canvas_clear(*canvas, rgb(0x161A24));
    line(*canvas, message_text(lang, moving ? msg::trigger_places : msg::grip_moves_too), { 284, 14, 484, 84 }, 30, 20,
        regular, grey_text, TextAlign::Left);

    PanelAction const move = PanelAction::of(PanelActionCode::MoveWindowPanel);
    PanelAction const close = PanelAction::of(PanelActionCode::CloseWindowPanel);
    // These rects serve both the drawn buttons and the hit zones below, so what is seen and what
    // can be hit stay the same.
    draw::PixelRect const move_rect { 16, 14, 240, 84 };
    draw::PixelRect const close_rect { 788, 14, 220, 84 };
    // Moving changes the label and the button's look, but the action stays the same; the receiver
    // has to know which state it is in.
    PanelButton const move_button { std::string(message_text(lang, moving ? msg::place_button : msg::move_button)), move, true,
        moving, 0 };
    PanelButton const close_button { std::string(message_text(lang, msg::close_button)), close, true, false, 0 };
    draw_panel_button(*canvas, move_button, move_rect, button_look(move, hovered, pressed, PanelAction::none()));
    draw_panel_button(*canvas, close_button, close_rect, button_look(close, hovered, pressed, PanelAction::none()));

    // The closing 1 marks a zone as enabled, as the popup does for its enabled buttons.
    std::vector<HitZone> zones {
        { move_rect.x, move_rect.y, move_rect.w, move_rect.h, move, 1 },
        { close_rect.x, close_rect.y, close_rect.w, close_rect.h, close, 1 },
    };
    return finished(std::move(*canvas), 28, std::move(zones));
}

std::optional<PanelPicture> draw_wrist_pill(WristPill const& pill, Lang lang, bool outlined, bool dimmed)
{
    std::int32_t const height = pill.hint ? 170 : 114;
    auto canvas = panel_canvas(256, height, lang);
    if (!canvas) {
        return std::nullopt;
    }
    constexpr Colour background = rgb(0x1F1A17);
    draw::canvas_clear(*canvas, background);

    PillColours colours = pill_colours(pill.style);
    // Only the plate gets darker; the title keeps its colour.
    if (dimmed) {
        colours.plate = three_quarters(colours.plate);
    }
    // The ring is a full cream plate with a smaller one on top, inset by 7 on each side, so the
    // order matters. A dimmed pill gets the ring even when it is not outlined.
    if (outlined || dimmed) {
        draw::canvas_fill_round_rect(*canvas, { 0, 0, 256, 114 }, 57, cream);
        draw::canvas_fill_round_rect(*canvas, { 7, 7, 242, 100 }, 50, colours.plate);
    } else {
        draw::canvas_fill_round_rect(*canvas, { 0, 0, 256, 114 }, 57, colours.plate);
    }
    // What counts is whether the value is present: an empty sub line still moves the title up into
    // the smaller box. The same holds for the hint and the taller canvas.
    if (pill.sub) {
        line(*canvas, pill.text, { 10, 6, 236, 64 }, 50, 32, bold, colours.title);
        line(*canvas, *pill.sub, { 12, 72, 232, 32 }, 26, 18, regular, pill_grey);
    } else {
        line(*canvas, pill.text, { 10, 8, 236, 98 }, 56, 32, bold, colours.title);
    }
    if (pill.hint) {
        line(*canvas, *pill.hint, { 10, 118, 236, 48 }, 32, 24, regular, pill_grey);
        return finished(std::move(*canvas), 28);
    }
    // The same radius as the plate, so the corners cut away are those outside the plate. With a
    // hint the smaller radius leaves background visible beside the plate's ends.
    return finished(std::move(*canvas), 57);
}

}
