// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/wrist_card.h"

namespace velmarin::vr {

namespace {

// Turns the palm card's content into placed buttons without drawing anything. The standard layout
// shares one row between the card's buttons and adds the side button last. The mark layouts send
// Capture buttons to a circle and at most one other button to the rectangle at its right. A button
// that gets no place is simply left out of the result.
constexpr std::int32_t row_y = 216;
constexpr std::int32_t row_height = 144;
constexpr std::int32_t row_gap = 29;

bool is_capture(CardButton const& button)
{
    return button.action.code() == static_cast<std::uint8_t>(PanelActionCode::CaptureNow);
}

ButtonPlace dial_circle(CardButton const& button) { return { PlaceShape::Circle, 160, 192, 105, 120, button }; }
ButtonPlace side_rect(CardButton const& button) { return { PlaceShape::Rect, 322, 240, 230, 120, button }; }

}

CardButton card_button(std::string_view label, PanelAction action, bool primary, bool enabled)
{
    return { std::string(label), action, primary, enabled };
}

std::vector<ButtonPlace> wrist_card_button_layout(WristCard const& card)
{
    std::vector<ButtonPlace> places;
    if (card.mark == static_cast<std::uint8_t>(CardMark::Standard)) {
        auto const n = static_cast<std::int32_t>(card.buttons.size());
        if (n == 1) {
            places.push_back({ PlaceShape::Rect, 163, row_y, 249, row_height, card.buttons.front() });
        } else if (n >= 2) {
            // The row is 528 px wide, counted here with one gap more so that a gap can be charged
            // to each button: two get (557 - 58) / 2 = 249 px at x 24 and 302, three get 156 px at
            // 24, 209 and 394.
            std::int32_t const w = (557 - row_gap * n) / n;
            for (std::int32_t i = 0; i < n; ++i) {
                places.push_back({ PlaceShape::Rect, 24 + i * (w + row_gap), row_y, w, row_height,
                    card.buttons[static_cast<std::size_t>(i)] });
            }
        }
        if (card.side_button) {
            places.push_back({ PlaceShape::Rect, 24, 92, 236, 100, *card.side_button });
        }
        return places;
    }
    if (card.buttons.empty()) {
        return places;
    }
    // Buttons Capture, A, B give the circle and A's rectangle; A, B, Capture give A's rectangle
    // and the circle.
    bool const first_in_circle = is_capture(card.buttons.front());
    places.push_back(first_in_circle ? dial_circle(card.buttons.front()) : side_rect(card.buttons.front()));
    bool other_seen = false;
    for (std::size_t i = 1; i < card.buttons.size(); ++i) {
        CardButton const& button = card.buttons[i];
        if (is_capture(button)) {
            places.push_back(dial_circle(button));
            continue;
        }
        // Only the first other button can sit beside the dial, and only when the dial holds
        // the Capture button.
        if (!other_seen && first_in_circle) {
            places.push_back(side_rect(button));
        }
        other_seen = true;
    }
    return places;
}

}
