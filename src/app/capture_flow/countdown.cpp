// SPDX-License-Identifier: MIT
// The countdown before a quick capture.
#include "app/capture_flow/countdown.h"

#include "app/capture_flow/capture_run.h"
#include "app/capture_flow/capture_steps.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "core/diag.h"
#include "core/notify.h"
#include "core/sound_cues.h"

#include <fmt/format.h>

#include <array>

namespace velmarin {

namespace {

// Runs the count before a quick capture as a chain of timer jobs, then hands over to the capture
// run. countdown_and_record shows the request, fills a shared Countdown and makes the first tick;
// from there tick queues check, and check either ticks again or calls finish. Each queued job
// holds the Countdown through a shared_ptr, so it outlives the call that made it. The state lock
// is taken in short stretches and released before logging, status pushes and the capture run.
constexpr std::array<std::uint8_t, 3> counts { 3, 2, 1 };
constexpr float xsoverlay_countdown_s = 4.0f;

struct Countdown : std::enable_shared_from_this<Countdown> {
    std::shared_ptr<Engine> engine;
    std::uint16_t port { 0 };
    CaptureTriggerWords trigger;
    CaptureDevices devices;
    std::function<void()> done;
    std::size_t next { 0 };

    void tick()
    {
        std::uint8_t const value = counts.at(next);
        // The next count is set first: a second counts from the tick itself, and whoever sees
        // the count's line can rely on the next one being due one step later.
        engine->timer.after(countdown_step_ms, "countdown", [self = shared_from_this()] { self->check(); });
        diag_log(fmt::format("{} すぐ撮る: {}", trigger.log_tag, value));
        show_cue(*engine, CueKind::CountdownDigit, value);
        if (lock_state(*engine)->settings.sound)
            play_sound_cue(*engine->tasks, SoundCue::Tick);
    }

    void check()
    {
        // The read comes one full step after the count was shown, so closing the camera during the
        // last second still stops the recording.
        auto const mode = devices.read_camera_mode(port, oscquery_time_limit);
        // A failed read counts as still open; only a Mode of 0 means the player closed it.
        if (mode && *mode == 0) {
            finish(true);
            return;
        }
        // A capture that is no longer armed also goes through finish(false), where
        // try_start_recording decides whether anything starts.
        if (!capture_is_armed(*lock_state(*engine))) {
            finish(false);
            return;
        }
        // The digits show at about 0, 1 and 2 s; the third check raises next to 3 and finishes at
        // about 3 s.
        if (++next < counts.size()) {
            tick();
            return;
        }
        finish(false);
    }

    void finish(bool closed_during)
    {
        // Read before the lock below, because server_now_ms takes the state lock itself.
        std::uint64_t const server_now = server_now_ms(*engine);
        CaptureTransition step = CaptureTransition::Unchanged;
        {
            auto state = lock_state(*engine);
            auto& flow = state->capture_flow;
            flow.end_quick_capture();
            if (closed_during) {
                // The player closed the camera; the program does not close it again.
                state->tool_opened_camera.reset();
                (void)state->capture.withdraw_prompt();
                flow.close_prompt();
            } else {
                // The prompt closes only when this really starts a recording; after any other
                // result it is left as it is.
                step = state->capture.try_start_recording(server_now, true);
                if (step == CaptureTransition::StartRecording)
                    flow.close_prompt();
            }
        }
        if (closed_during) {
            diag_log(fmt::format("{} すぐ撮る: 3・2・1 のあいだにカメラが閉じられたので、録りません", trigger.log_tag));
            emit_status(*engine);
        } else {
            diag_log(fmt::format("{} すぐ撮る: 3・2・1 が終わったので録画 -> {}", trigger.log_tag, capture_transition_name(step)));
            if (step == CaptureTransition::StartRecording) {
                run_capture(*engine, step, trigger.trigger, devices);
                emit_status(*engine);
            } else {
                // The closed-camera note is skipped when a recording is already under way;
                // run_capture is given the step either way.
                if (!capture_is_recording(*lock_state(*engine)))
                    closed_camera_note(*engine, "録らなかった");
                run_capture(*engine, step, trigger.trigger, devices);
            }
        }
        if (done)
            done();
    }
};

}

void countdown_and_record(Engine& engine, std::uint16_t port, MessageId message, CaptureTriggerWords trigger,
    CaptureDevices devices, std::function<void()> done)
{
    Lang const lang = current_lang();
    std::string const text(message_text(lang, message));
    push_vr_request(*engine.vr, text);
    bool const xsoverlay = lock_state(engine)->settings.xsoverlay;
    // XSOverlay is the fallback: it gets the text only when its setting is on and either the
    // program's own headset side does not show or VRChat is not running.
    bool const vr_shows = vr_side_shows(*engine.vr) && engine.vr->vrchat_running.load();
    if (xsoverlay && !vr_shows)
        (void)xsoverlay_notify(product_name(lang), text, xsoverlay_countdown_s, engine.xsoverlay_port);

    // A shared_ptr must own the object before tick runs, because shared_from_this throws
    // otherwise.
    auto countdown = std::make_shared<Countdown>();
    countdown->engine = engine_handle(engine);
    countdown->port = port;
    countdown->trigger = std::move(trigger);
    countdown->devices = std::move(devices);
    countdown->done = std::move(done);
    countdown->tick();
}

}
