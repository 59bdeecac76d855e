// SPDX-License-Identifier: MIT
// The capture flow's only contact with the capture state: starting and ending a recording,
// reading what the run needs of the target, and the step names the flow logs. Every call
// is made with the engine's state lock held and does no I/O.
#pragma once

#include "app/engine/engine_state.h"
#include "core/capture/recorded_clip.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin {

/// What a start or end of a recording did; the capture run dispatches on it.
enum class CaptureStep : std::uint8_t {
    Unchanged = 0,
    StartRecording = 1,
    RecordFailed = 2,
    Ready = 3,
    PendingClip = 4,
};

/// "Unchanged", "StartRecording", "RecordFailed", "Ready" or "PendingClip".
char const* capture_step_name(CaptureStep step);

/// An armed capture becomes a recording when `forced`, when the player asked for it (the
/// open prompt) or inside its automatic window at `now_ms` (service time); a refused start
/// only uses up the prompt. A ready clip gives `PendingClip`; idle and recording
/// `Unchanged`.
CaptureStep start_recording_step(EngineState& state, std::uint64_t now_ms, bool forced);

/// Ends a recording: with `clip` the capture becomes ready with its files (`Ready`),
/// without it the capture is armed again for its target (`RecordFailed`). `Unchanged`
/// when no recording runs; the files are then left to the caller.
CaptureStep finish_recording_step(EngineState& state, std::optional<RecordedClip> const& clip);

/// Goes idle from any state; gives the ready clip it held (its files stay on disk).
std::optional<CaptureReady> clear_capture(EngineState& state);

/// The ready clip, when the capture holds one.
std::optional<CaptureReady> ready_clip(EngineState const& state);

/// Whether the capture is recording / armed / armed with the player's open prompt.
bool capture_is_recording(EngineState const& state);
bool capture_is_armed(EngineState const& state);
bool capture_has_open_prompt(EngineState const& state);

/// Withdraws the armed capture's open prompt; gives whether there was one.
bool clear_open_prompt(EngineState& state);

/// The capture's kind word: "now" for a NOW target, else "hourly" (also when idle).
std::string capture_kind_word(EngineState const& state);

/// "{day}/{slot}" of the capture's target, or empty without one.
std::string capture_slot_text(EngineState const& state);

/// The target's local flag (a capture taken before the device signed in); false without one.
bool capture_target_is_local(EngineState const& state);

}
