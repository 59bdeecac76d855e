// SPDX-License-Identifier: MIT
// The cue card that points at a capture notice at the player's hand (560 × 150): the logo,
// the slot's time text and, with hand notifications on, an amber arrow pointing down
// toward that hand. The card is a pill whose dark background lets the world show through.
#pragma once

#include "app/vr/common/picture.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmarin::vr {

inline constexpr std::int32_t hand_cue_card_width = 560;
inline constexpr std::int32_t hand_cue_card_height = 150;

/// The alpha the card's background pixels keep of their own: two thirds (170 of 255).
inline constexpr std::uint8_t hand_cue_background_alpha(std::uint8_t alpha)
{
    return static_cast<std::uint8_t>(std::uint64_t { alpha } * 2'796'245 / 4'194'304);
}

struct HandCueCardInput {
    /// The slot's time text; a line feed splits it into two lines. Empty: the "look at
    /// your palm / arm / wrist" line of `wrist_place`.
    std::string_view text;
    Lang lang { Lang::Ja };
    /// 0 left, 1 right.
    std::uint8_t hand { 1 };
    /// 1 moves the arrow 10 px further toward the hand.
    std::uint8_t blink { 0 };
    /// Without hand notifications the card has no arrow.
    bool hand_notify { true };
    /// 0 palm, 1 arm, 2 wrist.
    std::uint8_t wrist_place { 0 };
};

/// "Check your palm", "... arm" or "... wrist" for the wrist card's place (0 palm, 1 arm,
/// 2 wrist; others as palm).
MessageId wrist_place_look_message(std::uint8_t wrist_place);

/// None when the canvas cannot be made.
std::optional<PanelPicture> draw_hand_cue_card(HandCueCardInput const& input);

}
