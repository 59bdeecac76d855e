// SPDX-License-Identifier: MIT
// The VR loop's copy of the program status that the panel texts and pictures read: built
// each tick from the engine state and settings, then handed by value to the drawing side.
#pragma once

#include "app/settings.h"
#include "core/messages.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmarin::vr {

/// Where the capture flow stands, as the headset pictures tell it.
enum class CapturePhase : std::uint8_t {
    Armed = 0,          // a capture window may be open
    AwaitingCamera = 1, // the capture was asked for and waits for the camera
    Idle = 2,           // the title follows the slot word
    // 3 is never made; readers take it as AwaitingCamera.
    Recording = 4,
    Ready = 5, // a staged clip awaits the post decision
};

/// The mirrored tool window's board.
enum class WindowPanelState : std::uint8_t {
    Closed = 0,
    Open = 1,
    Unavailable = 2,
};

/// The drawn panel's toggle.
enum class PanelToggleState : std::uint8_t {
    Hidden = 0,
    Shown = 1,
    Unavailable = 2,
};

/// The engine's latest notice for the headset: one of four fixed kinds (kind 0 carries a
/// byte of detail) or a free text. The wrist card words it; the panel state only stores,
/// replaces and expires it.
struct PanelNotice {
    struct Fixed {
        std::uint8_t kind { 0 }; // 0 to 3
        std::uint8_t detail { 0 };
        bool operator==(Fixed const&) const = default;
    };
    std::variant<Fixed, std::string> value;

    static PanelNotice fixed(std::uint8_t kind, std::uint8_t detail = 0) { return { Fixed { kind, detail } }; }
    static PanelNotice text(std::string words) { return { std::move(words) }; }
    /// Whether it is the fixed kind `kind`.
    bool is_kind(std::uint8_t kind) const
    {
        auto const* fixed_kind = std::get_if<Fixed>(&value);
        return fixed_kind != nullptr && fixed_kind->kind == kind;
    }
    bool operator==(PanelNotice const&) const = default;
};

struct VrStatusView {
    CapturePhase phase { CapturePhase::Idle };
    /// The current slot's word: "posted", "staged", "unpaired", "vrchat_off" or another.
    std::string slot_state;
    bool can_capture { false };
    /// Unix ms: the end of the open capture window.
    std::optional<std::uint64_t> window_until;
    /// Unix ms: the last moment to post the staged clip.
    std::optional<std::uint64_t> post_deadline;
    std::optional<std::filesystem::path> staged_poster;
    /// A warning line for the card.
    std::optional<std::string> extra_line;
    /// The region's UTC offset for clock texts.
    std::int32_t region_offset_min { 540 };
    /// Auto-send is off.
    bool confirm_post { false };
    /// A post is in progress.
    bool busy { false };
    /// A controller trigger could not be read for a while.
    bool triggers_unreadable { false };
    /// Recording starts as soon as VRChat's camera opens.
    bool camera_autostart { false };
    Lang lang { Lang::En };
    /// Unix ms: the start of the next slot.
    std::optional<std::uint64_t> next_start;
    /// Unix ms: when the last clip was captured.
    std::optional<std::uint64_t> captured_at;
    /// The server-corrected now of this tick (Unix ms).
    std::uint64_t server_now_ms { 0 };
    bool sound { false };
    bool vr_haptics { false };
    /// The capture prompts go to the wrist card.
    bool prompts_to_wrist { false };
    bool wrist_hand_right { false };
    /// The capture prompts go to the popup.
    bool popup_mode { false };
    /// A moved popup position is stored.
    bool popup_moved { false };
    WindowPanelState window_panel { WindowPanelState::Unavailable };
    PanelToggleState panel_toggle { PanelToggleState::Unavailable };
    /// SteamVR's dashboard is open.
    bool dashboard_open { false };

    // What the popup's panel state follows.
    /// The current slot's key.
    std::optional<std::string> slot_key;
    /// The sequence number of `notice`.
    std::uint64_t notice_seq { 0 };
    std::optional<PanelNotice> notice;
    /// Changes each time a clip is kept.
    std::uint64_t clip_counter { 0 };
    bool vrchat_running { false };
    /// The headset is on.
    bool worn { false };
    /// The capture target is a "now" slot.
    bool now_slot { false };
    /// The capture target is the first capture.
    bool first_capture { false };
    /// The VR capture shortcut is on.
    bool shortcut_on { false };
    /// VRChat's OSC seems to be off.
    bool osc_off { false };

    // What the wrist items read besides the fields above (the phase is their capture view,
    // `slot_state` the idle reason, `window_until` the deadline, `post_deadline` the review
    // deadline, `next_start` the next alert, `busy` the post in progress).
    /// The wrist items may show this tick.
    bool wrist_allowed { true };
    /// New notices give no vibration, log line, first hint or dot colour.
    bool quiet { false };
    /// The palm menu (hand notifications) is on.
    bool hand_notify { true };
    /// Where the items sit: 0 palm, 1 arm, 2 wrist.
    std::uint8_t wrist_place { 0 };
    /// The small badge may offer more than the update line.
    bool badge_allowed { true };
    /// First hints still to show.
    std::uint8_t hint_count { 0 };
    /// The guide's state: stage in the top byte, mode in the low byte.
    std::uint32_t guide { 0 };
    /// The capture alert interval in minutes.
    std::optional<std::uint32_t> interval_min;
    bool notify_hourly { true };
    bool notify_now { true };
    /// The staged clip may still be retaken.
    bool retake_allowed { false };
    /// 1 when the capture key is the left stick's long press.
    std::uint8_t stick_shortcut { 0 };
    /// The binding that shows the palm menu and its label in `lang`, when it has one.
    CaptureShortcut palm_button { shortcut::pack(shortcut::left, shortcut::none, 0) };
    std::optional<std::string> palm_button_label;
    /// The language `palm_button_label` was worked out in, once it was.
    std::optional<Lang> palm_label_lang;
    /// The binding that toggles the spatial panel.
    CaptureShortcut panel_toggle_binding { shortcut::pack(shortcut::left, shortcut::none, 0) };
    /// The version of an update that is ready to install.
    std::optional<std::string> update_version;

    bool operator==(VrStatusView const&) const = default;
};

}
