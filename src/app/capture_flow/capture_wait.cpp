// SPDX-License-Identifier: MIT
// The capture coordinator: capture now, the camera opened over OSC, and the camera wait.
#include "app/capture_flow/capture_wait.h"

#include "app/capture_flow/capture_guidance.h"
#include "app/capture_flow/capture_run.h"
#include "app/capture_flow/capture_steps.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "core/capture/spout_senders.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/notify.h"

#include <fmt/format.h>

#include <future>

namespace velmarin {

namespace {

// Answers a capture request by the camera's state: an open camera records at once, a closed one is
// opened over OSC, and failing that a wait polls until the player opens it. `start_capture_wait`
// chooses the path; a successful OSC opening and a successful poll both go on to
// `countdown_and_wait`. The wait is a chain of timer passes tied to a wait id in the engine state,
// and a pass whose id is no longer stored stops. State is touched in short lock scopes with the
// device calls outside them, so whatever was read earlier can be stale and is checked again before
// a recording or countdown starts.
constexpr float xsoverlay_wait_s = 20.0f;

char const* camera_word(CameraState camera)
{
    switch (camera) {
    case CameraState::Open:
        return "開いている";
    case CameraState::Closed:
        return "閉じている";
    case CameraState::Unknown:
        return "分からない";
    }
    // The switch has no default label, so a compiler can warn when an enumerator is added; this
    // return covers values outside the list.
    return "分からない";
}

// What one look at the camera gave. `read` is separate from `camera` because Unknown has two
// causes: no Mode could be read, or one was read and the session could not judge it. The first
// leads to the guidance, the second to a camera wait.
struct CameraRead {
    CameraState camera { CameraState::Unknown };
    // For the log only: the Mode number, or the reason there is none.
    std::string detail;
    /// The port was known and its Mode read.
    bool read { false };
};

// Reads the Mode on the OSCQuery port and lets the session judge it. The reading is also recorded
// in the session, so this call changes state and must be made without the state lock held.
CameraRead read_camera(Engine& engine, std::optional<std::uint16_t> port, CaptureDevices const& devices)
{
    if (!port) {
        // The lock is a temporary that ends with this statement, before the log text is built.
        auto const searches = lock_state(engine)->session.vrchat_process.probe_count;
        return { CameraState::Unknown, fmt::format("OSCQuery のポート不明（ログにも探索にも無い・探索 {} 回。OSC がオフの可能性）", searches), false };
    }
    auto mode = devices.read_camera_mode(*port, oscquery_time_limit);
    if (!mode)
        return { CameraState::Unknown, fmt::format("読めない: {}", mode.error().full_text()), false };
    std::uint64_t const now = monotonic_now_ms(engine);
    // The number alone does not decide: the session also knows of a Mode it was told to expect as
    // a leftover, see `expect_camera_mode`.
    CameraState const camera = lock_state(engine)->session.observe_camera_mode(*mode, now);
    return { camera, std::to_string(*mode), true };
}

/// Runs the countdown and the recording, and returns when both are done (also when the
/// engine's timer was stopped and dropped them).
void countdown_and_wait(Engine& engine, std::uint16_t port, MessageId message, CaptureTriggerWords const& words,
    CaptureDevices const& devices)
{
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    countdown_and_record(engine, port, message, words, devices, [finished] { finished->set_value(); });
    // A dropped countdown destroys the promise, which also ends this wait.
    done.wait();
}

/// Arms the camera wait (the capture must still be armed).
Result<void> arm_camera_wait(Engine& engine, CaptureTrigger trigger, std::optional<std::uint16_t> port, CaptureDevices const& devices)
{
    auto const words = capture_trigger_words(trigger);
    Lang const lang = current_lang();
    std::uint64_t const server_now = server_now_ms(engine);
    std::uint64_t wait_id = 0;
    bool xsoverlay = false;
    {
        auto state = lock_state(engine);
        // The capture may have left the armed state during the device calls made before this, so
        // the prompt request decides again under the lock. Nothing has been stored yet when it
        // fails.
        if (!state->capture.request_prompt())
            return fail(std::string(message_text(lang, msg::capture_busy)));
        // The two limits use different clocks: server time for the prompt, the engine's monotonic
        // time for the wait. With 125 s against 120 s the wait reaches its end first. The trigger
        // is stored beside the prompt source because Vr and Hotkey share one source but differ in
        // desktop notices.
        wait_id = state->capture_flow.begin_camera_wait(trigger, prompt_source_of(trigger), server_now + camera_wait_prompt_ms,
            monotonic_now_ms(engine) + camera_wait_ms);
        xsoverlay = state->settings.xsoverlay;
    }
    diag_log(fmt::format("{} すぐ撮る: カメラが閉じています。開いたら、シャッターなしで 3・2・1 → 録画します（{} 秒まで待ちます）", words.log_tag,
        camera_wait_ms / 1000));
    track_analytics_event(engine, "capture_now", { { "from", recording_trigger_word(words.trigger) } });
    emit_status(engine);
    devices.bring_vrchat_to_front();
    std::string_view const title = message_text(lang, msg::camera_wait_title);
    std::string_view const body = message_text(lang, msg::camera_wait_body);
    if (trigger_notifies_desktop(trigger))
        notify_desktop(engine, title, body);
    // XSOverlay is used only when the VR side is not already showing things for a running VRChat,
    // so the player is not told twice in the headset.
    bool const vr_shows = vr_side_shows(*engine.vr) && engine.vr->vrchat_running.load();
    if (xsoverlay && !vr_shows)
        (void)xsoverlay_notify(title, body, xsoverlay_wait_s, engine.xsoverlay_port); // a missing XSOverlay changes nothing
    // Without a port the wait is never armed (the guidance answers instead).
    camera_wait_task(engine, wait_id, port.value_or(0), devices);
    return {};
}

/// Puts the camera Mode right after an opening over OSC failed, so that a Mode 2 left in a
/// closed camera is not taken later for an open one.
void settle_mode_after_failed_opening(Engine& engine, std::string const& tag, std::uint16_t port, std::uint16_t target,
    CaptureDevices const& devices)
{
    auto mode = devices.read_camera_mode(port, oscquery_time_limit);
    if (!mode) {
        // With the Mode unreadable, the worst case is assumed: a 2 may have been left behind.
        lock_state(engine)->session.expect_camera_mode(2);
        diag_log(fmt::format("{} すぐ撮る: 開けなかったあとの Mode を読めません（{}）。Mode 2 は送り残しとして覚えます", tag, mode.error().full_text()));
        return;
    }
    // Any other value means no 2 was left, so the reading goes to the session as an ordinary one.
    if (*mode != 2) {
        (void)lock_state(engine)->session.observe_camera_mode(*mode, monotonic_now_ms(engine));
        diag_log(fmt::format("{} すぐ撮る: 開けなかったあとの Mode は {}（送り残しなし）", tag, *mode));
        return;
    }
    (void)devices.set_camera_mode(target, 0); // the read below tells whether it worked
    // Gives VRChat 150 ms to take the new Mode before it is read back. This blocks the calling
    // job, so the state lock must not be held here.
    engine.time->sleep_ms(mode_reset_settle_ms);
    auto again = devices.read_camera_mode(port, oscquery_time_limit);
    // Only a 0 that was read back counts as a reset; a failed read or another value ends in the
    // leftover case below.
    if (again && *again == 0) {
        {
            auto state = lock_state(engine);
            // The expectation is cleared first so that the 0 is judged without it.
            state->session.expect_camera_mode(std::nullopt);
            (void)state->session.observe_camera_mode(0, monotonic_now_ms(engine));
        }
        diag_log(fmt::format("{} すぐ撮る: 閉じたカメラに送った Mode を 0 に戻しました（カメラを開いたら気づけるように）", tag));
        return;
    }
    lock_state(engine)->session.expect_camera_mode(2);
    std::string const seen = again ? fmt::format("Mode {}", *again) : fmt::format("読めない: {}", again.error().full_text());
    diag_log(fmt::format("{} すぐ撮る: Mode を 0 に戻せませんでした（{}）。Mode 2 は送り残しとして覚えます", tag, seen));
}

/// Opens the closed camera over OSC; on success counts down and records.
Result<void> open_over_osc(Engine& engine, CaptureTrigger trigger, std::uint16_t port, CaptureDevices const& devices)
{
    auto const words = capture_trigger_words(trigger);
    std::uint16_t setting = 0;
    {
        auto state = lock_state(engine);
        // Claims the quick capture, which keeps a second request from starting alongside. When it
        // is already claimed, the request succeeds without doing anything.
        if (!state->capture_flow.begin_quick_capture())
            return {};
        setting = state->settings.osc_port;
    }
    auto const host_info = devices.read_osc_port(port);
    // `port` is where OSCQuery is read, `target` is where OSC messages are sent; they must not be
    // swapped. With the setting at 9000 and HOST_INFO answering 9010 the target is 9010; with the
    // setting at 9001 it stays 9001. A failed HOST_INFO read leaves the setting.
    std::uint16_t const target = osc_target_port(setting, host_info ? std::optional<std::uint16_t>(*host_info) : std::nullopt);
    diag_log(fmt::format("{} すぐ撮る: カメラが閉じているので、OSC で開いてみます（送り先 {}）", words.log_tag, target));

    // Three outcomes follow: an error, true when the camera opened, and false when the request
    // brought no camera stream.
    auto opened = devices.open_lens_camera(target);
    if (!opened) {
        diag_log(fmt::format("{} すぐ撮る: カメラを開けませんでした: {}", words.log_tag, opened.error().full_text()));
        // The claim must be given back before the wait is armed, otherwise the pass that sees the
        // camera open could not claim it and would end without recording. The port is not marked
        // as failed here, so a later request tries OSC again.
        lock_state(engine)->capture_flow.end_quick_capture();
        return arm_camera_wait(engine, trigger, port, devices);
    }
    if (*opened) {
        {
            auto state = lock_state(engine);
            // Records that the camera was opened by this program, and on which OSC port.
            state->tool_opened_camera = target;
            state->session.expect_camera_mode(std::nullopt);
            state->session.camera_opened(monotonic_now_ms(engine));
        }
        emit_status(engine);
        countdown_and_wait(engine, port, msg::countdown_opened, words, devices);
        return {};
    }
    {
        // VRChat's camera stream did not come after the OSC request: OSC counts as off.
        auto state = lock_state(engine);
        state->capture_flow.end_quick_capture();
        state->capture_flow.note_osc_open_failed(port);
        state->session.osc_off_until(monotonic_now_ms(engine) + osc_off_window_ms);
    }
    // Must come before arming: the wait's passes read the same Mode, and a leftover 2 could pass
    // for a camera the player opened.
    settle_mode_after_failed_opening(engine, words.log_tag, port, target, devices);
    return arm_camera_wait(engine, trigger, port, devices);
}

// Tells the player that a second press ended the wait. The caller has already taken the wait out
// of the state and released the lock. The cue and the VR text go out for every trigger, the
// desktop notice only for the hotkey and the prompt button.
void cancel_notice(Engine& engine, CaptureTrigger trigger)
{
    Lang const lang = current_lang();
    diag_log(fmt::format("{} すぐ撮る: もう一度押されたので、カメラが開くのを待つのをやめました", capture_trigger_words(trigger).log_tag));
    show_cue(engine, CameraWaitEnd::Cancelled);
    std::string const text(message_text(lang, msg::camera_wait_cancelled));
    push_vr_request(*engine.vr, text);
    if (trigger_notifies_desktop(trigger))
        notify(engine, product_name(lang), text);
    emit_status(engine);
}

/// Takes the stored wait when it is still `wait_id`; gives whether it did.
bool take_wait(EngineState& state, std::uint64_t wait_id)
{
    return state.capture_flow.take_camera_wait(wait_id);
}

}

CaptureTriggerWords capture_trigger_words(CaptureTrigger trigger)
{
    switch (trigger) {
    case CaptureTrigger::Vr:
        return { "[vr]", RecordingTrigger::Vr };
    case CaptureTrigger::Hotkey:
        return { "[hotkey]", RecordingTrigger::Vr };
    case CaptureTrigger::Toast:
        return { "[toast]", RecordingTrigger::Toast };
    case CaptureTrigger::App:
        return { "[app]", RecordingTrigger::App };
    }
    return { "[app]", RecordingTrigger::App };
}

PromptSource prompt_source_of(CaptureTrigger trigger)
{
    switch (trigger) {
    case CaptureTrigger::Vr:
    case CaptureTrigger::Hotkey:
        return PromptSource::Vr;
    case CaptureTrigger::Toast:
        return PromptSource::Toast;
    case CaptureTrigger::App:
        return PromptSource::App;
    }
    return PromptSource::App;
}

bool trigger_notifies_desktop(CaptureTrigger trigger) { return trigger == CaptureTrigger::Hotkey || trigger == CaptureTrigger::Toast; }

Result<void> start_capture_wait(Engine& engine, CaptureTrigger trigger, CaptureDevices const& devices)
{
    auto const words = capture_trigger_words(trigger);
    std::string const& tag = words.log_tag;

    bool cancelled = false;
    bool armed = false;
    bool vrchat_running = false;
    bool busy = false;
    bool record_on_open = false;
    std::optional<std::uint16_t> port;
    {
        auto state = lock_state(engine);
        auto& flow = state->capture_flow;
        // Cancelling is tried before anything else, so a second press ends a running wait whatever
        // the camera or capture is doing. Otherwise the facts below are copied under this same
        // lock and describe one moment.
        if (flow.cancel_camera_wait()) {
            (void)state->capture.withdraw_prompt(); // an idle capture has no prompt to withdraw
            cancelled = true;
        } else {
            armed = capture_is_armed(*state);
            vrchat_running = state->session.vrchat_running;
            port = state->session.oscquery.effective;
            busy = flow.quick_capture_busy();
            record_on_open = record_on_open_effective(state->settings);
        }
    }
    if (cancelled) {
        cancel_notice(engine, trigger);
        return {};
    }
    if (busy) {
        diag_log(fmt::format("{} すぐ撮る: カメラを開いている・3・2・1 の途中なので、もう 1 回は始めません", tag));
        return {};
    }
    std::string const cannot_read = fmt::format("{} すぐ撮る: カメラを読めない・撮れないので、カメラを開いてもらう案内にします", tag);
    // Without an armed capture or a running VRChat the camera is not even read.
    if (!armed || !vrchat_running) {
        diag_log(cannot_read);
        return capture_now_guidance(engine, trigger, devices);
    }

    auto const camera = read_camera(engine, port, devices);
    diag_log(fmt::format("{} すぐ撮る: カメラ {}（Mode {}）", tag, camera_word(camera.camera), camera.detail));

    if (camera.camera == CameraState::Open) {
        std::uint64_t const server_now = server_now_ms(engine);
        CaptureTransition step = CaptureTransition::Unchanged;
        {
            auto state = lock_state(engine);
            // Reading the camera took time without the lock, so the capture may no longer be
            // armed. The machine decides again, and only `StartRecording` goes on to record; any
            // other step falls through to the checks below.
            step = state->capture.try_start_recording(server_now, true);
            if (step == CaptureTransition::StartRecording)
                state->capture_flow.close_prompt();
        }
        diag_log(fmt::format("{} すぐ撮る: カメラが開いているので、すぐ録画 -> {}", tag, capture_transition_name(step)));
        if (step == CaptureTransition::StartRecording) {
            run_capture(engine, step, words.trigger, devices);
            emit_status(engine);
            return {};
        }
    }
    if (!record_on_open) {
        diag_log(fmt::format("{} すぐ撮る: カメラが開いていないので「カメラを開いて」と案内します（開いたら、シャッターかボタンで録ります）", tag));
        return capture_now_guidance(engine, trigger, devices);
    }
    if (!camera.read) {
        diag_log(cannot_read);
        return capture_now_guidance(engine, trigger, devices);
    }
    // Reached with Unknown, or with Open when the recording did not start. In the latter case
    // arming fails with the busy text if the capture is no longer armed.
    if (camera.camera != CameraState::Closed)
        return arm_camera_wait(engine, trigger, port, devices);
    // `port` holds a value here because `camera.read` is true, so an unset failed port cannot
    // match it. After a restart of VRChat on another port the values differ and OSC is tried
    // again.
    if (lock_state(engine)->capture_flow.osc_open_failed_port() == port) {
        diag_log(fmt::format("{} すぐ撮る: この VRChat では OSC でカメラを開けなかったので、開いてみるのは省きます", tag));
        return arm_camera_wait(engine, trigger, port, devices);
    }
    return open_over_osc(engine, trigger, *port, devices);
}

void camera_wait_task(Engine& engine, std::uint64_t wait_id, std::uint16_t port, CaptureDevices const& devices)
{
    // Taken once and passed along from pass to pass: a sender already listed now says nothing
    // about a later opening, so with true only the Mode can end the wait.
    bool const sender_at_start = sender_listed(devices.list_spout_senders(), lens_sender_name);
    // The pass runs after this function has returned, so the job holds an engine handle and its
    // own copy of `devices` instead of references.
    engine.timer.after(camera_wait_pass_ms, "camera-wait", [handle = engine_handle(engine), wait_id, port, sender_at_start, devices] {
        camera_wait_pass(*handle, wait_id, port, sender_at_start, devices);
    });
}

void camera_wait_pass(Engine& engine, std::uint64_t wait_id, std::uint16_t port, bool sender_at_start, CaptureDevices const& devices)
{
    CaptureTrigger trigger = CaptureTrigger::App;
    bool expired = false;
    bool valid = false;
    {
        auto state = lock_state(engine);
        auto const& wait = state->capture_flow.camera_wait();
        // The wait was cancelled or replaced. Returning without setting another pass ends this
        // chain; a replacement has its own.
        if (!wait || wait->wait_id != wait_id)
            return;
        trigger = wait->trigger;
        // A wait armed at 50,000 ms has its deadline at 170,000 and counts as expired from exactly
        // that value on, at the first pass that sees it.
        expired = monotonic_now_ms(engine) >= wait->deadline;
        // An unset effective port never equals `port`, so losing OSCQuery ends the wait just as a
        // changed port does.
        valid = capture_has_open_prompt(*state) && state->session.vrchat_running && state->session.oscquery.effective == port;
    }
    // Copied, because the returned words are a temporary that ends with this statement.
    std::string const tag = capture_trigger_words(trigger).log_tag;
    // Checked before the deadline, so a wait that lost its ground ends quietly instead of telling
    // the player that time ran out.
    if (!valid) {
        (void)take_wait(*lock_state(engine), wait_id); // a wait replaced meanwhile ends at its own pass
        diag_log(fmt::format("{} すぐ撮る: 待つのをやめました（シャッターで録り始めた・枠が変わった・VRChat が終わった・OSC が変わった）", tag));
        emit_status(engine);
        return;
    }
    if (expired) {
        {
            auto state = lock_state(engine);
            (void)take_wait(*state, wait_id);       // checked at the top of this pass
            (void)state->capture.withdraw_prompt(); // checked as valid above
            state->capture_flow.close_prompt();
        }
        diag_log(fmt::format("{} すぐ撮る: {} 秒たってもカメラが開かなかったので、待つのをやめました", tag, camera_wait_ms / 1000));
        show_cue(engine, CameraWaitEnd::RanOut);
        Lang const lang = current_lang();
        std::string const text(message_text(lang, msg::camera_wait_ran_out));
        push_vr_request(*engine.vr, text);
        if (trigger_notifies_desktop(trigger))
            notify(engine, product_name(lang), text);
        emit_status(engine);
        return;
    }

    std::optional<std::string> opened;
    bool busy = false;
    // A failed read is no reason to stop: the sender check still runs, and the next pass reads
    // again.
    if (auto mode = devices.read_camera_mode(port, oscquery_time_limit)) {
        if (lock_state(engine)->session.observe_camera_mode(*mode, monotonic_now_ms(engine)) == CameraState::Open)
            opened = fmt::format("Mode {}", *mode);
    }
    if (!opened && !sender_at_start && sender_listed(devices.list_spout_senders(), lens_sender_name))
        opened = fmt::format("{} が出た", lens_sender_name);
    if (!opened) {
        // The next pass is set only after this one's device reads, so passes of one wait do not
        // overlap and the real interval is 200 ms plus the time those reads took.
        engine.timer.after(camera_wait_pass_ms, "camera-wait", [handle = engine_handle(engine), wait_id, port, sender_at_start, devices] {
            camera_wait_pass(*handle, wait_id, port, sender_at_start, devices);
        });
        return;
    }
    {
        auto state = lock_state(engine);
        // The device reads ran without the lock, so a cancel may have come in meanwhile. Whoever
        // takes the wait first wins; a cancelled wait must not start a countdown.
        if (!take_wait(*state, wait_id))
            return;
        // Another countdown already runs: the wait ends here, so no dead wait is left.
        busy = !state->capture_flow.begin_quick_capture();
    }
    if (busy) {
        emit_status(engine);
        return;
    }
    {
        auto state = lock_state(engine);
        // The camera is known to be open now, so an earlier leftover Mode must no longer be held
        // against new readings.
        state->session.expect_camera_mode(std::nullopt);
        state->session.camera_opened(monotonic_now_ms(engine));
    }
    auto const words = capture_trigger_words(trigger);
    diag_log(fmt::format("{} すぐ撮る: カメラが開きました（{}）。シャッターなしで 3・2・1 のあと録画します", words.log_tag, *opened));
    emit_status(engine);
    countdown_and_wait(engine, port, msg::countdown_camera_opened, words, devices);
}

}
