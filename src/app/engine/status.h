// SPDX-License-Identifier: MIT
// The status snapshot: the one JSON picture of the program's state that the web UI renders,
// built under the state lock as a copy and serialised after the lock is released.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// The "capture_now" member.
struct CaptureNowStatus {
    bool enabled { false };
    /// "unpaired", "vrchat_off", "posted", "ready", "recording" or "staged".
    std::string_view reason { "unpaired" };
    std::optional<std::uint64_t> next_start;
    CameraState camera { CameraState::Unknown };
    bool quick_wait { false };
    bool operator==(CaptureNowStatus const&) const = default;
};

/// The "osc" member.
struct OscStatus {
    /// "on", "off" or "unknown".
    std::string_view state { "unknown" };
    bool start_failed { false };
    bool likely_off { false };
    bool operator==(OscStatus const&) const = default;
};

/// The flags the onboarding decisions read.
struct OnboardingFlags {
    bool paired { false };
    bool first_run_done { false };
    bool first_session { false };
    bool want_event { false };
    bool vrchat_checked { false };
    bool vrchat_running { false };
    bool server_ready { false };
    bool kept_clip { false };
    bool invite { false };
    bool login_waiting { false };
    bool login_present { false };
    bool operator==(OnboardingFlags const&) const = default;
};

/// The snapshot: copies of everything it shows, owning its data.
struct StatusSnapshot {
    /// With the device token, its stored form and the login in progress cleared.
    Settings settings;
    bool paired { false };
    std::optional<MeUser> account;
    bool osc_hint { false };
    bool vrchat_running { false };
    VrcState vrchat;
    std::optional<Moment> moment;
    CaptureState capture;
    std::optional<PreviewInfo> preview;
    std::optional<LastClipEntry> last_clip;
    std::optional<std::string> retake_clip;
    bool busy { false };
    std::optional<std::string> message;
    bool message_warn { false };
    std::optional<std::string> error;
    std::optional<LensFailKind> lens_fail;
    std::optional<std::string> analytics_id;
    AnalyticsConsent analytics_consent { AnalyticsConsent::Unknown };
    bool is_guest { false };
    std::optional<Trial> trial;
    std::uint64_t guest_queued { 0 };
    std::int64_t clock_offset_ms { 0 };
    Lang lang { Lang::En };
    CaptureNowStatus capture_now;
    OscStatus osc;
    UpdateStatus update;
    VrStatus vr;
    OnboardingFlags onboarding_flags;
    bool first_session { false };
    std::optional<PendingFirst> pending_first;
    std::optional<LoginProgress> oauth;
    std::optional<std::string> invite;
    std::optional<LandingInfo> landing;
    bool can_launch_vrchat { false };
    char const* screen { "loading" };
    bool want_event { false };
    bool event_expired { false };
    bool server_ready { false };
    std::string hotkey_state { "off" };
};

/// Builds the snapshot under the state lock (taking the VR status lock briefly inside it);
/// the hotkey word is read from the shell before the lock is taken. The caller must not
/// hold the state lock.
StatusSnapshot build_status(Engine& engine);

/// The compact JSON text of a snapshot: 29 members in their fixed order. Fails when a text
/// (a folder or a clip path) is not valid UTF-8.
Result<std::string> status_json(StatusSnapshot const& snapshot);

/// Bumps the status counter, builds the snapshot and emits it as "status" after the state
/// lock is released; a push whose snapshot is older than one already emitted is dropped,
/// so the last "status" always shows the newest state. Failures to serialise or emit are
/// dropped. The caller must not hold the state lock.
void emit_status(Engine& engine);

/// An owned copy of the stored moment.
std::optional<Moment> moment_view(std::optional<Moment> const& stored);

/// The "moment" member's JSON text (null when absent).
std::string moment_json(std::optional<Moment> const& moment);

/// The eleven onboarding flags of the state.
OnboardingFlags onboarding_flags(EngineState const& state);

/// The onboarding screen word for the flags and the state's login.
char const* onboarding_screen(OnboardingFlags const& flags, EngineState const& state);

/// The "capture_now" member.
CaptureNowStatus capture_state_words(EngineState const& state);

/// The "osc" member at monotonic time `now_mono` (milliseconds of the engine's time source).
OscStatus osc_status(EngineState const& state, std::uint64_t now_mono);

/// The day number of the OSC-off hint: days since 1970 at the region's midnight
/// (region offset, or UTC+9 when unset), as decimal text.
std::string osc_hint_day_text(std::uint64_t server_now, std::optional<std::int32_t> region_offset_min);

/// Whether the OSC-off hint is raised today and not dismissed.
bool osc_hint_active(Settings const& settings, std::uint64_t server_now);

/// The skew in whole minutes (halves rounded up) once it is beyond 2 minutes; else nothing.
std::optional<std::uint64_t> skew_minutes(std::int64_t offset_ms);

/// The "lens_fail" kind: only while the shown error is exactly the stored lens failure text.
std::optional<LensFailKind> lens_fail_of(EngineState const& state);

/// The retake record, unless a capture is recording or staged, a post or retake is busy,
/// or the record's slot has expired at `server_now`.
std::optional<RetakeRecord> retake_slot(EngineState const& state, std::uint64_t server_now);

}
