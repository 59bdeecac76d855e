// SPDX-License-Identifier: MIT
// The one capture the program can hold: its target slot, its state (idle, armed, recording,
// ready) and their JSON form; and the bookkeeping of VRChat's camera and of the OSCQuery
// endpoint through which the camera is read.
#pragma once

#include "app/engine/clip_files.h"
#include "core/api/records.h"
#include "core/json_writer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace velmarin {

/// "now" or "hourly".
char const* slot_kind_word(SlotKind kind);

/// The slot a capture is aimed at. Times are Unix milliseconds on the service's clock.
struct CaptureSlot {
    /// After this the target is no longer valid.
    std::optional<std::uint64_t> deadline;
    std::optional<std::uint64_t> window_end;
    /// The automatic-start window [auto_from, auto_until), when both are present.
    std::optional<std::uint64_t> auto_from;
    std::optional<std::uint64_t> auto_until;
    /// The service day key (YYYY-MM-DD).
    std::string day;
    /// The service's slot name ("now" for the NOW moment).
    std::string slot;
    SlotKind kind { SlotKind::Hourly };
    /// The first-clip offer to a new account.
    bool first { false };
    /// A signed-out capture, kept only while no device token is stored.
    bool local { false };
    bool operator==(CaptureSlot const&) const = default;
};

struct CaptureIdle {
    bool operator==(CaptureIdle const&) const = default;
};
struct CaptureArmed {
    CaptureSlot target;
    bool auto_allowed { true };
    /// The player asked to capture; the next attempt records whatever the window.
    bool open_prompt { false };
    bool operator==(CaptureArmed const&) const = default;
};
struct CaptureRecording {
    CaptureSlot target;
    bool auto_allowed { true };
    bool operator==(CaptureRecording const&) const = default;
};
/// What the recording of a clip noted for the steps after it.
struct ClipNotes {
    /// The selfie was asked for and did not come (and not for OSC trouble).
    bool selfie_missing { false };
    /// The recording could not confirm the camera over OSC and has no selfie; the last-clip
    /// entry of its post shows it.
    bool osc_missed { false };
    bool operator==(ClipNotes const&) const = default;
};

/// A recorded clip waiting to be posted. The state owns the paths, never the files:
/// releasing it deletes nothing.
struct CaptureReady {
    CaptureSlot target;
    ClipFiles files;
    bool operator==(CaptureReady const&) const = default;
};

using CaptureState = std::variant<CaptureIdle, CaptureArmed, CaptureRecording, CaptureReady>;

/// The target of an armed, recording or ready capture; nothing when idle.
CaptureSlot const* capture_target(CaptureState const& state);

/// Writes {"day", "slot", "kind", "deadline", "window_end", "first", "local", "auto_from",
/// "auto_until"} in this order; absent times are null.
void write_capture_slot(JsonWriter& out, CaptureSlot const& slot);

/// Writes {"state": "idle" | "armed" | "recording" | "ready", ...payload in its fixed order}.
void write_capture_state(JsonWriter& out, CaptureState const& state);

/// The compact text of `write_capture_state`.
std::string capture_state_json(CaptureState const& state);

/// Whether `inner` lies inside `folder`, compared component by component after removing
/// "." and ".." lexically. Both are taken as given (no symbolic links are followed).
bool path_is_inside(std::filesystem::path const& inner, std::filesystem::path const& folder);

/// Deletes the video, the poster and the selfie files of a ready clip, in that order, but
/// only those inside `clips_dir`. Failures are ignored.
void remove_clip_files(std::filesystem::path const& clips_dir, CaptureReady const& clip);

/// VRChat's camera as last seen.
enum class CameraState : std::uint8_t {
    Closed = 0,
    Open = 1,
    Unknown = 2,
};

/// "closed", "open" or "unknown".
char const* camera_state_word(CameraState state);

/// The camera group of the engine state.
struct CameraBlock {
    CameraState state { CameraState::Unknown };
    /// A camera Mode the program set itself and may have left in VRChat's camera.
    std::optional<std::int32_t> pending_mode;
    /// Monotonic milliseconds (`elapsed_ms`) when the camera was last seen open / closed.
    std::optional<std::uint64_t> open_seen_at;
    std::optional<std::uint64_t> closed_seen_at;
    /// Consecutive failed Mode reads, kept by the camera watch.
    std::uint32_t failed_reads { 0 };
};

/// The OSCQuery group of the engine state.
struct OscQueryBlock {
    /// The port VRChat advertised in its output log.
    std::optional<std::uint16_t> log_endpoint;
    /// The port the probe found.
    std::optional<std::uint16_t> probe_endpoint;
    /// The port in use: the probe's when it has one, else the log's.
    std::optional<std::uint16_t> effective;
    /// VRChat reported that its OSC could not start.
    bool osc_start_failed { false };
};

/// The kinds of VRChat log events that move the OSCQuery endpoint.
inline constexpr std::uint8_t vrc_log_oscquery_advertised = 7;
inline constexpr std::uint8_t vrc_log_oscquery_withdrawn = 8;
inline constexpr std::uint8_t vrc_log_osc_start_failed = 9;

/// Applies one VRChat log event to the endpoints (kinds 7, 8 and 9; others change nothing),
/// then recomputes the effective endpoint. The caller holds the state lock.
void apply_oscquery_log_event(OscQueryBlock& oscquery, CameraBlock& camera, std::uint8_t kind, std::uint16_t value);

/// Recomputes the effective endpoint; when it appears, disappears or changes port the
/// camera goes back to unknown with its marks cleared.
void recompute_oscquery_endpoint(OscQueryBlock& oscquery, CameraBlock& camera);

/// Takes one successful read of the camera Mode at monotonic time `now`. The program's own
/// pending Mode coming back leaves the camera unknown; otherwise Mode >= 1 is open and
/// Mode <= 0 closed. Returns the new state.
CameraState observe_camera_mode(CameraBlock& camera, std::int32_t mode, std::uint64_t now);

}
