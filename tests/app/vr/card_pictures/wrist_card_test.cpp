// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/wrist_card.h"

#include <gtest/gtest.h>

#include <tuple>

namespace velmarin::vr {
namespace {

// Only Capture is made primary, and every button is enabled. The label does not appear in the
// compared places, so its default does not matter.
CardButton button(PanelActionCode code, std::string label = "b")
{
    return card_button(label, PanelAction::of(code), code == PanelActionCode::CaptureNow, true);
}

using Place = std::tuple<PlaceShape, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint8_t>;

// The order of the places is part of the result, so the comparisons also fix which button comes
// first.
std::vector<Place> places_of(WristCard const& card)
{
    std::vector<Place> places;
    for (ButtonPlace const& place : wrist_card_button_layout(card)) {
        places.emplace_back(place.shape, place.x, place.y, place.w, place.h, place.button.action.code());
    }
    return places;
}

constexpr auto Rect = PlaceShape::Rect;
constexpr auto Circle = PlaceShape::Circle;
// These codes are written as numbers instead of being taken from the enum, so a renumbered action
// fails here.
constexpr std::uint8_t capture = 35;
constexpr std::uint8_t later = 36;
constexpr std::uint8_t cancel = 37;
constexpr std::uint8_t retake = 39;
constexpr std::uint8_t ok = 55;

TEST(WristCardButtonLayout, StandardCardSpreadsItsButtonsOverOneRow)
{
    WristCard card;
    EXPECT_TRUE(places_of(card).empty());

    card.buttons = { button(PanelActionCode::CardOk) };
    // A lone button is as wide as one of two, 249, and is centred in the 576 wide card: 288 -
    // 124.5 = 163.5, cut down to 163.
    EXPECT_EQ(places_of(card), (std::vector<Place> { { Rect, 163, 216, 249, 144, ok } }));

    card.buttons = { button(PanelActionCode::CaptureNow), button(PanelActionCode::Later) };
    // The row starts at the margin of 24, and the gap comes to 29: 24 + 249 + 29 = 302. With three
    // buttons of 156 the starts are 24, 209 and 394.
    EXPECT_EQ(places_of(card), (std::vector<Place> { { Rect, 24, 216, 249, 144, capture }, { Rect, 302, 216, 249, 144, later } }))
        << "a Capture button of the standard card is a rectangle too";

    card.buttons = { button(PanelActionCode::PostStaged), button(PanelActionCode::Retake), button(PanelActionCode::DiscardStaged) };
    // The side button repeats the action of the middle button on purpose: both must get a place,
    // so equal actions are not merged.
    card.side_button = button(PanelActionCode::Retake);
    EXPECT_EQ(places_of(card),
        (std::vector<Place> { { Rect, 24, 216, 156, 144, 38 }, { Rect, 209, 216, 156, 144, retake }, { Rect, 394, 216, 156, 144, 40 },
            { Rect, 24, 92, 236, 100, retake } }))
        << "the side button comes last, above the row";
}

TEST(WristCardButtonLayout, MarkLayoutsGiveCaptureTheDial)
{
    struct Case {
        std::vector<PanelActionCode> buttons;
        std::vector<Place> places;
        char const* why;
    };
    // For a circle the first numbers are the centre and the next is the radius, whereas a
    // rectangle gives its top-left corner and size.
    auto const circle = [](std::uint8_t code) { return Place { Circle, 160, 192, 105, 120, code }; };
    auto const beside = [](std::uint8_t code) { return Place { Rect, 322, 240, 230, 120, code }; };
    // The dial has two places: the circle for Capture and the rectangle for the first button that
    // is not Capture. Further buttons are left out, and the places follow the order of the
    // buttons.
    Case const cases[] = {
        { {}, {}, "no buttons, no places" },
        { { PanelActionCode::CaptureNow, PanelActionCode::Later }, { circle(capture), beside(later) }, "Capture and Later" },
        { { PanelActionCode::CancelPrompt }, { beside(cancel) }, "a lone other button sits beside the dial" },
        { { PanelActionCode::CancelPrompt, PanelActionCode::Later }, { beside(cancel) },
            "the rectangle is taken when the first button is not Capture" },
        { { PanelActionCode::CaptureNow, PanelActionCode::Later, PanelActionCode::CardOk }, { circle(capture), beside(later) },
            "only the first other button gets a place" },
        { { PanelActionCode::Later, PanelActionCode::CaptureNow }, { beside(later), circle(capture) },
            "a later Capture button takes the circle" },
    };
    for (Case const& c : cases) {
        WristCard card;
        card.mark = static_cast<std::uint8_t>(CardMark::CaptureWindow);
        for (PanelActionCode code : c.buttons) {
            card.buttons.push_back(button(code));
        }
        // Set in every case, also the one without buttons, where any place at all would be the
        // side button's.
        card.side_button = button(PanelActionCode::Retake);
        EXPECT_EQ(places_of(card), c.places) << c.why << " (and the side button has no place on a mark card)";
    }
}

TEST(WristCardButtonLayout, CircleCoversItsBoundingSquare)
{
    WristCard card;
    card.mark = static_cast<std::uint8_t>(CardMark::CaptureWindow);
    card.buttons = { button(PanelActionCode::CaptureNow) };
    // This is a copy, so it stays valid after the temporary list is gone.
    ButtonPlace const place = wrist_card_button_layout(card).front();
    // With centre (160, 192) and radius 105, left is 160 - 105 = 55, top is 192 - 105 = 87, and
    // both sides are 210.
    EXPECT_EQ((std::array { place.left(), place.top(), place.width(), place.height() }), (std::array { 55, 87, 210, 210 }));
}

}
}
