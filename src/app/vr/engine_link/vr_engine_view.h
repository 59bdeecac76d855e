// SPDX-License-Identifier: MIT
// The VR thread's copy of what it needs from the engine state and the settings, refreshed
// under the engine lock at most every 100 ms unless the status moved or the mailbox brought
// something; and the live fields the loop writes into it every tick.
#pragma once

#include "app/engine/capture_state.h"
#include "app/engine/engine.h"
#include "app/engine/guide.h"
#include "app/settings.h"
#include "app/vr/common/vr_status_view.h"
#include "core/messages.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmarin::vr {

struct VrEngineView {
    // The capture state.
    CameraState camera { CameraState::Unknown };
    /// "posted", "ready", "recording", "staged", "vrchat_off" or "unpaired".
    std::string_view capture_word { "unpaired" };
    /// 2 posted, 4 recording, 5 staged, else the armed capture's sub-state: 1 with its
    /// open prompt (asked for, waiting for the camera), 0 otherwise.
    std::uint8_t capture_code { 0 };
    /// A capture can start now: the capture state word is "ready" (a capture is armed)
    /// while signed in. Every status view takes its capture button from it.
    bool can_capture { false };
    /// The current slot's day key and slot id joined by "/"; empty without a slot.
    std::string slot_key;
    bool has_slot { false };
    /// The current slot's kind (with `has_slot`).
    SlotKind slot_kind { SlotKind::Hourly };
    /// Service time (Unix ms): the end of the current slot's capture window, when known.
    std::optional<std::uint64_t> slot_window_end;
    /// The small window's notice: the engine's error, else its warning message, else the
    /// OSC-off hint when OSC seems off and no OSCQuery port was chosen; empty for none.
    std::string notice;

    std::uint64_t server_now_ms { 0 };
    std::int32_t region_offset_min { 540 };
    Lang lang { Lang::Ja };
    GuideCue guide {};
    bool guide_active { false };
    /// The capture prompts are softened or stopped after the day's first posted clip: new
    /// notices at the wrist give no vibration, line or colour.
    bool quiet { false };
    /// The version of a downloaded update that is ready to install.
    std::optional<std::string> update_version;
    /// Service time (Unix ms): the start of the next slot.
    std::optional<std::uint64_t> next_start;
    /// The capture alert interval, when the engine holds the service's interval record: its
    /// minutes while its alerts are on, else 0 (the service keeps "off" as 60 minutes
    /// without alerts).
    std::optional<std::uint32_t> interval_min;
    /// Service time (Unix ms): when the recording of the last clip kept in this run ended.
    std::optional<std::uint64_t> captured_at;
    /// The posted clip of the current slot may still be retaken.
    bool retake_allowed { false };

    bool vrchat_running { false };
    bool signed_in { false };

    // Settings.
    bool confirm_post { false };
    /// The hourly and the NOW capture alerts.
    bool notify_hourly { true };
    bool notify_now { true };
    bool sound { true };
    bool vr_haptics { true };
    bool vr_hand_notify { true };
    bool vr_front_cue { true };
    bool vr_capture_shortcut { true };
    bool vr_phone { false };
    std::uint8_t vr_wrist_hint { 3 };
    std::optional<BoardPlace> vr_popup_place;
    std::optional<BoardPlace> vr_window_place;
    PanelSlots vr_panel_slots {};
    bool wrist_hand_right { false };
    bool phone_hand_right { false };
    /// 0 "both", 1 "palm", 2 "button".
    std::uint8_t phone_show { 0 };
    /// `parse_wrist_place`: 0 palm, 1 arm, 2 wrist.
    std::uint8_t wrist_place { 0 };
    PanelFollow panel_follow { PanelFollow::Fixed };
    CaptureShortcut panel_toggle { 0 };
    CaptureShortcut palm_button { 0 };
    CaptureShortcut hand_notify_button { 0 };

    // What the popup's panel state follows, copied with the rest under the lock.
    CapturePhase phase { CapturePhase::Idle };
    /// Service time (Unix ms): the end of the armed capture's window.
    std::optional<std::uint64_t> window_until;
    /// Service time (Unix ms): the staged clip's deadline.
    std::optional<std::uint64_t> post_deadline;
    std::optional<std::filesystem::path> staged_poster;
    /// Moves with each successful post (the engine's post count).
    std::uint64_t clip_counter { 0 };
    /// The engine's latest result notice for the headset and its number (0: none yet).
    std::uint64_t notice_seq { 0 };
    std::optional<PanelNotice> result_notice;
    /// A post or a retake runs.
    bool busy { false };
    bool now_slot { false };
    bool first_capture { false };
    /// Recording starts as soon as VRChat's camera opens.
    bool camera_autostart { false };
    bool osc_off { false };

    // Live fields, written by the loop every tick.
    bool worn { false };
    /// Absent: no tool-window board.
    std::optional<bool> board_shown;
    bool panel_shown { false };
    bool panel_show_pending { false };
    /// Absent: no spatial panel.
    std::optional<bool> web_panel_in_use;
    bool wrist_present { false };
    bool notices_to_popup { false };
    bool trigger_unreadable { false };

    // The cue card's inputs.
    /// A capture request waits for VRChat's camera to open.
    bool camera_wait { false };
    /// The guide speaks for the capture now: an OSC-off cue would tell the same thing.
    bool guide_busy { false };
};

/// The defaults of the three shortcut settings.
inline constexpr CaptureShortcut default_panel_toggle = shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_up);
inline constexpr CaptureShortcut default_palm_button = shortcut::pack(shortcut::right, shortcut::none, shortcut::press_double);
inline constexpr CaptureShortcut default_hand_notify_button = shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_down);

/// Copies the engine's part of the view from `state` at monotonic time `now_mono_ms` into
/// `view`, reusing its texts' storage. The caller holds the engine lock. The live fields are
/// left as they are.
void fill_engine_view(VrEngineView& view, EngineState const& state, std::uint64_t now_mono_ms, std::uint64_t unix_now_ms);

}
