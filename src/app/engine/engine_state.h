// SPDX-License-Identifier: MIT
// Everything that changes at run time, behind the Engine's one mutex.
//
// Ownership: every field has one writer, named in the comment beside it, and flows read
// every field freely.
// - A field with operations (its record's member functions, or functions declared with it)
//   is changed only through them: the capture (`CaptureMachine`), the capture flow
//   (`CaptureFlowState`), the VRChat session
//   (`VrchatSession`), onboarding and the guide (`OnboardingState`, `GuideState`), the
//   account (`AccountState`), the login (`LoginSession`), the clock offsets (`ClockSkew`),
//   the guest queue (guest_queue.h), analytics (analytics.h), the new-world prompt
//   (`WorldNudgeState`), the nearby presence (`NearbyState`), the settings
//   (settings_changes.h and the settings setters of engine.h), and the fields whose
//   operations are declared below (the status texts, the retake record, the kept clip,
//   the VR result notice, the capture-link token).
// - A field owned by a flow is assigned only by that flow's files; other flows change it
//   through the operations named beside it, if at all.
// The operations that change several records at once (`forget_account`, `forget_uploaded`,
// `drop_staged_clip`) are declared here too.
#pragma once

#include "app/engine/account_state.h"
#include "app/engine/analytics.h"
#include "app/engine/capture_flow_state.h"
#include "app/engine/capture_machine.h"
#include "app/engine/clip_files.h"
#include "app/engine/login_session.h"
#include "app/engine/onboarding_state.h"
#include "app/engine/vrchat_session.h"
#include "app/engine/world_nudge_state.h"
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
#include <string_view>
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

/// Nearby presence bookkeeping; changed only through its operations.
struct NearbyState {
    struct Presence {
        std::string instance_key;
        std::uint64_t at_ms { 0 };
    };
    std::optional<Presence> last_presence;
    std::set<std::string> seen_invites;

    /// The service took a presence in `instance_key` at `at_ms` (monotonic).
    void note_presence(std::string instance_key, std::uint64_t at_ms);
    /// No presence stands: it was withdrawn, reported as none, or the token was refused.
    void forget_presence();
    /// Whether invitation `id` is new; from now on it counts as seen.
    bool see_invite(std::string const& id);
    /// A signed-out device reports no presence; the next sign-in starts afresh.
    void sign_out();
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

/// The latest result notice for the VR pictures.
struct VrResultNotice {
    struct PostFailed {
    };
    struct DeadlinePassed {
    };
    using Notice = std::variant<LensFailKind, std::string, PostFailed, DeadlinePassed>;
    std::uint64_t seq { 0 };
    Notice notice;
};

/// The token a capture link must carry, with the prompt's day and slot.
struct CaptureLinkToken {
    std::string token;
    std::string day;
    std::string slot;
};

/// Whether a status error disappears at the next successful moment poll.
enum class ClearsOnPoll : bool {
    No,
    Yes,
};

struct EngineState;

// The status texts: `message`, `message_warn`, `error` and `error_clears_on_poll` change
// only through these.

/// Puts the status message (a warning when `warn`) and clears the status error.
void put_status_message(EngineState& state, std::string text, bool warn);
/// Puts the status error, leaving the message as it is.
void put_status_error(EngineState& state, std::string text, ClearsOnPoll clears_on_poll);
void clear_status_error(EngineState& state);
/// A successful moment poll: clears the status error when it was put to go then.
void clear_status_error_after_poll(EngineState& state);

/// Clears the capture and drops the staged clip's preview; gives the clip that was staged.
/// Its files are the caller's to remove.
std::optional<CaptureReady> drop_staged_clip(EngineState& state);

/// A post of `target` ended: with the posted clip's id and not for a first clip, that clip
/// becomes the retake record; otherwise there is none.
void note_posted_clip(EngineState& state, CaptureSlot const& target, std::optional<std::string> clip_id);
/// The posted clip was sent on already: there is nothing to retake.
void note_clip_sent_on(EngineState& state);
/// The player chose the unsent clip `clip_id` of `target` on the send sheet: it becomes the
/// clip a retake replaces, in place of any other.
void choose_retake_target(EngineState& state, CaptureSlot target, std::string clip_id);
/// A recording started: the clip posted before is no longer offered for a retake, whatever
/// becomes of the recording.
void note_recording_started(EngineState& state);
/// The posted clip of `slot` was deleted for a retake: the slot is un-posted in the stored
/// moment and armed again, the send watch stops and the status error goes.
void forget_uploaded(EngineState& state, CaptureSlot const& slot);

/// The kept clip was posted to the signed-in account, or the post found it unusable.
void note_kept_clip_carried(EngineState& state);
/// The player discards the clip kept from before login, which ends the first run; nothing
/// happens (false) while the clip is being posted.
bool discard_kept_clip(EngineState& state);

/// The player picked a capture interval of `minutes` (0 for the hourly default); the stored
/// moment shows it until the next poll.
void note_interval_choice(EngineState& state, std::uint32_t minutes);

/// Sign-out: forgets the device token and everything tied to the account (the account,
/// analytics, the last clip, the retake record, onboarding's account part, the guide, the
/// capture, the nearby presence, the clip kept from before login, and the language).
/// Gives whether a kept clip was dropped.
bool forget_account(EngineState& state);

/// Stores `notice` as the latest VR result notice, numbered one past the one before.
void note_vr_result(EngineState& state, VrResultNotice::Notice notice);

/// Keeps `token` as the capture link of the armed capture's prompt; false (nothing kept)
/// when no capture is armed.
bool keep_capture_link_token(EngineState& state, std::string token);
/// Uses up the kept capture-link token when it is `token` and its day and slot are still
/// the capture's target; false when it is not.
bool use_capture_link_token(EngineState& state, std::string_view token);

struct EngineState {
    explicit EngineState(Settings loaded = default_settings())
        : settings(std::move(loaded))
    {
    }

    /// Changed only through settings_changes.h and the settings setters of engine.h; each
    /// change is saved by `persist_settings`.
    Settings settings;
    /// Owner, with `hand_notify_was_off`: settings persistence (engine.cpp).
    std::uint32_t hand_notify_off_saves { 0 };
    bool hand_notify_was_off { false };

    /// The status texts; changed only through `put_status_message` and the status-error
    /// operations.
    std::optional<std::string> message;
    bool message_warn { false };
    std::optional<std::string> error;
    bool error_clears_on_poll { false };

    /// Changed only through `record_clock_sample`.
    ClockSkew clock;

    /// The signed-in account and what this run told the service about the player; changed
    /// only through its operations.
    AccountState account_state;

    /// VRChat's process, log, OSC, OSCQuery and camera; changed only through its operations.
    VrchatSession session;

    /// The service's last answer about the day and its moments. Owner: the moment loop;
    /// elsewhere changed only through `note_interval_choice`, `forget_uploaded` and
    /// `forget_account`.
    std::optional<Moment> moment;
    /// Changed only through `note_posted_clip`, `note_clip_sent_on`, `choose_retake_target`,
    /// `note_recording_started`, `forget_uploaded` and `forget_account`.
    std::optional<RetakeRecord> slot;
    /// The one capture; changed only through its operations.
    CaptureMachine capture;

    /// Owner: the moment loop.
    std::optional<std::uint64_t> next_poll_wait_ms;
    /// Owner: the kept-clip post (kept_clips.cpp).
    std::optional<std::uint64_t> kept_post_attempt_at;
    /// Changed only through the operations of guest_queue.h.
    std::vector<QueuedClip> guest_queue;
    /// Owner: the capture flow (the finished first clip, its expiry and its retake);
    /// elsewhere changed only through `note_kept_clip_carried`, `discard_kept_clip` and
    /// `forget_account`.
    std::optional<PendingFirst> kept_clip;
    /// The kept clip is waiting to be carried to the signed-in account: set by the login
    /// redemption when it stores the token, cleared when its carry starts (guest_queue.cpp)
    /// and by `forget_account`.
    bool kept_carry_pending { false };
    /// Owner: the moment loop.
    MomentLoopState moment_loop;

    /// Changed only through the operations of analytics.h.
    AnalyticsState analytics;

    /// Changed only through its operations.
    NearbyState nearby;
    /// The new-world prompt's bookkeeping; changed only through its operations.
    WorldNudgeState world_nudge;
    /// Owner: the update push (update_push.cpp).
    UpdateStatus update;
    /// The login in progress; changed only through its operations.
    LoginSession login_session;
    /// Changed only through its operations, like `guide`.
    OnboardingState onboarding;
    /// How many of the player's clips the service last listed as unsent (the guide's sent
    /// check asks); unknown until a list came.
    std::optional<std::uint64_t> unsent_count;
    GuideState guide;
    /// Owner: the capture result notice (notifications.cpp).
    std::optional<LensFail> lens_fail;
    /// Changed only through its operations.
    CaptureFlowState capture_flow;

    /// Owner, with `last_clip_seq`: the upload results. Successful posts so far (the VR
    /// side's clip counter); the sequence number of the last clip kept in "last".
    std::uint64_t post_count { 0 };
    std::uint64_t last_clip_seq { 0 };
    /// Owner: the kept-clip post (kept_clips.cpp).
    bool kept_post_running { false };
    /// The clip kept from before login is being posted. Owner: its carry (guest_queue.cpp).
    bool first_clip_carry_active { false };
    /// The last redeemed login named a joined group. Owner: the login redemption
    /// (login_completion.cpp).
    bool login_joined_group { false };
    /// Owner: the account answer (kept_clips.cpp).
    std::optional<bool> nearby_visible;
    /// Changed only through `note_vr_result`.
    std::optional<VrResultNotice> vr_result_notice;
    /// Changed only through `keep_capture_link_token` and `use_capture_link_token`.
    std::optional<CaptureLinkToken> capture_link_token;
    /// Owner: the capture flow.
    std::optional<std::uint16_t> tool_opened_camera;
    /// The timer job that takes the last reminder prompt down. Owner: the capture prompt
    /// (notifications.cpp).
    TimerHandle reminder_removal;
};

/// A device token is stored: signed in for every check of the engine.
inline bool signed_in(EngineState const& state) { return state.settings.token.has_value(); }

}
