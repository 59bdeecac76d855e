// SPDX-License-Identifier: MIT
// The capture flow's own state beside the capture: the player's open prompt with its
// source and deadline, the camera wait and the countdown, the marks of the capture run,
// the staged clip's preview, the post in progress and the last clip's entry. Every change
// is an operation of `CaptureFlowState`; callers hold the engine's state lock around each
// call, and the operations do no I/O, read no clock and never wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin {

/// The preview of the staged clip.
struct PreviewInfo {
    std::optional<std::string> thumb;
};

/// The last clip's entry; its files lie in the folder "last" of the clip work folder.
struct LastClipEntry {
    std::uint64_t seq { 0 };
    bool has_selfie { false };
    bool osc_missed { false };
    bool first { false };
    bool in_vr { false };
    /// When its recording ended (Windows file time), as the capture run noted it.
    std::optional<std::uint64_t> recording_end;
};

/// Where a capture request came from; the values are the request's wire form.
enum class CaptureTrigger : std::uint8_t {
    Vr = 0,
    Hotkey = 1,
    /// A prompt notification's button or a capture link.
    Toast = 2,
    /// The web UI's capture command.
    App = 3,
};

/// Where the armed capture's open prompt came from; the values are the status's form.
enum class PromptSource : std::uint8_t {
    Toast = 0,
    App = 1,
    Vr = 2,
};

/// "toast", "app" or "vr".
char const* prompt_source_word(PromptSource source);

/// What started a recording: a shutter press in VRChat, or a capture request from the
/// headset (and the hotkey), a prompt notification or the web UI.
enum class RecordingTrigger : std::uint8_t {
    Shutter = 0,
    Vr = 1,
    Toast = 2,
    App = 3,
};

/// "shutter", "vr", "toast" or "app".
char const* recording_trigger_word(RecordingTrigger trigger);

/// The trigger of a shutter press that answers an open prompt from `source`.
RecordingTrigger recording_trigger_of(PromptSource source);

/// A camera wait of the capture coordinator.
struct CameraWait {
    /// Monotonic milliseconds.
    std::uint64_t deadline { 0 };
    /// The id `CaptureFlowState::begin_camera_wait` gave this wait.
    std::uint64_t wait_id { 0 };
    CaptureTrigger trigger { CaptureTrigger::App };
};

class CaptureFlowState {
public:
    std::optional<PreviewInfo> const& preview() const { return m_preview; }
    std::optional<LastClipEntry> const& last_clip() const { return m_last_clip; }
    /// A post or a retake is in progress.
    bool busy() const { return m_busy; }
    std::optional<CameraWait> const& camera_wait() const { return m_camera_wait; }
    /// The OSCQuery port of the VRChat whose camera could not be opened over OSC; no
    /// further opening is tried while the port is the same.
    std::optional<std::uint16_t> osc_open_failed_port() const { return m_osc_open_failed_port; }
    /// Where the armed capture's open prompt came from.
    PromptSource prompt_source() const { return m_prompt_source; }
    /// Service time (Unix ms) until which the armed capture's open prompt holds.
    std::optional<std::uint64_t> open_prompt_until() const { return m_open_prompt_until; }
    /// Monotonic milliseconds until which lens recording is skipped (a lens recording found
    /// no sender).
    std::optional<std::uint64_t> lens_skip_until() const { return m_lens_skip_until; }
    /// What started the last recording.
    RecordingTrigger capture_trigger() const { return m_capture_trigger; }
    /// When the last recording ended (Windows file time).
    std::optional<std::uint64_t> last_recording_end() const { return m_last_recording_end; }
    /// When the shutter path last read the camera Mode (monotonic ms).
    std::optional<std::uint64_t> camera_mode_read_at() const { return m_camera_mode_read_at; }
    /// When the last chatbox notice went out (monotonic ms).
    std::optional<std::uint64_t> chatbox_notice_at() const { return m_chatbox_notice_at; }
    /// A camera opening or a 3-2-1 countdown runs.
    bool quick_capture_busy() const { return m_quick_capture_busy; }

    // The player's open prompt.

    /// The prompt from `source` holds until `until` (service time).
    void open_prompt(PromptSource source, std::uint64_t until);
    /// The prompt's deadline is gone (the prompt was used, withdrawn or ran out).
    void close_prompt();

    // The camera wait and the countdown.

    /// Opens the prompt of `trigger`'s `source` until `prompt_until` and starts a new camera
    /// wait for `trigger` that ends at `deadline` (monotonic ms); gives the wait's id.
    std::uint64_t begin_camera_wait(CaptureTrigger trigger, PromptSource source, std::uint64_t prompt_until, std::uint64_t deadline);
    /// Ends the camera wait when it is still `wait_id`; gives whether it did.
    bool take_camera_wait(std::uint64_t wait_id);
    /// Ends whatever camera wait runs, with the prompt's deadline; gives whether one ran.
    bool cancel_camera_wait();
    /// Starts a camera opening or countdown; false (nothing changes) while one runs.
    bool begin_quick_capture();
    void end_quick_capture();
    /// Opening the camera over OSC failed with VRChat's OSCQuery port `port`.
    void note_osc_open_failed(std::uint16_t port);

    // The capture run's marks.

    void skip_lens_until(std::uint64_t until);
    void clear_lens_skip();
    void note_camera_mode_read(std::uint64_t at);
    /// Gives the last camera Mode read's time and forgets it.
    std::optional<std::uint64_t> take_camera_mode_read();
    /// A recording started by `trigger` begins.
    void note_recording_started(RecordingTrigger trigger);
    /// The recording ended at `file_time` (Windows file time).
    void note_recording_ended(std::uint64_t file_time);
    /// Whether a chatbox notice may go out at `now` (none yet, or the last one at least
    /// `gap_ms` before); when it may, it counts as sent at `now`.
    bool take_chatbox_notice(std::uint64_t now, std::uint64_t gap_ms);

    // The staged clip, the post and the last clip.

    void show_preview(std::optional<PreviewInfo> preview);
    void drop_preview();
    void begin_post_or_retake();
    void end_post_or_retake();
    /// The posted clip was kept in the folder "last" as entry `seq`; the OSC trouble of its
    /// recording (`osc_missed`) goes with it, unless the selfie came, and so does the end
    /// of the last recording (the clip stays staged through its post, so no other
    /// recording ends in between).
    void note_last_clip_kept(std::uint64_t seq, bool has_selfie, bool osc_missed, bool first, bool in_vr);
    void forget_last_clip();

private:
    std::optional<PreviewInfo> m_preview;
    std::optional<LastClipEntry> m_last_clip;
    bool m_busy { false };
    std::optional<CameraWait> m_camera_wait;
    std::uint64_t m_camera_wait_seq { 0 };
    std::optional<std::uint16_t> m_osc_open_failed_port;
    PromptSource m_prompt_source { PromptSource::Toast };
    std::optional<std::uint64_t> m_open_prompt_until;
    std::optional<std::uint64_t> m_lens_skip_until;
    RecordingTrigger m_capture_trigger { RecordingTrigger::Shutter };
    std::optional<std::uint64_t> m_last_recording_end;
    std::optional<std::uint64_t> m_camera_mode_read_at;
    std::optional<std::uint64_t> m_chatbox_notice_at;
    bool m_quick_capture_busy { false };
};

}
