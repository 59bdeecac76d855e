// SPDX-License-Identifier: MIT
#include "app/capture_flow/capture_steps.h"

namespace velmarin {

// Answers questions about the capture held in the engine state and turns a recorder's result into
// the call that ends a recording. The readers return copies or plain values, so a caller can keep
// an answer after it lets go of the state lock, though the capture may have moved on by then.
// Without a clip, `finish_recording_step` drops the notes, since they describe a clip's recording.
CaptureTransition finish_recording_step(EngineState& state, std::optional<RecordedClip> const& clip, ClipNotes notes)
{
    if (!clip)
        return state.capture.finish_recording(std::nullopt);
    return state.capture.finish_recording(ClipFiles {
                                              .video = clip->video,
                                              .poster = clip->poster,
                                              .selfie_video = clip->selfie_video,
                                              .selfie_poster = clip->selfie_poster,
                                          },
        notes);
}

std::optional<CaptureReady> ready_clip(EngineState const& state)
{
    if (auto const* ready = state.capture.get_if<CaptureReady>())
        return *ready;
    return std::nullopt;
}

std::optional<StagedClip> staged_clip(EngineState const& state)
{
    // Clip and notes are read in one call under the caller's lock, so the notes belong to this
    // clip.
    if (auto const* ready = state.capture.get_if<CaptureReady>())
        return StagedClip { *ready, state.capture.ready_notes() };
    return std::nullopt;
}

bool capture_is_recording(EngineState const& state) { return state.capture.holds<CaptureRecording>(); }

bool capture_is_armed(EngineState const& state) { return state.capture.holds<CaptureArmed>(); }

bool capture_has_open_prompt(EngineState const& state)
{
    // Being armed is not enough: an armed capture without a prompt gives false.
    auto const* armed = state.capture.get_if<CaptureArmed>();
    return armed && armed->open_prompt;
}

std::string capture_kind_word(EngineState const& state)
{
    auto const* target = state.capture.target();
    // `&&` binds tighter than `?:`, so a missing target falls to "hourly" without being
    // dereferenced.
    return target && target->kind == SlotKind::Now ? "now" : "hourly";
}

std::string capture_slot_text(EngineState const& state)
{
    auto const* target = state.capture.target();
    // For example, day "2024-05-01" and slot "13" give "2024-05-01/13".
    return target ? target->day + "/" + target->slot : std::string();
}

bool capture_target_is_local(EngineState const& state)
{
    auto const* target = state.capture.target();
    return target && target->local;
}

}
