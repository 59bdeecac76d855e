// SPDX-License-Identifier: MIT
// Small operations on the VR panel's records: the empty panel feed, the equality of one
// part of the spatial panel's view that lets an unchanged panel skip its redraw, and the
// popup's panel state: the open prompt, the headset's notice, the result badge and the
// wrist card's send state, brought up to date from the tick's status and turned into the
// popup's card and badge. Plain functions of values; times are Unix ms given by the caller.
#pragma once

#include "app/vr/common/popup_card.h"
#include "app/vr/common/vr_status_view.h"
#include "app/vr/feed/feed_state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin::vr {

/// A capture window is open; title and body come from the engine's capture notice.
struct CaptureWindowPrompt {
    std::string title;
    std::string body;
    /// 2 the first capture, 1 a "now" slot, 0 an "hourly" slot.
    std::uint8_t kind { 0 };
    std::uint64_t since { 0 };
    bool operator==(CaptureWindowPrompt const&) const = default;
};

/// The capture was asked for and waits for VRChat's camera.
struct CameraWaitPrompt {
    std::uint64_t since { 0 };
    bool operator==(CameraWaitPrompt const&) const = default;
};

/// A staged clip waits for the player's yes.
struct PostClipPrompt {
    std::uint64_t since { 0 };
    bool operator==(PostClipPrompt const&) const = default;
};

/// A capture from the headset was refused at `since`.
struct CaptureFailedPrompt {
    std::string title;
    std::string detail;
    std::uint64_t since { 0 };
    bool operator==(CaptureFailedPrompt const&) const = default;
};

using PanelPrompt = std::variant<CaptureWindowPrompt, CameraWaitPrompt, PostClipPrompt, CaptureFailedPrompt>;

/// What the wrist card shows of a send: one of three fixed kinds, a text, or a kind with
/// a number. The wrist card sets and words it.
struct CardSendState {
    struct Fixed {
        std::uint8_t kind { 0 }; // 0 to 2
        bool operator==(Fixed const&) const = default;
    };
    struct Counted {
        std::uint64_t value { 0 };
        bool operator==(Counted const&) const = default;
    };
    std::variant<Fixed, std::string, Counted> value;
    bool operator==(CardSendState const&) const = default;
};

/// The result badge.
enum class PanelBadge : std::uint8_t {
    Captured = 0,
    Sent = 1,
    CaptureFailed = 2,
    None = 255,
};

/// The popup's state for one VR session. Created empty when the session starts.
struct PanelState {
    /// The sequence number of the last status notice seen.
    std::optional<std::uint64_t> notice_seq;
    /// When the trial wrist card was shown; dropped by CardOk and 60 s after it was set.
    std::optional<std::uint64_t> trial_card_since;
    /// The slot the player answered Later (or Cancel on a staged clip) to.
    std::optional<std::string> snoozed_slot;
    /// The slot of the last capture notice shown.
    std::optional<std::string> prompted_slot;
    /// Why the last VR capture was refused: the dashboard card's note until `refusal_until`.
    std::optional<std::string> refusal_text;
    std::uint64_t refusal_until { 0 };
    std::optional<PanelPrompt> prompt;
    /// The latest notice for the headset, shown since `notice_since`.
    std::optional<PanelNotice> notice;
    std::uint64_t notice_since { 0 };
    std::optional<CardSendState> card_send;
    std::uint64_t card_send_since { 0 };
    PanelBadge badge { PanelBadge::None };
    std::uint64_t badge_until { 0 };
    /// The phase byte seen at the last upkeep; 255 before the first.
    std::uint8_t seen_phase { 255 };
    std::uint64_t seen_clip_counter { 0 };
    /// When the phase last became recording.
    std::uint64_t recording_since { 0 };
    /// The player pressed Capture in the popup.
    bool capture_requested { false };
    /// The clip counter moved while a clip was staged: the badge is still due.
    bool clip_counter_changed { false };
    /// The status's `popup_mode` at the last update.
    bool popup_mode { false };
    bool operator==(PanelState const&) const = default;
};

/// What the popup overlay shows: its card (when a prompt is open and the popup is in use)
/// and, apart from it, the badge.
struct PopupView {
    std::optional<PopupCard> card;
    std::optional<std::string> badge_text;
    /// 1 recording, 2 done, 3 failed; meaningful only with a text.
    std::uint8_t badge_kind { 0 };
};

/// The dashboard card followed by the popup's view.
struct PopupContent {
    PopupCard dashboard;
    PopupView popup;
};

/// The popup event of `panel_sync_status`: show the popup for a confirmation.
inline constexpr std::uint8_t popup_event_confirm = 1;

/// Opens the capture-window prompt for a capture notice. False when it opened; true when it
/// did not (headset off, VRChat not running, the slot snoozed, recording or a clip staged).
bool open_capture_prompt(
    PanelState& state, VrStatusView const& status, std::string_view title, std::string_view body, std::uint64_t now);

/// A capture through the VR shortcut that the engine refused with `reason`: a
/// "Couldn't capture" prompt when none is open and the headset is on, else the dashboard
/// card's note for 8 s.
void panel_capture_notice(PanelState& state, VrStatusView const& status, std::string_view reason, std::uint64_t now);

/// The per-tick upkeep after the two above: notices, phase changes, the clip counter, the
/// prompt's moves, time-outs and expiries. Gives one `popup_event_confirm` for each time
/// the popup should show for a confirmation.
std::vector<std::uint8_t> panel_sync_status(PanelState& state, VrStatusView const& status, std::uint64_t now);

/// The popup's card and badge, after the upkeep. No card while SteamVR's dashboard shows.
PopupView build_popup_view(PanelState const& state, VrStatusView const& status, bool dashboard_visible);

/// The dashboard card, with the pending refusal as its note.
PopupCard panel_status_lines(PanelState const& state, VrStatusView const& status);

/// The dashboard card and the popup's view (as with the dashboard closed).
PopupContent compose_popup_content(PanelState const& state, VrStatusView const& status);

/// The local effect of a pressed action, before it is carried out elsewhere; returns it.
PanelAction apply_panel_action(PanelState& state, PanelAction action, VrStatusView const& status);

/// Sets the headset's notice. A burst of notices within 5 s of one another shares the
/// first one's start; "Couldn't capture" (kind 3) does not replace a kind-0 notice younger
/// than 5 s.
void panel_set_notice(PanelState& state, PanelNotice notice, std::uint64_t now);

/// Replaces the wrist card's send state while one is shown (its time stamp stays);
/// dropped when none is.
void update_card_send_state(PanelState& state, CardSendState value);

}
