// SPDX-License-Identifier: MIT
#include "app/engine/capture_machine.h"

namespace velmarin {

char const* capture_transition_name(CaptureTransition transition)
{
    switch (transition) {
    case CaptureTransition::Unchanged:
        return "Unchanged";
    case CaptureTransition::StartRecording:
        return "StartRecording";
    case CaptureTransition::RecordFailed:
        return "RecordFailed";
    case CaptureTransition::Ready:
        return "Ready";
    case CaptureTransition::PendingClip:
        return "PendingClip";
    }
    return "Unchanged";
}

void CaptureMachine::arm(CaptureSlot target)
{
    m_state = CaptureArmed { .target = std::move(target), .auto_allowed = true, .open_prompt = false };
}

bool CaptureMachine::request_prompt()
{
    auto* armed = std::get_if<CaptureArmed>(&m_state);
    if (!armed)
        return false;
    armed->open_prompt = true;
    return true;
}

void CaptureMachine::rearm(CaptureSlot target, bool auto_allowed)
{
    m_state = CaptureArmed { .target = std::move(target), .auto_allowed = auto_allowed, .open_prompt = false };
}

std::optional<CaptureReady> CaptureMachine::clear()
{
    std::optional<CaptureReady> held;
    if (auto* ready = std::get_if<CaptureReady>(&m_state))
        held = std::move(*ready);
    m_state = CaptureIdle {};
    return held;
}

CaptureTransition CaptureMachine::try_start_recording(std::uint64_t now_ms, bool forced)
{
    if (std::holds_alternative<CaptureReady>(m_state))
        return CaptureTransition::PendingClip;
    auto* armed = std::get_if<CaptureArmed>(&m_state);
    if (!armed)
        return CaptureTransition::Unchanged;
    auto const& target = armed->target;
    bool const in_window = target.auto_from && target.auto_until && *target.auto_from <= now_ms && now_ms < *target.auto_until;
    if (!forced && !armed->open_prompt && !in_window) {
        armed->open_prompt = false;
        return CaptureTransition::Unchanged;
    }
    m_state = CaptureRecording { .target = armed->target, .auto_allowed = armed->auto_allowed };
    return CaptureTransition::StartRecording;
}

CaptureTransition CaptureMachine::finish_recording(std::optional<ClipFiles> clip, ClipNotes notes)
{
    auto* recording = std::get_if<CaptureRecording>(&m_state);
    if (!recording)
        return CaptureTransition::Unchanged;
    if (!clip) {
        m_state = CaptureArmed { .target = recording->target, .auto_allowed = recording->auto_allowed, .open_prompt = false };
        return CaptureTransition::RecordFailed;
    }
    m_state = CaptureReady { .target = recording->target, .files = std::move(*clip) };
    m_notes = notes;
    return CaptureTransition::Ready;
}

bool CaptureMachine::sync_with_moment(MomentCapture const& moment)
{
    CaptureState const before = m_state;

    if (auto const* armed = std::get_if<CaptureArmed>(&m_state)) {
        bool const local = armed->target.local;
        if (!moment.vrchat_running || moment.signed_in == local)
            m_state = CaptureIdle {};
    }

    if (moment.followed) {
        auto const& target = moment.target;
        if (!target) {
            if (auto const* armed = std::get_if<CaptureArmed>(&m_state); armed && !armed->target.first)
                m_state = CaptureIdle {};
        } else if (std::holds_alternative<CaptureIdle>(m_state)) {
            arm(*target);
        } else if (auto* armed = std::get_if<CaptureArmed>(&m_state)) {
            if (armed->target.first) {
                if (armed->target.day != target->day)
                    arm(*target);
            } else if (armed->target.day == target->day && armed->target.slot == target->slot) {
                armed->target = *target;
            } else {
                arm(*target);
            }
        }
    }
    return m_state != before;
}

bool CaptureMachine::withdraw_prompt()
{
    auto* armed = std::get_if<CaptureArmed>(&m_state);
    if (!armed || !armed->open_prompt)
        return false;
    armed->open_prompt = false;
    return true;
}

}
