// SPDX-License-Identifier: MIT
// The mailbox between the engine side of the program and the VR thread: queues of notices,
// headset messages, cues and capture replies, one-shot request flags and the hide request
// under the main lock (paired with `wake`), the VR status record and the input-priority
// pair under locks of their own, the status counter, and lock-free flags.
#pragma once

#include "core/guarded.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// A notice for the hand or wrist in the headset.
struct VrNotice {
    std::string title;
    std::string body;
    bool operator==(VrNotice const&) const = default;
};

/// A cue for the VR loop: a kind byte (a `CueKind`) and a value byte.
struct VrCue {
    std::uint8_t kind { 0 };
    std::uint8_t value { 0 };
    bool operator==(VrCue const&) const = default;
};

/// The events of the in-front cue. The numbers travel as the kind byte of a `VrCue`;
/// never renumber them.
enum class CueKind : std::uint8_t {
    /// One step of the count before a capture; the value is the digit (3, 2, 1).
    CountdownDigit = 0,
    /// A camera wait stopped; the value is a `CameraWaitEnd`.
    CameraWaitStopped = 1,
    /// A clip was posted; the value is a `PostedCue`.
    ClipPosted = 2,
    /// A problem to flag; the value is a `ProblemCue`.
    Problem = 4,
    /// A retake starts; the value is not read.
    RetakeStarted = 5,
};

/// Why a camera wait stopped.
enum class CameraWaitEnd : std::uint8_t {
    Cancelled = 0,
    RanOut = 1,
};

/// Where the player picks the target of a posted clip.
enum class PostedCue : std::uint8_t {
    /// At the desk, or no choice at all (a first clip).
    NoChoiceInVr = 0,
    /// The share choice is being shown in VR.
    ShareChoiceInVr = 1,
};

/// The problems the cue flags.
enum class ProblemCue : std::uint8_t {
    OscOff = 0,
    PostFailedNetwork = 1,
};

/// What the panel should close at its next look.
enum class HideRequest : std::uint8_t {
    None,
    /// Close only a send sheet that was shown automatically after a capture.
    OnlyAuto,
    /// Close the panel as its close button does.
    ClosePanel,
};

/// Each per-tick queue keeps at most this many entries; the oldest go first. The VR loop
/// drains them many times a second while connected and they are emptied while it is not,
/// so the limit only matters when the loop stalls.
inline constexpr std::size_t vr_queue_limit = 64;

/// The record behind the main lock.
struct VrMainRecord {
    std::vector<VrNotice> notice_queue;
    std::vector<std::string> vr_message_queue;
    std::vector<VrCue> cue_queue;
    std::vector<std::string> capture_reply_queue;
    bool panel_send_requested { false };
    bool wrist_send_requested { false };
    bool spatial_send_requested { false };
    bool panel_place_reset_requested { false };
    bool input_priority_changed { false };
    /// Something was posted; what the VR thread waits for while it is not connected.
    bool changed { false };
    HideRequest hide_request { HideRequest::None };
};

/// The VR block of the status snapshot, written by the VR thread.
struct VrStatus {
    bool supported { true };
    std::string state;
    std::optional<std::string> reason;
    bool window_panel { true };
    bool capture_shortcut { true };
    bool phone { false };
    std::optional<bool> panel;
    bool spatial { true };
    std::optional<std::string> input_priority;
    std::uint32_t panel_button_toggles { 0 };
    bool operator==(VrStatus const&) const = default;
};

/// Whether this program's SteamVR input should take priority (requested) and whether this
/// program turned that priority on itself (ours).
struct VrInputPriority {
    bool requested { false };
    bool ours { false };
    bool operator==(VrInputPriority const&) const = default;
};

/// Whether the spatial VR interface is on for an environment value: on unless exactly "0".
bool spatial_from_env(std::optional<std::string_view> value);
/// `spatial_from_env` of VELMARIN_VR_SPATIAL, read once per process.
bool spatial_ui_enabled();

/// The VR status record at creation: supported, the given state word and reason, window
/// panel and capture shortcut on, phone off, no panel, no priority word, no toggles.
VrStatus new_vr_status(std::optional<std::string> reason, std::string state);

class VrShared {
public:
    /// A block as created at start-up from the settings: empty queues, clear flags, the
    /// state word "waiting" when the VR features are on and "off" otherwise.
    VrShared(bool vr_overlay, VrInputPriority input_priority);

    Guarded<VrMainRecord> main;
    std::condition_variable wake;
    Guarded<VrStatus> status;
    Guarded<VrInputPriority> input;

    std::atomic<std::uint64_t> status_counter { 0 };

    std::atomic<bool> vr_enabled { false };
    std::atomic<bool> quit_requested { false };
    std::atomic<bool> vr_finished { true };
    /// When the VR loop last saw the compositor drop frames (monotonic ms of the engine's
    /// clock); -1 when it never did.
    std::atomic<std::int64_t> last_frame_drop_ms { -1 };
    std::atomic<bool> headset_worn { false };
    std::atomic<bool> vrchat_running { false };
    /// Published by the VR loop every tick for the share choice: the wrist card can take
    /// it, and it cannot take one now.
    std::atomic<bool> wrist_ready { false };
    std::atomic<bool> wrist_busy { false };
    /// Capture notices go to the small window instead of the wrist card (the connection has
    /// no wrist card).
    std::atomic<bool> notices_to_popup { false };
    /// The hand notifications are on and the wrist card exists.
    std::atomic<bool> hand_notify_on { false };
};

inline Guarded<VrStatus>::Guard lock_vr_status(VrShared& vr) { return vr.status.lock(); }
inline Guarded<VrInputPriority>::Guard lock_vr_input(VrShared& vr) { return vr.input.lock(); }

/// Whether the player is in VR now: the VR thread runs and the headset counts as worn
/// (which it only does while connected to SteamVR). A VR thread that waits for SteamVR
/// leaves the desktop's cues, notices and guide steps where they are.
inline bool vr_side_shows(VrShared const& vr) { return !vr.vr_finished.load() && vr.headset_worn.load(); }

/// Raises `changed` under the main lock, releases it, then wakes every waiter.
void wake_vr_thread(VrShared& vr);

/// Waits (with the main lock) until `changed` is raised or `limit` passes, then clears it.
/// Returns whether it was raised. Used by the VR thread while it has no connection.
bool wait_vr_wake(VrShared& vr, std::chrono::milliseconds limit);

/// Appends a text for the headset to `vr_message_queue`. Does not wake the VR thread.
void push_vr_request(VrShared& vr, std::string text);

/// Queues a notice for the hand or wrist when the headset is worn and VRChat runs; returns
/// whether it was queued.
bool push_vr_notice(VrShared& vr, std::string_view title, std::string_view body);

/// Appends a cue to `cue_queue` (the caller has decided that the headset takes it).
void push_vr_cue(VrShared& vr, VrCue cue);

/// Appends a reply to a capture started from the headset.
void push_capture_reply(VrShared& vr, std::string text);

/// Asks the wrist card to take the share choice when the headset is worn, VRChat runs and
/// the card is ready and not busy; returns whether the request was raised.
bool request_vr_send_panel(VrShared& vr);

/// Records a request to close the automatic send sheet (`only_auto`) or the panel, never
/// weakening a close-the-panel request already waiting, then wakes the VR thread.
void request_hide_vr_panel(VrShared& vr, bool only_auto);

/// Whether the spatial panel is usable right now: spatial UI on, headset worn, VRChat
/// running and a panel present.
bool spatial_vr_active(VrShared& vr);

/// Stores whether the VR panel is shown (absent: no panel); returns whether it changed.
bool set_vr_state(VrShared& vr, std::optional<bool> panel);

/// Stores the input-priority word; returns whether it changed.
bool set_vr_priority_word(VrShared& vr, std::optional<std::string_view> word);

/// What the VR thread does whenever it is not connected to SteamVR: the headset no longer
/// counts as worn, the wrist card is neither ready nor busy, and the per-tick queues (notices, messages,
/// cues, capture replies) are emptied, since nothing would ever take them.
void clear_vr_session(VrShared& vr);

/// Everything a VR loop tick takes from the main record at once.
struct VrTickIntake {
    std::vector<VrNotice> notices;
    std::vector<std::string> messages;
    std::vector<VrCue> cues;
    std::vector<std::string> capture_replies;
    bool panel_send_requested { false };
    bool wrist_send_requested { false };
    bool input_priority_changed { false };
};

/// Takes the per-tick queues whole and the tick's one-shot flags (read and cleared).
VrTickIntake take_vr_tick_intake(VrShared& vr);

}
