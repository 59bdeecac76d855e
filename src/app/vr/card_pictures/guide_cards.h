// SPDX-License-Identifier: MIT
// The first-capture guide's speech-bubble cards: the texts of each guide step and their two
// layouts, the card (up to 1200 × 640) and the wide card (up to 2688 × 900), both finished
// as the mascot's bubble.
#pragma once

#include "app/engine/guide.h"
#include "app/vr/common/picture.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarin::vr {

/// The guide step a card shows and how.
struct GuideCardCue {
    GuideStep step { GuideStep::Launch };
    bool osc_just_on { false }; // the OSC check has just succeeded
    bool small { false };       // the card: smaller sizes and no step dots
};

/// The card cue of a guide cue as the headset shows it: an odd emphasis is the compact card
/// (the small one at the lower right); "OSC is on!" leads the camera step once the world has
/// loaded with OSC on.
GuideCardCue guide_card_cue(GuideCue cue);

/// A guide card's texts.
struct GuideCardText {
    std::string title;
    std::vector<std::string> chips;
    std::optional<std::string> sub;
    bool operator==(GuideCardText const&) const = default;
};

/// The texts of the cue's step; none for `Launch`. `in_vr` picks the action menu's hint
/// over the desktop key for the OSC step.
std::optional<GuideCardText> guide_card_texts(GuideCardCue cue, Lang lang, bool in_vr);

/// A title and a sub text from the catalog, without chips.
GuideCardText guide_text_pair(Lang lang, MessageId title, MessageId sub);

/// The card: 760 (narrow), 960 (small) or 1200 wide, at most 640 high, without hit zones.
/// `bounce` (0 to 1) lifts the mascot. None for `Launch` or when the canvas cannot be made.
std::optional<PanelPicture> draw_guide_card(GuideCardCue cue, Lang lang, bool in_vr, float bounce, bool narrow);

/// The wide card: `max_width` clamped to 1100..2688 wide, at most 900 high, its texts in at
/// most three rows; `keep_sub` false drops the sub text. None for `Launch` or when the
/// canvas cannot be made.
std::optional<PanelPicture> draw_guide_card_wide(
    GuideCardCue cue, Lang lang, float bounce, std::int32_t max_width, bool in_vr, bool keep_sub);

/// One item of a wide card's row.
struct GuideRowItem {
    enum class Kind : std::uint8_t {
        Title,
        Sub,
        Chips,
    };
    Kind kind { Kind::Title };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    std::string text;               // the title or the sub (its laid-out lines when `laid_out`)
    std::int32_t size { 0 };        // the title's size
    bool wrapped { false };         // the title wraps
    bool laid_out { false };        // the sub is drawn as its laid-out lines
    std::vector<std::string> chips; // the chips
    std::vector<std::int32_t> chip_widths;
    std::int32_t arrow_width { 0 };
};

/// Draws a wide card's row at `y`, `row_height` high: its items from x 80, 40 px apart, each
/// centred vertically.
void draw_guide_row(draw::GdiCanvas& canvas, std::span<GuideRowItem const> items, std::int32_t y, std::int32_t row_height);

}
