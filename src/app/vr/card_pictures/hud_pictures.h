// SPDX-License-Identifier: MIT
// The small pictures of fixed size: the HUD line in front of the eyes, the hint banner on
// the same overlay, the round status dot and the pill on the wrist, the REC badge of the
// capture cue (in VR and in the desktop cue window) and the bar under the mirrored window
// board. Each is a pure function of its inputs and the language; none only when the
// canvas cannot be made.
#pragma once

#include "app/vr/card_pictures/wrist_pill.h"
#include "app/vr/common/picture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// The colour of the HUD line.
enum class HudStyle : std::uint8_t {
    Neutral = 0, // the countdown digit
    Recording = 1,
    Success = 2, // sent, captured
    Failure = 3,
};

/// What a REC badge shows, as the cue timing hands it over.
enum class RecBadgeKind : std::uint8_t {
    // 0 and 1 (and any other kind) show the icon alone.
    Countdown = 2, // a large number
    Recording = 3, // a red dot, "REC" and the recording second
    Prompt = 4,    // an open-the-camera line; bit 0 of the value picks the longer one
    Result = 5,    // a coloured dot and an outcome (0 to 6)
};

/// 512 × 128.
std::optional<PanelPicture> draw_hud(std::string_view text, HudStyle style, Lang lang);

/// 1024 × 128: a title and a second line when the text holds a line feed (only the first
/// one splits), else one large line.
std::optional<PanelPicture> draw_hint_banner(std::string_view text, Lang lang);

/// 64 × 64, a round dot: 0 green, 1 orange, 2 red, 3 yellow, 4 blue (others green).
std::optional<PanelPicture> draw_status_dot(std::uint8_t colour);

/// 400 × 100 on a translucent background (alpha 120 where the background shows).
std::optional<PanelPicture> draw_rec_badge(std::uint8_t kind, std::uint8_t value, Lang lang);

/// 1024 × 112 with the Move/Place and Close buttons and their two hit zones.
std::optional<PanelPicture> draw_window_bar(Lang lang, bool moving, PanelAction hovered, PanelAction pressed);

/// 256 × 114, or 256 × 170 with the `hint` line under the plate; styles other than 0 to 3
/// draw as 0.
std::optional<PanelPicture> draw_wrist_pill(WristPill const& pill, Lang lang, bool outlined, bool dimmed);

}
