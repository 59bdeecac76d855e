// SPDX-License-Identifier: MIT
// Everything that changes at run time, behind the Engine's one mutex.
//
// Ownership: a sub-state with operations is changed only through its operations; flows
// read its fields freely but never assign them. Those are the capture (`CaptureMachine`),
// the VRChat session (`VrchatSession`), onboarding and the guide (`OnboardingState`,
// `GuideState`), the account (`AccountState`) and the login (`LoginSession`). The other
// fields are plain records still written by the flows named beside them.
#pragma once

#include "app/engine/account_state.h"
#include "app/engine/analytics.h"
#include "app/engine/capture_machine.h"
#include "app/engine/clip_files.h"
#include "app/engine/login_session.h"
#include "app/engine/onboarding_state.h"
#include "app/engine/vrchat_session.h"
#include "app/settings.h"
#include "core/api/records.h"
#include "core/capture/recorded_clip.h"
#include "core/clock.h"
#include "core/log_parser.h"
#include "core/timer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velmarin {

/// The retake record: the slot of the last posted clip and that clip's service id.
struct RetakeRecord {
    CaptureSlot slot;
    std::string clip_id;
};

/// A guest clip kept until sign-up.
struct QueuedClip {
    std::string day;
    std::string slot;
    SlotKind kind { SlotKind::Hourly };
    std::uint64_t recorded_at { 0 };
    ClipFiles files;
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
};

/// The clip kept from before login.
struct PendingFirst {
    std::uint64_t recorded_at { 0 };
    ClipFiles files;
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
};

/// Nearby presence bookkeeping.
struct NearbyState {
    struct Presence {
        std::string instance_key;
        std::uint64_t at_ms { 0 };
    };
    std::optional<Presence> last_presence;
    std::set<std::string> seen_invites;
};

/// The new-world prompt's bookkeeping.
struct WorldNudgeState {
    /// Service time (Unix ms) of the last new-world prompt.
    std::optional<std::uint64_t> last_prompt_at;
    /// Service time (Unix ms) of the last hourly prompt that was not held back, written
    /// by the moment loop.
    std::optional<std::uint64_t> last_hourly_prompt_at;
    std::string prompted_day;
    /// Worlds already prompted on `prompted_day`.
    std::vector<std::string> prompted_worlds;
    std::optional<std::string> last_joined_world;
    /// The world waiting for its prompt. A join that stores one first raises
    /// `join_count`, so the waiting world always belongs to the join numbered `join_count`.
    std::optional<std::string> waiting_world;
    std::uint64_t join_count { 0 };
    /// Service time (Unix ms) of the last recorded clip, written by the capture flow.
    std::optional<std::uint64_t> last_clip_at;
    std::optional<std::string> late_now_day;
    /// The timer job that decides the waiting world's prompt.
    TimerHandle wait;
};

/// The moment poll's own bookkeeping for this run.
struct MomentLoopState {
    /// The (day, slot) pairs already announced in this run.
    std::set<std::pair<std::string, std::string>> announced;
    /// The short label of the last failed poll and how many polls in a row failed with it.
    std::optional<std::string> fail_label;
    std::uint32_t fail_count { 0 };
};

/// The self-update state.
struct UpdateStatus {
    /// "none", "downloading", "ready", "installing", "error" or "busy".
    std::string state { "none" };
    std::optional<std::string> version;
    bool requested { false };
    std::optional<std::uint64_t> done;
    std::optional<std::uint64_t> total;
    std::optional<std::string> reason;
};

/// A lens failure kind with the error text shown for it.
struct LensFail {
    LensFailKind kind { LensFailKind::Other };
    std::string text;
};

/// The preview of the staged clip.
struct PreviewInfo {
    std::optional<std::string> thumb;
};

/// The last clip's entry; its files lie in the folder "last" of the clip work folder.
struct LastClipEntry {
    std::uint64_t seq { 0 };
    bool has_selfie { false };
    bool osc_missed { false };
    bool first { false };
    bool in_vr { false };
};

/// Where a capture request came from; the values are the request's wire form.
enum class CaptureTrigger : std::uint8_t {
    Vr = 0,
    Hotkey = 1,
    /// A prompt notification's button or a capture link.
    Toast = 2,
    /// The web UI's capture command.
    App = 3,
};

/// Where the armed capture's open prompt came from; the values are the status's form.
enum class PromptSource : std::uint8_t {
    Toast = 0,
    App = 1,
    Vr = 2,
};

/// "toast", "app" or "vr".
char const* prompt_source_word(PromptSource source);

/// A camera wait of the capture coordinator.
struct CameraWait {
    /// Monotonic milliseconds.
    std::uint64_t deadline { 0 };
    /// The value of `CaptureFlowState::camera_wait_seq` given to this wait.
    std::uint64_t wait_id { 0 };
    CaptureTrigger trigger { CaptureTrigger::App };
};

/// The capture flow's bookkeeping.
struct CaptureFlowState {
    std::optional<PreviewInfo> preview;
    std::optional<LastClipEntry> last_clip;
    /// A post or a retake is in progress.
    bool busy { false };
    /// The recording just staged could not confirm the camera over OSC; the last-clip entry
    /// of its post takes it.
    bool osc_missed { false };
    std::optional<CameraWait> camera_wait;
    /// Raised before each camera wait is armed; the new value is the wait's id.
    std::uint64_t camera_wait_seq { 0 };
    /// The OSCQuery port of the VRChat whose camera could not be opened over OSC; no
    /// further opening is tried while the port is the same.
    std::optional<std::uint16_t> osc_open_failed_port;
    /// Where the armed capture's open prompt came from.
    PromptSource prompt_source { PromptSource::Toast };
    /// A clip of a signed-out capture was discarded.
    bool local_clip_discarded { false };
    /// Monotonic milliseconds until which lens recording is skipped (a lens recording found
    /// no sender).
    std::optional<std::uint64_t> lens_skip_until;
    /// A camera Mode that may have been left set in VRChat's camera.
    std::optional<std::int32_t> stray_camera_mode;
    /// What started the last recording: "vr", "toast", "app" or "shutter".
    std::string capture_trigger { "shutter" };
    /// The capture run's marks: when the last recording ended (Windows file time), when the
    /// shutter path last read the camera Mode and when the last chatbox notice went out
    /// (monotonic ms).
    std::optional<std::uint64_t> last_recording_end;
    std::optional<std::uint64_t> camera_mode_read_at;
    std::optional<std::uint64_t> chatbox_notice_at;
    /// The last successful recording asked for a selfie that OSC trouble kept away.
    bool selfie_missed_osc { false };
    /// A 3-2-1 countdown runs.
    bool quick_capture_busy { false };
    /// Service time (Unix ms) until which the armed capture's open prompt holds.
    std::optional<std::uint64_t> open_prompt_until;
    /// The camera watch's OSCQuery health: 0 failing, 1 read, 2 nothing to read or timing out.
    std::uint8_t oscquery_health { 2 };
};

/// The latest result notice for the VR pictures.
struct VrResultNotice {
    struct PostFailed {
    };
    struct DeadlinePassed {
    };
    std::uint64_t seq { 0 };
    std::variant<LensFailKind, std::string, PostFailed, DeadlinePassed> notice;
};

/// The token a capture link must carry, with the prompt's day and slot.
struct CaptureLinkToken {
    std::string token;
    std::string day;
    std::string slot;
};

struct EngineState {
    explicit EngineState(Settings loaded = default_settings())
        : settings(std::move(loaded))
    {
    }

    Settings settings;
    std::uint32_t hand_notify_off_saves { 0 };
    bool hand_notify_was_off { false };

    std::optional<std::string> message;
    bool message_warn { false };
    std::optional<std::string> error;
    bool error_clears_on_poll { false };

    ClockSkew clock;

    /// The signed-in account and what this run told the service about the player.
    AccountState account_state;

    /// VRChat's process, log, OSC, OSCQuery and camera.
    VrchatSession session;

    /// The service's last answer about the day and its moments.
    std::optional<Moment> moment;
    std::optional<RetakeRecord> slot;
    /// The one capture; changed only through its operations.
    CaptureMachine capture;

    std::optional<std::uint64_t> next_poll_wait_ms;
    std::optional<std::uint64_t> kept_post_attempt_at;
    std::vector<QueuedClip> guest_queue;
    std::optional<PendingFirst> kept_clip;
    /// The kept clip is waiting to be carried to the signed-in account.
    bool kept_carry_pending { false };
    MomentLoopState moment_loop;

    AnalyticsState analytics;

    NearbyState nearby;
    WorldNudgeState world_nudge;
    UpdateStatus update;
    /// The login in progress.
    LoginSession login_session;
    OnboardingState onboarding;
    std::optional<std::string> unsent_clip_id;
    /// How many of the player's clips the service last listed as unsent.
    std::optional<std::uint64_t> unsent_count;
    GuideState guide;
    std::optional<LensFail> lens_fail;
    CaptureFlowState capture_flow;

    std::optional<std::string> posted_clip_id;
    std::uint64_t post_count { 0 };
    std::uint64_t last_clip_seq { 0 };
    std::optional<std::uint64_t> last_post_at;
    bool selfie_failed { false };
    bool kept_post_running { false };
    /// The clip kept from before login is being posted.
    bool first_clip_carry_active { false };
    bool login_joined_group { false };
    std::optional<bool> nearby_visible;
    std::optional<VrResultNotice> vr_result_notice;
    std::optional<CaptureLinkToken> capture_link_token;
    std::optional<std::uint16_t> tool_opened_camera;
    /// The timer job that takes the last reminder prompt down.
    TimerHandle reminder_removal;
};

/// A device token is stored: signed in for every check of the engine.
inline bool signed_in(EngineState const& state) { return state.settings.token.has_value(); }

}
