// SPDX-License-Identifier: MIT
// The capture flow's transitions of the capture state.
#include "app/capture_flow/capture_steps.h"

#include <variant>

namespace velmarin {

char const* capture_step_name(CaptureStep step)
{
    switch (step) {
    case CaptureStep::Unchanged:
        return "Unchanged";
    case CaptureStep::StartRecording:
        return "StartRecording";
    case CaptureStep::RecordFailed:
        return "RecordFailed";
    case CaptureStep::Ready:
        return "Ready";
    case CaptureStep::PendingClip:
        return "PendingClip";
    }
    return "Unchanged";
}

CaptureStep start_recording_step(EngineState& state, std::uint64_t now_ms, bool forced)
{
    if (std::holds_alternative<CaptureReady>(state.capture))
        return CaptureStep::PendingClip;
    auto* armed = std::get_if<CaptureArmed>(&state.capture);
    if (!armed)
        return CaptureStep::Unchanged;
    auto const& target = armed->target;
    bool const in_window = armed->auto_allowed && target.auto_from && target.auto_until && now_ms >= *target.auto_from
        && now_ms < *target.auto_until;
    if (!forced && !armed->open_prompt && !in_window)
        return CaptureStep::Unchanged;
    state.capture = CaptureRecording { .target = armed->target, .auto_allowed = armed->auto_allowed };
    return CaptureStep::StartRecording;
}

CaptureStep finish_recording_step(EngineState& state, std::optional<RecordedClip> const& clip)
{
    auto const* recording = std::get_if<CaptureRecording>(&state.capture);
    if (!recording)
        return CaptureStep::Unchanged;
    if (!clip) {
        state.capture = CaptureArmed { .target = recording->target, .auto_allowed = recording->auto_allowed, .open_prompt = false };
        return CaptureStep::RecordFailed;
    }
    state.capture = CaptureReady {
        .target = recording->target,
        .video = clip->video,
        .poster = clip->poster,
        .selfie_video = clip->selfie_video,
        .selfie_poster = clip->selfie_poster,
    };
    return CaptureStep::Ready;
}

std::optional<CaptureReady> clear_capture(EngineState& state)
{
    auto clip = ready_clip(state);
    state.capture = CaptureIdle {};
    return clip;
}

std::optional<CaptureReady> ready_clip(EngineState const& state)
{
    if (auto const* ready = std::get_if<CaptureReady>(&state.capture))
        return *ready;
    return std::nullopt;
}

bool capture_is_recording(EngineState const& state) { return std::holds_alternative<CaptureRecording>(state.capture); }

bool capture_is_armed(EngineState const& state) { return std::holds_alternative<CaptureArmed>(state.capture); }

bool capture_has_open_prompt(EngineState const& state)
{
    auto const* armed = std::get_if<CaptureArmed>(&state.capture);
    return armed && armed->open_prompt;
}

bool clear_open_prompt(EngineState& state)
{
    auto* armed = std::get_if<CaptureArmed>(&state.capture);
    if (!armed || !armed->open_prompt)
        return false;
    armed->open_prompt = false;
    return true;
}

std::string capture_kind_word(EngineState const& state)
{
    auto const* target = capture_target(state.capture);
    return target && target->kind == SlotKind::Now ? "now" : "hourly";
}

std::string capture_slot_text(EngineState const& state)
{
    auto const* target = capture_target(state.capture);
    return target ? target->day + "/" + target->slot : std::string();
}

bool capture_target_is_local(EngineState const& state)
{
    auto const* target = capture_target(state.capture);
    return target && target->local;
}

}
