// SPDX-License-Identifier: MIT
// The capture run: carries a capture from the moment it became a recording to a finished
// clip or a reported failure, choosing between VRChat's camera lens and its window, and
// hands the finished clip to its next step.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/capture_flow/capture_steps.h"
#include "app/engine/engine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// The longest a recording may take before it is given up (engine clock).
inline constexpr std::int64_t recording_limit_ms = 40'000;
/// How long the lens is skipped after its sender did not appear (window capture allowed).
inline constexpr std::uint64_t lens_skip_ms = 120'000;
/// A camera Mode read at most this long before the run is used with one short read.
inline constexpr std::uint64_t recent_mode_read_ms = 10'000;
/// Chatbox notices go out at least this far apart.
inline constexpr std::uint64_t chatbox_notice_gap_ms = 60'000;

/// A recording refused before anything was recorded.
struct CaptureFailure {
    std::string text;
    LensFailKind kind { LensFailKind::Other };
};

/// Runs `step` and the one follow-up step it leads to, reporting every outcome to the
/// player and the log; never fails its caller. `StartRecording` records a clip started by
/// `trigger` (the capture must already be "recording") and hands the clip it staged to the
/// finished-clip steps; the recording itself runs as a job on the engine's pool and is
/// given up after `recording_limit_ms`, its late files removed when it ends. Blocks until
/// done: call it from a job, never from the main thread.
void run_capture(Engine& engine, CaptureTransition step, RecordingTrigger trigger, CaptureDevices const& devices);

/// The selfie-failure word of "selfie_fail": "sequential_fail", "osc_disabled",
/// "no_sender", "timeout", "format" or "other".
char const* selfie_fail_reason(std::optional<std::string> const& failure);

/// Whether a recording's OSC note means OSC trouble: the fallback reason decides when it
/// is no_port or oscquery_error; otherwise the clip's note, where 2 and 255 are fine.
bool osc_trouble(std::optional<LensFailKind> fallback, std::uint8_t clip_osc_note);

/// The OSC target port: HOST_INFO's port when the setting is the default 9000 and
/// HOST_INFO answered, else the setting.
std::uint16_t osc_target_port(std::uint16_t setting, std::optional<std::uint16_t> host_info_port);

}
