// SPDX-License-Identifier: MIT
// What the wrist shows for a notice: the palm card's words, buttons, mark and colour in the
// status's language, the send-target button from the previous destinations, the card's
// buttons as touch targets on its plane, and the small badge's texts. Pure functions of
// their arguments; the wrist tick calls them every tick and draws only what changed.
#pragma once

#include "app/vr/card_pictures/wrist_card.h"
#include "app/vr/card_pictures/wrist_pill.h"
#include "app/vr/common/hit_zones.h"
#include "app/vr/common/vr_status_view.h"
#include "app/vr/wrist/notice_kinds.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmarin::vr {

/// A press target of a wrist item, in metres on the item's plane (x right, y up, origin at
/// its centre).
using TouchTarget = ShapeZone;

/// Pixels per metre of the card plane.
inline constexpr float card_px_per_m = 4800.0F;

/// What a card takes from the status's clock: the capture window's time left, as the card
/// shows it.
struct CardClock {
    std::optional<std::uint64_t> minutes; // `minutes_left`
    std::optional<std::uint64_t> seconds; // whole seconds left (the "m:ss" texts)
    std::uint16_t window_share { 1000 };  // of the last ten minutes, in thousandths
    std::uint16_t period_share { 1000 };  // of the alert interval, in thousandths
    bool operator==(CardClock const&) const = default;
};

/// The card's clock at the status's `server_now_ms`.
CardClock card_clock(VrStatusView const& view);

/// The card's content for a notice, in the status's language at its `server_now_ms`.
WristCard build_wrist_card(WristNotice const& notice, VrStatusView const& view);

/// The same at `clock`, which the card reads instead of the status's `server_now_ms`.
WristCard build_wrist_card(WristNotice const& notice, VrStatusView const& view, CardClock const& clock);

/// A built card with what it was built from.
struct KeptWristCard {
    WristNotice notice;
    VrStatusView view; // its `server_now_ms` is not compared: `clock` stands for it
    CardClock clock;
    WristCard card;
};

/// `build_wrist_card`, taken from `kept` while the notice, the status and the card's clock
/// are the same as when it was built (its texts count down by the second, the tick runs
/// ninety times as often); built and kept otherwise.
WristCard const& kept_wrist_card(std::optional<KeptWristCard>& kept, WristNotice const& notice, VrStatusView const& view);

/// The two-line capture prompt (first line, a line break, second line) of the slot's kind
/// with the capture key's words.
std::string capture_prompt_text(VrStatusView const& view);

/// The player's words for a failure in `lang`.
std::string failure_text(Lang lang, CaptureFailure const& failure);

/// The time left before `deadline` in whole minutes rounded up; none without a deadline or
/// once it passed.
std::optional<std::uint64_t> minutes_left(std::optional<std::uint64_t> deadline, std::uint64_t now);

/// "m:ss" of the time left before `deadline`; none without a deadline or once it passed.
std::optional<std::string> remaining_clock_text(std::optional<std::uint64_t> deadline, std::uint64_t now);

/// A group as (id, name).
using GroupName = std::pair<std::string, std::string>;

/// The send-target button from the groups and the ids the previous send went to: choose on
/// screen without a previous list or when it names none of the groups, only me for an
/// empty list, else the one group's name or the number of named groups.
SendTargetRow send_target_button(std::span<GroupName const> groups, std::optional<std::span<std::string const>> previous);

/// The card's buttons as touch targets on a picture `height_px` tall (576 wide), followed
/// by the "hide the palm menu" target when the card offers it.
std::vector<TouchTarget> card_touch_targets(WristCard const& card, std::uint32_t height_px);

/// The badge's one target (capture now) for its picture's size.
TouchTarget badge_touch_target(std::uint32_t width_px, std::uint32_t height_px);

/// The small badge's texts; none when nothing may show.
std::optional<CaptureTexts> wrist_capture_texts(VrStatusView const& view);

/// The capture view byte of the status (0 to 5).
std::uint8_t capture_view_of(VrStatusView const& view);

/// The slot's notice type of the status: 1 for a "now" slot, else 0.
std::uint8_t slot_notice_type_of(VrStatusView const& view);

}
