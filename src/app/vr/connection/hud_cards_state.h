// SPDX-License-Identifier: MIT
// What the connection keeps of the three head-locked pictures (the HUD line, the cue card
// and the guide card) and of the controller shortcuts, from one tick to the next. Each
// record starts cleared with the connection: nothing shown, nothing drawn, no shortcut
// seen, the palm card closed and the capture button released.
#pragma once

#include "app/settings.h"
#include "app/vr/card_pictures/guide_cards.h"
#include "app/vr/card_pictures/hud_pictures.h"
#include "app/vr/common/picture.h"
#include "app/vr/openvr/vr_gpu.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

/// A status line for the HUD with its style (the small window's state hands it over).
struct HudStatus {
    std::string text;
    HudStyle style { HudStyle::Neutral };
    bool operator==(HudStatus const&) const = default;
};

/// What the HUD overlay shows.
struct HudContent {
    enum class Kind : std::uint8_t { Status = 0,
        Banner = 1 };
    Kind kind { Kind::Status };
    std::string text;
    HudStyle style { HudStyle::Neutral };
    bool operator==(HudContent const&) const = default;
};

struct HudState {
    /// This tick's status line; written by the small window's state step before the HUD's.
    std::optional<HudStatus> status {};
    /// A banner that lives until `temporary_until` (connection clock, ms).
    std::optional<std::string> temporary {};
    std::int64_t temporary_until { 0 };
    /// What the overlay shows, and the language it was drawn in.
    std::optional<HudContent> shown_content {};
    Lang shown_lang { Lang::Ja };
    /// The placement set last.
    std::optional<HudContent::Kind> transform_kind {};
    bool shown { false };
    openvr::OnceKeys once_keys {};
};

/// A hand cue card as drawn, kept for reuse while its text, language and hand stay.
struct HandCueCardEntry {
    std::string text;
    Lang lang { Lang::Ja };
    /// 0 left, 1 right.
    std::uint8_t hand { 0 };
    std::uint8_t blink { 0 };
    PanelPicture picture {};
};

/// What the cue card last drew.
struct CueCardContent {
    std::uint8_t kind { 255 };
    std::uint8_t arg { 0 };
    Lang lang { Lang::Ja };
    /// Hand cues only.
    std::string text;
    bool operator==(CueCardContent const&) const = default;
};

/// Where the cue card sits: centred (the hand cue) or beside the head on a side.
enum class CueCardSide : std::uint8_t { Centre = 0,
    Left = 1,
    Right = 2 };

struct CueCardState {
    bool shown { false };
    /// The alpha, the side and the slide value set last.
    std::optional<float> alpha {};
    std::optional<CueCardSide> side {};
    float slide { 0 };
    std::optional<CueCardContent> drawn {};
    /// A picture was handed to the overlay.
    bool has_picture { false };
    /// At most the two blink phases of the hand cue on show.
    std::vector<HandCueCardEntry> cache {};
    /// The wrist card holds its palm notice back until then (connection clock, ms).
    std::optional<std::int64_t> palm_notice_hold {};
    /// The camera wait is shown (for its start and end lines).
    bool camera_wait_logged { false };
    /// The keys of the lines logged at most once.
    openvr::OnceKeys once_keys {};
};

/// What the guide card last drew.
struct GuideCardContent {
    std::uint8_t variant { 2 };
    std::array<std::uint8_t, 4> cue {};
    Lang lang { Lang::Ja };
    bool operator==(GuideCardContent const&) const = default;
};

enum class GuidePlacement : std::uint8_t { Compact = 0,
    Wide = 1 };

struct GuideCardState {
    bool shown { false };
    std::int64_t shown_since { 0 };
    /// The time the "done" step has shown, and the latch that hides it after 5 s.
    std::int64_t done_ms { 0 };
    bool done_latched { false };
    /// The "done" step was showable at the last tick (its time counts from then).
    bool done_counting { false };
    std::int64_t last_tick { 0 };
    std::optional<float> alpha {};
    std::uint32_t picture_width { 0 };
    /// What the overlay shows: the content of the last drawing that gave a picture.
    std::optional<GuideCardContent> drawn {};
    bool has_picture { false };
    std::optional<GuidePlacement> placement {};
    openvr::OnceKeys once_keys {};
    /// Draws the card (compact or wide) in place of the drawing kit's pictures when set;
    /// a test makes a drawing fail with it.
    std::function<std::optional<PanelPicture>(GuideCardCue cue, Lang lang, bool compact)> draw {};
};

/// The capture button and the two custom shortcuts (palm card, hand notifications).
struct ControllerShortcutState {
    /// The capture action as last reported: 0 released, 1 pressed.
    std::uint8_t capture_reported { 0 };
    bool capture_armed { false };
    std::int64_t capture_held_since { 0 };
    /// The long press of this hold has started a capture (or the hold began while the
    /// shortcut was off).
    bool capture_fired { false };
    /// The binding seen at the last tick, palm card then hand notifications; none at first.
    std::array<std::optional<CaptureShortcut>, 2> seen {};
    bool palm_card_open { false };
    std::int64_t palm_card_opened_at { 0 };
};

}
