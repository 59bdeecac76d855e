// SPDX-License-Identifier: MIT
// The camera watch's passes.
#include "app/capture_flow/camera_watch.h"

#include "app/capture_flow/capture_steps.h"
#include "app/engine/guide.h"
#include "app/engine/status.h"
#include "core/api/client.h"

namespace velmarin {

namespace {

// Limit for the second try of a camera read in camera_watch_pass; the first try uses
// oscquery_time_limit.
constexpr std::chrono::milliseconds second_read_limit { 1500 };

// Picks the wait until the next pass, with the caller holding the state lock. The checks run from
// most to least urgent and the first match wins, so a recording or an open prompt gets the fast
// interval even while the capture is also armed.
std::int64_t pass_interval(EngineState const& state, std::uint64_t now_mono)
{
    if (capture_is_recording(state) || capture_has_open_prompt(state))
        return camera_watch_fast_ms;
    if (capture_is_armed(state))
        return camera_watch_armed_ms;
    auto const guide = guide_conditions(state, now_mono);
    bool const busy = guide.capturing || (guide.vrchat_running && guide.osc == GuideOsc::On);
    // With no capture armed, the armed interval still applies while the guide is active and busy,
    // unless it is awaiting a send; every other case idles.
    return guide.active && !guide.awaiting_send && busy ? camera_watch_armed_ms : camera_watch_idle_ms;
}

CameraWatchStatus::Camera report_camera(CameraState state)
{
    switch (state) {
    case CameraState::Closed:
        return CameraWatchStatus::Camera::Closed;
    case CameraState::Open:
        return CameraWatchStatus::Camera::Open;
    case CameraState::Unknown:
        break;
    }
    return CameraWatchStatus::Camera::Unknown;
}

CameraWatchStatus::Osc report_osc(OscJudgement judgement)
{
    switch (judgement) {
    case OscJudgement::Off:
        return CameraWatchStatus::Osc::Off;
    case OscJudgement::Usable:
        return CameraWatchStatus::Osc::Usable;
    case OscJudgement::Unknown:
        break;
    }
    return CameraWatchStatus::Osc::Unknown;
}

// A Mode the program may have left in the camera, for the "[cam]" line.
std::optional<std::uint32_t> unsent_mode_of(CameraBlock const& camera)
{
    // A negative mode counts as none, because the cast below would turn -1 into 4294967295.
    if (!camera.pending_mode || *camera.pending_mode < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(*camera.pending_mode);
}

// Takes the state lock itself, so callers run it after their own locked block has ended.
void expire_open_prompt(Engine& engine)
{
    std::uint64_t const now = server_now_ms(engine);
    bool withdrawn = false;
    {
        auto state = lock_state(engine);
        auto const until = state->capture_flow.open_prompt_until();
        // The deadline itself counts as expired: with an end of 5000, a pass at 4999 keeps the
        // prompt and one at 5000 withdraws it.
        if (until && now >= *until) {
            state->capture_flow.close_prompt();
            withdrawn = state->capture.withdraw_prompt();
        }
        // A prompt that ended some other way also drops its deadline here, so an old deadline
        // cannot withdraw a later prompt.
        if (!capture_has_open_prompt(*state))
            state->capture_flow.close_prompt();
    }
    if (withdrawn)
        emit_status(engine);
}

}

// Runs one pass and returns the milliseconds to wait before the next. The lock is held for the
// snapshot and again for the update, but not during the camera reads between them, which may block
// up to their limits.
std::int64_t camera_watch_pass(Engine& engine, CameraWatchRecord& record, CaptureDevices const& devices)
{
    std::int64_t interval = camera_watch_idle_ms;
    bool running = false;
    std::optional<std::uint16_t> port;
    {
        auto state = lock_state(engine);
        interval = pass_interval(*state, monotonic_now_ms(engine));
        running = state->session.vrchat_running;
        port = state->session.oscquery.effective;
    }
    if (!running || !port) {
        camera_status_text(record.last_report, CameraWatchStatus {}, port, std::nullopt);
        bool changed = false;
        {
            auto state = lock_state(engine);
            // Has to be read before forget_camera clears what it compares.
            changed = state->session.camera.state != CameraState::Unknown;
            state->session.forget_camera();
            // judge_osc stands left of the || so that it runs even when the camera has already set
            // changed.
            changed = state->session.judge_osc(OscJudgement::Unknown) || changed;
        }
        if (changed)
            emit_status(engine);
        expire_open_prompt(engine);
        return camera_watch_absent_ms;
    }

    auto mode = devices.read_camera_mode(*port, oscquery_time_limit);
    // Only the second try's error survives, and it decides the OSC judgement below.
    if (!mode)
        mode = devices.read_camera_mode(*port, second_read_limit);

    CameraWatchStatus report;
    bool changed = false;
    {
        auto state = lock_state(engine);
        auto& session = state->session;
        auto const camera_before = session.camera.state;
        bool judged = false;
        if (!mode) {
            // Below this failure count neither the OSC judgement nor camera_lost is touched, so a
            // brief dropout does not reset them.
            if (session.camera_read_failed() >= camera_watch_failures_to_unknown) {
                // Reads that time out say nothing of OSC; refused or broken ones call it off.
                judged = session.judge_osc(is_timeout_error(mode.error()) ? OscJudgement::Unknown : OscJudgement::Off);
                session.camera_lost();
            }
        } else {
            session.camera_read(*mode, monotonic_now_ms(engine));
            judged = session.judge_osc(OscJudgement::Usable);
        }
        changed = session.camera.state != camera_before || judged;
        report.read = mode ? CameraWatchStatus::Read::Read : CameraWatchStatus::Read::Failed;
        // A negative mode still counts as a successful read, but the report carries no mode.
        if (mode && *mode >= 0)
            report.mode = static_cast<std::uint32_t>(*mode);
        report.unsent_mode = unsent_mode_of(session.camera);
        report.camera = report_camera(session.camera.state);
        report.osc = report_osc(session.osc.judgement);
    }
    std::optional<std::string> error;
    if (!mode)
        error = mode.error().full_text();
    // The view points into error, which therefore has to outlive this call.
    camera_status_text(record.last_report, report, port, error ? std::optional<std::string_view>(*error) : std::nullopt);
    if (changed)
        emit_status(engine);
    expire_open_prompt(engine);
    return interval;
}

void start_camera_watch(std::shared_ptr<Engine> const& engine, CaptureDevices devices)
{
    // Like every engine loop it holds the engine until the loops are stopped.
    engine->loops.start("camera-watch", [engine, devices = std::move(devices)](std::stop_token stop) {
        // One record serves every pass of the loop, so last_report carries over from one pass to
        // the next.
        CameraWatchRecord record;
        while (!stop.stop_requested()) {
            auto const wait = camera_watch_pass(*engine, record, devices);
            // The sleep takes the stop token, and a false result ends the loop without another
            // pass.
            if (!engine->time->sleep_ms(wait, stop))
                return;
        }
    });
}

}
