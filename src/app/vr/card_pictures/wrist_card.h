// SPDX-License-Identifier: MIT
// The palm card's content as the wrist logic builds it (its texts, buttons, mark and
// colour), and where its buttons sit on the 576-pixel-wide card picture.
#pragma once

#include "app/vr/common/hit_zones.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

/// A button of the palm card.
struct CardButton {
    std::string label;
    PanelAction action; // all buttons of the card carry payload 0
    bool primary { false };
    bool enabled { true };
    bool operator==(CardButton const& other) const
    {
        return label == other.label && action.value == other.action.value && primary == other.primary
            && enabled == other.enabled;
    }
};

/// A card button with a copy of `label`.
CardButton card_button(std::string_view label, PanelAction action, bool primary, bool enabled);

/// The card's layouts (`WristCard::mark`).
enum class CardMark : std::uint8_t {
    CaptureWindow = 0, // the round Capture button and the progress ring
    CameraWait = 1,
    Recording = 2, // the countdown
    Done = 3,
    Standard = 255,
};

/// The palm card's content.
struct WristCard {
    std::string title;               // may hold a line break
    std::string body;                // empty when none
    std::vector<CardButton> buttons; // 0 to 3, in display order
    std::string caption;             // the line under the mark (mark layouts); empty when none
    std::optional<std::string> hint; // the card's extra line
    std::optional<CardButton> side_button;
    std::uint8_t mark { static_cast<std::uint8_t>(CardMark::Standard) };
    std::uint8_t mark_step { 1 }; // the countdown's number while recording
    std::uint16_t progress { 0 }; // remaining share of the capture window, in thousandths
    bool offer_hide { true };     // the "Hide menu" target is shown
    std::uint8_t tone { 0 };      // status dot colour 0 to 4
    bool operator==(WristCard const&) const = default;
};

/// The shape of a placed button.
enum class PlaceShape : std::uint32_t {
    Rect = 0,
    Circle = 1,
};

/// A button placed on the card picture: a rectangle (x, y top left, w × h) or a circle
/// (centre x, y, radius w; h is 120 and unused).
struct ButtonPlace {
    PlaceShape shape { PlaceShape::Rect };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t w { 0 };
    std::int32_t h { 0 };
    CardButton button;
    bool operator==(ButtonPlace const&) const = default;

    /// The rectangle the place covers (a circle's bounding square).
    std::int32_t left() const { return shape == PlaceShape::Circle ? x - w : x; }
    std::int32_t top() const { return shape == PlaceShape::Circle ? y - w : y; }
    std::int32_t width() const { return shape == PlaceShape::Circle ? 2 * w : w; }
    std::int32_t height() const { return shape == PlaceShape::Circle ? 2 * w : h; }
};

/// Where the card's buttons sit, in drawing order. The standard card spreads its buttons
/// over one row (and puts the side button above it); the mark layouts give a Capture
/// button the dial's circle and at most one other button the rectangle beside it; other
/// buttons get no place.
std::vector<ButtonPlace> wrist_card_button_layout(WristCard const& card);

}
