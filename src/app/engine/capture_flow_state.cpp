// SPDX-License-Identifier: MIT
#include "app/engine/capture_flow_state.h"

#include <algorithm>
#include <utility>

namespace velmarin {

char const* prompt_source_word(PromptSource source)
{
    switch (source) {
    case PromptSource::Toast:
        return "toast";
    case PromptSource::App:
        return "app";
    case PromptSource::Vr:
        return "vr";
    }
    return "toast";
}

char const* recording_trigger_word(RecordingTrigger trigger)
{
    switch (trigger) {
    case RecordingTrigger::Shutter:
        return "shutter";
    case RecordingTrigger::Vr:
        return "vr";
    case RecordingTrigger::Toast:
        return "toast";
    case RecordingTrigger::App:
        return "app";
    }
    return "shutter";
}

RecordingTrigger recording_trigger_of(PromptSource source)
{
    switch (source) {
    case PromptSource::Toast:
        return RecordingTrigger::Toast;
    case PromptSource::App:
        return RecordingTrigger::App;
    case PromptSource::Vr:
        return RecordingTrigger::Vr;
    }
    return RecordingTrigger::Toast;
}

void CaptureFlowState::open_prompt(PromptSource source, std::uint64_t until)
{
    m_prompt_source = source;
    m_open_prompt_until = until;
}

void CaptureFlowState::close_prompt() { m_open_prompt_until.reset(); }

std::uint64_t CaptureFlowState::begin_camera_wait(CaptureTrigger trigger, PromptSource source, std::uint64_t prompt_until, std::uint64_t deadline)
{
    open_prompt(source, prompt_until);
    m_camera_wait = CameraWait { deadline, ++m_camera_wait_seq, trigger };
    return m_camera_wait->wait_id;
}

bool CaptureFlowState::take_camera_wait(std::uint64_t wait_id)
{
    if (!m_camera_wait || m_camera_wait->wait_id != wait_id)
        return false;
    m_camera_wait.reset();
    return true;
}

bool CaptureFlowState::cancel_camera_wait()
{
    if (!m_camera_wait)
        return false;
    m_camera_wait.reset();
    close_prompt();
    return true;
}

bool CaptureFlowState::begin_quick_capture()
{
    if (m_quick_capture_busy)
        return false;
    m_quick_capture_busy = true;
    return true;
}

void CaptureFlowState::end_quick_capture() { m_quick_capture_busy = false; }

void CaptureFlowState::note_osc_open_failed(std::uint16_t port) { m_osc_open_failed_port = port; }

void CaptureFlowState::skip_lens_until(std::uint64_t until) { m_lens_skip_until = until; }

void CaptureFlowState::clear_lens_skip() { m_lens_skip_until.reset(); }

void CaptureFlowState::note_camera_mode_read(std::uint64_t at) { m_camera_mode_read_at = at; }

std::optional<std::uint64_t> CaptureFlowState::take_camera_mode_read() { return std::exchange(m_camera_mode_read_at, std::nullopt); }

void CaptureFlowState::note_recording_started(RecordingTrigger trigger) { m_capture_trigger = trigger; }

void CaptureFlowState::note_recording_ended(std::uint64_t file_time) { m_last_recording_end = file_time; }

bool CaptureFlowState::take_chatbox_notice(std::uint64_t now, std::uint64_t gap_ms)
{
    if (m_chatbox_notice_at && now - std::min(now, *m_chatbox_notice_at) < gap_ms)
        return false;
    m_chatbox_notice_at = now;
    return true;
}

void CaptureFlowState::show_preview(std::optional<PreviewInfo> preview) { m_preview = std::move(preview); }

void CaptureFlowState::drop_preview() { m_preview.reset(); }

void CaptureFlowState::begin_post_or_retake() { m_busy = true; }

void CaptureFlowState::end_post_or_retake() { m_busy = false; }

void CaptureFlowState::note_last_clip_kept(std::uint64_t seq, bool has_selfie, bool osc_missed, bool first, bool in_vr)
{
    m_last_clip = LastClipEntry {
        .seq = seq,
        .has_selfie = has_selfie,
        .osc_missed = has_selfie ? false : osc_missed,
        .first = first,
        .in_vr = in_vr,
        .recording_end = m_last_recording_end,
    };
}

void CaptureFlowState::forget_last_clip() { m_last_clip.reset(); }

}
