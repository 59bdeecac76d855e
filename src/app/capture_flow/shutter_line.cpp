// SPDX-License-Identifier: MIT
// The shutter line.
#include "app/capture_flow/shutter_line.h"

#include "app/capture_flow/capture_guidance.h"
#include "app/capture_flow/capture_run.h"
#include "app/capture_flow/capture_steps.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/notifications.h"
#include "core/diag.h"
#include "core/vrchat_photos.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

/// The photo's file name: the part after the last "/" or "\".
std::string_view photo_name(std::string_view path)
{
    // Without a separator the whole text is the name. For "C:\Pics\a.png" the cut is at 7, and the
    // name starts at 8.
    auto const cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

/// The trigger word of a start from the shutter: the open prompt's source, else "shutter".
RecordingTrigger shutter_trigger(EngineState const& state)
{
    // Depends on the prompt still being open, so callers read it before they close the prompt.
    return capture_has_open_prompt(state) ? recording_trigger_of(state.capture_flow.prompt_source()) : RecordingTrigger::Shutter;
}

/// The camera check before a start; gives whether the start may go on.
bool camera_allows_start(Engine& engine, std::optional<std::uint16_t> port, bool window_capable, CaptureDevices const& devices)
{
    // Two layers: the outer optional is empty without a port, the inner result fails when the read
    // did. Both leave `observation` empty, which lets the start go on.
    std::optional<Result<std::int32_t>> mode;
    // Read before the lock is taken, so the retries do not hold up other users of the state.
    if (port)
        mode = devices.read_camera_mode_retry(*port);
    std::optional<CameraState> observation;
    std::optional<std::uint64_t> age;
    RecordingTrigger trigger = RecordingTrigger::Shutter;
    {
        auto state = lock_state(engine);
        std::uint64_t const now = monotonic_now_ms(engine);
        if (mode) {
            // Noted for a failed read as well; just a successful one becomes an observation.
            state->capture_flow.note_camera_mode_read(now);
            if (*mode)
                observation = state->session.observe_camera_mode(**mode, now);
        }
        // Taken after the new mode was handed to the session. A sighting later than `now` counts
        // as age 0 instead of wrapping to a huge age.
        if (auto const seen = state->session.camera.open_seen_at)
            age = now >= *seen ? now - *seen : 0;
        trigger = shutter_trigger(*state);
    }
    auto const decision = shutter_decision(observation, window_capable, age);
    std::string const mode_text = !mode ? std::string("ポート不明") :
        *mode                           ? std::to_string(**mode) :
                                          fmt::format("読めない（{}）", mode->error().full_text());
    diag_log(fmt::format("[shutter] カメラ: Mode={} 開閉={} 最後に開いていたのは {} 前 -> {}", mode_text,
        static_cast<int>(observation.value_or(CameraState::Unknown)), optional_age_text(age), static_cast<int>(decision)));
    if (decision == ShutterDecision::GoOn)
        return true;
    bool const closed = decision == ShutterDecision::JustClosed;
    diag_log(fmt::format("[rec] {}。録画しません: trigger={} reason={}",
        closed ? "シャッターのあと、カメラはもう閉じていました" : "写真の行を受けましたが、カメラが閉じていて、しばらく開いていると読めていません", recording_trigger_word(trigger),
        closed ? "camera_closed" : "camera_not_open"));
    capture_result_notice(engine, closed ? LensFailKind::CameraClosed : LensFailKind::CameraNotOpen, recording_trigger_word(trigger), false);
    return false;
}

// Goes from the photo's age to a trial start, the camera check and then the real start. The camera
// check sits between two locks, so the state is judged twice.
void on_photo(Engine& engine, vrc_log::Screenshot const& photo, CaptureDevices const& devices)
{
    // Before any recording has ended there is nothing to compare with, and the photo counts as
    // new.
    std::optional<std::uint64_t> last_end = lock_state(engine)->capture_flow.last_recording_end();
    if (last_end && !photo.path.empty()) {
        // An unreadable file counts as a new photo.
        auto const written = read_last_write(std::filesystem::path(photo.path));
        // Equal times count as belonging to the last recording. Both values must be in the same
        // ticks for the comparison to hold.
        if (written && written->ticks() <= *last_end) {
            diag_log(fmt::format("[shutter] 前の録画のあいだに押された写真なので、録画しません: {}", photo_name(photo.path)));
            return;
        }
    }

    std::uint64_t const server_now = server_now_ms(engine);
    CaptureTransition trial = CaptureTransition::Unchanged;
    bool window_capable = false;
    std::optional<std::uint16_t> port;
    {
        auto state = lock_state(engine);
        // The trial runs on a copy, so asking whether a start would happen leaves the real capture
        // unchanged if the camera check then refuses.
        CaptureMachine copy = state->capture;
        trial = copy.try_start_recording(server_now, state->settings.shutter_outside_window);
        window_capable = capture_target_is_local(*state) || state->settings.allow_window_capture;
        port = state->session.oscquery.effective;
    }
    // The camera is asked just when the trial would start a recording; other outcomes go on to be
    // logged and handed to `run_capture`.
    if (trial == CaptureTransition::StartRecording && !camera_allows_start(engine, port, window_capable, devices))
        return;

    // Read again because the camera check takes time, and the start has to be judged by the
    // current time.
    std::uint64_t const start_now = server_now_ms(engine);
    std::optional<std::string> kind;
    std::string state_word;
    bool prompt = false;
    CaptureTransition result = CaptureTransition::Unchanged;
    RecordingTrigger trigger = RecordingTrigger::Shutter;
    {
        auto state = lock_state(engine);
        // The kind, state word, prompt and trigger are read before the start, which changes the
        // capture and closes the prompt they describe.
        if (state->capture.target())
            kind = capture_kind_word(*state);
        state_word = capture_state_word(state->capture.state());
        prompt = capture_has_open_prompt(*state);
        trigger = shutter_trigger(*state);
        // This second try is the one that counts: the capture may have been cancelled or started
        // elsewhere since the trial.
        result = state->capture.try_start_recording(start_now, state->settings.shutter_outside_window);
        // The prompt is closed under the same lock as the start, and stays open when nothing
        // starts.
        if (result == CaptureTransition::StartRecording)
            state->capture_flow.close_prompt();
    }
    diag_log(fmt::format("[shutter] 写真の行: state={} prompt={} -> {}", state_word, prompt, capture_transition_name(result)));
    if (result == CaptureTransition::StartRecording && kind)
        track_analytics_event(engine, "shutter_detected", { { "kind", *kind } });
    // Called for every result, not just a start, so it must handle the other transitions too.
    run_capture(engine, result, trigger, devices);
}

}

// Just a camera known to be closed can refuse. An empty observation is unequal to `Closed`, so a
// camera that could not be read goes on, as does any state when the window can be recorded.
ShutterDecision shutter_decision(std::optional<CameraState> observation, bool window_capable, std::optional<std::uint64_t> open_age_ms)
{
    if (observation != CameraState::Closed || window_capable)
        return ShutterDecision::GoOn;
    // The limit is inclusive: 5,000 ms gives `JustClosed`, 5,001 ms gives `NotOpen`. A camera with
    // no known sighting also gives `NotOpen`.
    return open_age_ms && *open_age_ms <= shutter_recent_open_ms ? ShutterDecision::JustClosed : ShutterDecision::NotOpen;
}

std::string optional_age_text(std::optional<std::uint64_t> age_ms)
{
    if (!age_ms)
        return "None";
    // The conversion to double keeps the fraction: 250 ms becomes 0.25, where whole-number
    // division would give 0.
    return fmt::format("Some({}s)", static_cast<double>(*age_ms) / 1000.0);
}

void on_shutter_line(Engine& engine, VrcLogEvent const& event, CaptureDevices const& devices)
{
    // `get_if` gives null for the other event kinds, which end here.
    if (auto const* photo = std::get_if<vrc_log::Screenshot>(&event))
        on_photo(engine, *photo, devices);
}

}
