// SPDX-License-Identifier: MIT
// What the wrist tells and what its presses do: the notice chosen by rank from the
// program's states, what a new notice sets off (vibration, log line, in-front cue, first
// hint), the badge's meaning, the palm-menu question, the hand binding, the bookkeeping of
// a change of the item on screen, the send-target row filled from the phone feed, the
// destinations of a send to the previous groups, and the routing of card and badge presses.
// Decisions over the wrist's state; the caller carries out what they return.
#pragma once

#include "app/vr/card_pictures/wrist_card.h"
#include "app/vr/card_pictures/wrist_pill.h"
#include "app/vr/common/vr_status_view.h"
#include "app/vr/wrist/card_content.h"
#include "app/vr/wrist/notice_kinds.h"
#include "app/vr/wrist/placement.h"
#include "app/vr/wrist/touch.h"
#include "app/vr/wrist/wrist_state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarin::vr {

/// The capture notice of the panel's state as the wrist reads it.
struct CaptureNotice {
    enum class Kind : std::uint8_t {
        None,
        SlotAlert, // `slot_key`, `type` (0 hourly, 1 now, 2 first clip)
        ShutterWait,
        AwaitingReview,
        FailureText, // `text`
    };
    Kind kind { Kind::None };
    std::string slot_key;
    std::uint8_t type { 0 };
    std::string text;
    std::uint64_t time { 0 };
};

/// The states the notice is chosen from, each with its time.
struct NoticeSources {
    /// When the recording began (read while the capture view is recording).
    std::uint64_t recording_since { 0 };
    std::optional<std::uint64_t> try_card_at;
    std::optional<CaptureFailure> failure;
    std::uint64_t failure_at { 0 };
    std::optional<SendTargetRow> send_row;
    std::uint64_t send_row_at { 0 };
    /// 1 sent, 0 captured, 2 none; its 20-second window ends at `sent_until`.
    std::uint8_t sent_flag { 2 };
    std::uint64_t sent_until { 0 };
    CaptureNotice capture;
    /// The called-up state card, since.
    std::optional<std::uint64_t> called_up_since;
};

/// The notice of this tick: the candidate of the smallest rank (the earlier one on equal
/// ranks), else the called-up card, else none.
std::optional<WristNotice> choose_wrist_notice(NoticeSources const& sources, VrStatusView const& view, std::uint64_t now);

/// The badge's variant; none while a test sequence runs or without a badge text.
BadgeVariant wrist_badge_variant(VrStatusView const& view, std::optional<CaptureTexts> const& texts, bool test_running);

/// A line of the connection's hint banner until a time.
struct HintBanner {
    std::string text;
    std::uint64_t until { 0 };
};

/// What a new notice asks of the caller.
struct NewNoticeEffects {
    /// The vibration to queue for the wrist hand (empty: none).
    std::span<HapticPulse const> pattern;
    /// Ask whether to show the in-front cue (capture alerts only).
    bool ask_cue { false };
    std::optional<HintBanner> hint;
    /// Store this first-hint count (and drop the cached status view).
    std::optional<std::uint8_t> store_hint_count;
};

/// The catalog message of the first hint for the place and hand.
MessageId first_hint_message(WristPlace place, std::uint8_t hand);

/// Handles the tick's notice: a kind up to Captured that is newer than the last one
/// vibrates, logs its line, asks for the cue and may show the first hint, unless quiet.
NewNoticeEffects wrist_new_notice(
    WristState& wrist, WristNotice const& notice, VrStatusView const& view, bool test_running, std::uint64_t now);

/// The question card that asks whether to hide the palm menu.
WristCard palm_question_card(Lang lang);

/// Closes a palm-menu question open for 15 s or more, with its line; true when it closed.
bool close_stale_palm_question(WristState& wrist, std::uint64_t now);

/// Binds the items to the hand's controller `device`. True when what is shown must be
/// hidden first (another hand, or another device for the same hand).
bool wrist_bind_hand(WristState& wrist, std::uint8_t hand, std::uint32_t device);

/// Forgets what is on screen and the input on it; true when the overlay must be hidden.
bool wrist_hide_state(WristState& wrist);

/// Forgets the touch and laser input and the pin; the transform is given again next tick
/// when the card was pinned.
void wrist_reset_touch(WristState& wrist);

/// What a change of the item on screen asks of the caller.
struct ModeChangeEffects {
    bool hide_overlay { false };
    /// The overlay's new width in metres.
    std::optional<float> width;
    /// Store a first-hint count of 0 (the large card was seen) and drop the status view.
    bool store_no_hints { false };
};

/// Moves to the item `mode`: closes the palm question unless the card shows, cancels the
/// press, lets go of the pin, and resets the input of the new item.
ModeChangeEffects wrist_mode_change(WristState& wrist, WristItemKind mode, std::uint8_t hint_count, std::uint64_t now);

/// The send-target row while it loads, once the feed has answered.
struct SendRowUpdate {
    enum class Kind : std::uint8_t {
        Wait,  // nothing new yet
        Row,   // show `row`
        Close, // no clip to send: close the row (the Later of the send card)
    };
    Kind kind { Kind::Wait };
    SendTargetRow row;
};

/// What the phone feed says, as the row needs it.
struct FeedForRow {
    bool groups_failed { false };
    std::uint64_t unsent_loads { 0 };
    std::optional<std::vector<GroupName>> groups;
    bool has_unsent { false };
    std::optional<std::vector<std::string>> previous_targets;
};

/// Completes a loading row once the unsent clips were read again after the pick and the
/// groups are known (or failed), with its lines.
SendRowUpdate complete_send_row(SendTargetRow const& current, FeedForRow const& feed, std::uint64_t unsent_loads_at_pick);

/// Where a send to the previous groups goes.
struct SendPreviousPlan {
    enum class Kind : std::uint8_t {
        Send,           // to `targets` (empty: to oneself, as the previous send was)
        ChooseOnScreen, // the previous groups are all gone: nothing is sent
        NoClip,         // nothing to send
    };
    Kind kind { Kind::NoClip };
    std::vector<std::string> targets;
};

/// The previous targets that are still among the groups (all of them when the groups are
/// unknown), with its line. Previous groups that are all gone are never sent to oneself.
SendPreviousPlan send_card_to_previous(bool has_clip, std::span<std::string const> previous,
    std::optional<std::span<GroupName const>> groups);

/// What a card press asks of the caller after the wrist's own bookkeeping.
struct CardPressPlan {
    enum class Kind : std::uint8_t {
        Nothing,
        VibrateOnly,       // the Sent pattern on the wrist hand (test sequence, OK)
        TurnHandNotifyOff, // hand notifications off, status view dropped, banner, Sent pattern, hide
        ApplyOnly,         // the panel action's local effect, nothing more
        SendPrevious,      // apply, then send to the previous groups
        PickOnScreen,      // apply, then let the player choose on screen
        RunAction,         // apply, then carry out the panel action
        OkVibrate,         // apply, then the Sent pattern
    };
    Kind kind { Kind::Nothing };
    std::optional<HintBanner> banner;
};

/// Handles a click on a card button: logs it, ends the called-up card where the button
/// does, opens or closes the palm question, and says what else to do.
CardPressPlan wrist_card_press(WristState& wrist, CalledUpCard& called_up, PanelAction action, VrStatusView const& view,
    bool test_running, bool has_spatial_panel, std::uint64_t now);

/// What a badge press asks of the caller besides a card press.
struct BadgePressPlan {
    enum class Kind : std::uint8_t {
        Nothing,
        CardPress,  // `card` holds the card press's plan
        ShowReview, // put the clip awaiting review up as the capture notice
    };
    Kind kind { Kind::Nothing };
    CardPressPlan card;
};

/// Handles a click on the wrist item: a card button when the card shows, else the badge's
/// variant.
BadgePressPlan wrist_badge_press(WristState& wrist, CalledUpCard& called_up, PanelAction action, VrStatusView const& view,
    bool test_running, bool has_spatial_panel, std::uint64_t now);

}
