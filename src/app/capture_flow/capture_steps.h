// SPDX-License-Identifier: MIT
// What the capture flow reads of the capture and the one conversion it needs to end a
// recording. The changes themselves are the capture machine's operations. Every call is
// made with the engine's state lock held and does no I/O.
#pragma once

#include "app/engine/capture_machine.h"
#include "app/engine/engine_state.h"
#include "core/capture/recorded_clip.h"

#include <optional>
#include <string>

namespace velmarin {

/// Ends a recording with the recorder's result: `CaptureMachine::finish_recording` with
/// the clip's files and `notes`, or without a clip.
CaptureTransition finish_recording_step(EngineState& state, std::optional<RecordedClip> const& clip, ClipNotes notes = {});

/// The ready clip, when the capture holds one.
std::optional<CaptureReady> ready_clip(EngineState const& state);

/// A clip the recording staged, with what its recording noted.
struct StagedClip {
    CaptureReady clip;
    ClipNotes notes;
    bool operator==(StagedClip const&) const = default;
};

/// The ready clip with its notes, when the capture holds one.
std::optional<StagedClip> staged_clip(EngineState const& state);

/// Whether the capture is recording / armed / armed with the player's open prompt.
bool capture_is_recording(EngineState const& state);
bool capture_is_armed(EngineState const& state);
bool capture_has_open_prompt(EngineState const& state);

/// The capture's kind word: "now" for a NOW target, else "hourly" (also when idle).
std::string capture_kind_word(EngineState const& state);

/// "{day}/{slot}" of the capture's target, or empty without one.
std::string capture_slot_text(EngineState const& state);

/// The target's local flag (a capture taken before the device signed in); false without one.
bool capture_target_is_local(EngineState const& state);

}
