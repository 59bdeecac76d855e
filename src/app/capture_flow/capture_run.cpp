// SPDX-License-Identifier: MIT
// The capture run's recording: start-up, lens preparation, window fallback, the time
// limit and the outcome.
#include "app/capture_flow/capture_run.h"

#include "app/capture_flow/chatbox_notice.h"
#include "app/capture_flow/finished_clip.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/notifications.h"
#include "app/engine/settings_changes.h"
#include "app/engine/status.h"
#include "app/engine/toasts.h"
#include "app/engine/user_messages.h"
#include "core/capture/window_recorder.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/notify.h"
#include "core/sound_cues.h"
#include "core/vrchat_photos.h"
#include "platform/folders.h"
#include "platform/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <variant>

namespace velmarin {

namespace {

// Carries a capture from its start transition to its follow-up. `run_capture` gives a start to
// `start_recording`, which notes the start, gives the cues and has `record_with_limit` run the job
// on a task. The job tries the lens and turns to the window only where that is allowed. Its
// `Attempt` goes to `record_outcome`, which reports it, moves the capture on and returns the next
// step for `run_capture` to act on. The engine state is locked in short blocks, and not across a
// device call.
constexpr float xsoverlay_recording_s = 20.0f;
// The Spout sender whose presence in the list lets the selfie be taken at the same time as the
// lens clip.
constexpr std::string_view face_mirror_sender = "VRCFaceCamSender";
// Nine hours in seconds, used for the hint's day while no region offset is set.
constexpr std::int64_t default_region_offset_s = 32'400;

// What one recording gave: a clip, a refusal before recording, or an error.
struct Attempt {
    // A `CaptureFailure` means that the lens failed and the window was not allowed; an `Error`
    // means that the window failed too or the time ran out.
    std::variant<RecordedClip, CaptureFailure, Error> result { Error::message("") };
    // Why the lens was given up. Also set when the window recording succeeded; empty for a lens
    // clip and for a timeout.
    std::optional<LensFailKind> fallback;
};

// The kind drives notices, analytics and the OSC hint; the text goes into the log and the refusal.
struct LensFailure {
    LensFailKind kind;
    std::string text;
};

// What the recording needs from the start of the run.
struct RecordingPlan {
    // Common start of the file names, used by both recorders and by the clean-up after a timeout.
    std::string name;
    // On the monotonic clock; a closed camera seen at or after this time belongs to this run.
    std::uint64_t start_mono { 0 };
    bool selfie_asked { false };
};

// Separates what VRChat's log has shown from what is only suspected.
std::string osc_phrase(bool osc_seen) { return osc_seen ? "出力ログに Could not Start OSC" : "OSC がオフの可能性"; }

std::string mode_text(Result<std::int32_t> const& mode)
{
    return mode ? std::to_string(*mode) : fmt::format("読めない（{}）", mode.error().full_text());
}

// The lens recording with its preparation; a failure says why the lens could not be used.
std::variant<RecordedClip, LensFailure> record_lens(Engine& engine, CaptureDevices const& devices, RecordingPlan const& plan,
    bool window_ok)
{
    // Everything needed from the state is copied first, because the steps below wait on OSCQuery
    // and on the recorder. Each step that rules the lens out returns its own kind, and
    // `record_clip` decides what follows from it.
    std::uint64_t const now = monotonic_now_ms(engine);
    bool lens_skipped = false;
    bool recent_read = false;
    std::optional<std::uint16_t> port;
    std::uint16_t osc_setting = 9000;
    bool osc_seen = false;
    {
        auto state = lock_state(engine);
        auto& flow = state->capture_flow;
        auto const skip_until = flow.lens_skip_until();
        // The skip applies only when the window can stand in. Without that fallback the lens is
        // tried every time, since skipping it would leave nothing to record.
        lens_skipped = window_ok && skip_until && *skip_until > now;
        auto const read_at = flow.take_camera_mode_read();
        // The `min` keeps the unsigned age from wrapping: a read stamped 5 ms after `now` counts
        // as age 0, not as a huge number.
        recent_read = read_at && now - std::min(now, *read_at) <= recent_mode_read_ms;
        port = state->session.oscquery.effective;
        osc_setting = state->settings.osc_port;
        osc_seen = state->session.osc.start_failure_text.has_value() || state->session.oscquery.osc_start_failed;
    }
    if (lens_skipped)
        return LensFailure { LensFailKind::NoSender, "直前にレンズを録れなかったため、しばらく試しません" };
    if (!port) {
        return LensFailure { osc_seen ? LensFailKind::OscStartFailed : LensFailKind::NoPort,
            fmt::format("OSCQuery のポートが分かりません（{}）", osc_phrase(osc_seen)) };
    }

    // A recent successful read makes one attempt enough; otherwise the slower read with its retry
    // is used before the lens is given up.
    auto mode = recent_read ? devices.read_camera_mode(*port, oscquery_time_limit) : devices.read_camera_mode_retry(*port);
    if (!mode) {
        return LensFailure { osc_seen ? LensFailKind::OscStartFailed : LensFailKind::OscQueryError,
            fmt::format("OSCQuery を読めません（{}）: {}", osc_phrase(osc_seen), mode.error().full_text()) };
    }
    // Taken before the recorder runs, because it may change the camera. The recorder gets these
    // flags, and the no-sender case below compares against them.
    CameraFlags const before = devices.read_camera_flags(*mode, *port);
    {
        auto state = lock_state(engine);
        // A closed camera ends the attempt here, before the recorder is started and before the
        // sender wait is spent.
        if (state->session.observe_camera_mode(*mode, monotonic_now_ms(engine)) == CameraState::Closed)
            return LensFailure { LensFailKind::CameraClosed, "カメラが閉じていると読めました" };
    }

    auto const host_info = devices.read_osc_port(*port);
    // A failed HOST_INFO read is not an error: the port from the settings is used instead.
    std::uint16_t const target = osc_target_port(osc_setting, host_info ? std::optional(*host_info) : std::nullopt);
    diag_log(fmt::format("[lens] OSC の送り先: {}（設定 {}・HOST_INFO: {}）", target, osc_setting,
        host_info ? std::to_string(*host_info) : fmt::format("読めない（{}）", host_info.error().full_text())));

    SelfieMode selfie = SelfieMode::None;
    if (plan.selfie_asked) {
        // The sender list is read only when a selfie is wanted. Without the face sender the selfie
        // is taken after the main clip.
        auto const senders = devices.list_spout_senders();
        selfie = std::ranges::find(senders, face_mirror_sender) != senders.end() ? SelfieMode::Simultaneous : SelfieMode::Sequential;
    }

    LensRecordParams params;
    // The wait for the sender is halved, from 3000 to 1500 ms, when the window can still record
    // the moment.
    params.wait_limit = std::chrono::milliseconds(window_ok ? 1500 : 3000);
    params.camera = before;
    params.osc_port = target;
    params.selfie = selfie;
    auto recorded = devices.record_lens(engine.clips_dir, plan.name, params);
    // A finished lens clip shows that the path works, so the skip, the expected Mode and the noted
    // OSC start failure are dropped and do not affect later runs.
    if (auto* clip = std::get_if<RecordedClip>(&recorded)) {
        auto state = lock_state(engine);
        state->capture_flow.clear_lens_skip();
        state->session.expect_camera_mode(std::nullopt);
        state->session.clear_osc_start_failure();
        return std::move(*clip);
    }
    auto const& failure = std::get<LensRecordError>(recorded);
    std::string const cause = failure.error.full_text();
    switch (failure.kind) {
    case LensRecordErrorKind::NoSender: {
        if (window_ok)
            lock_state(engine)->capture_flow.skip_lens_until(monotonic_now_ms(engine) + lens_skip_ms);
        // Mode is read again because the player may have closed the camera during the wait. A
        // failed read is allowed here and only shows up in the text.
        auto const mode_now = devices.read_camera_mode(*port, oscquery_time_limit);
        bool closed = false;
        {
            auto state = lock_state(engine);
            // If the camera was already streaming in Mode 2 there is no changed Mode to expect;
            // otherwise Mode 2 is noted as expected before the new reading is observed.
            bool const left_streaming = before.mode == 2 && before.streaming;
            state->session.expect_camera_mode(left_streaming ? std::nullopt : std::optional<std::int32_t>(2));
            if (mode_now && state->session.observe_camera_mode(*mode_now, monotonic_now_ms(engine)) == CameraState::Closed)
                closed = true;
            // Catches a close that the new read missed, for instance when it failed or the camera
            // was opened again. With a start at 10,000, a close seen at 10,400 counts and one seen
            // at 9,900 does not.
            if (state->session.camera.closed_seen_at && *state->session.camera.closed_seen_at >= plan.start_mono)
                closed = true;
        }
        // A closed camera explains the missing sender best, so it wins over a failed OSC start,
        // and that wins over the plain kind.
        auto const kind = closed ? LensFailKind::CameraClosed : osc_seen ? LensFailKind::OscStartFailed :
                                                                           LensFailKind::NoSender;
        return LensFailure { kind,
            fmt::format("レンズの送信元が出ません（送り先 {}・送る前の Mode {}・いまの Mode {}・閉じた {}）: {}", target, before.mode,
                mode_text(mode_now), closed, cause) };
    }
    case LensRecordErrorKind::GpuMismatch:
        return LensFailure { LensFailKind::GpuMismatch, "レンズの映像を開けません: " + cause };
    case LensRecordErrorKind::EncoderStuck:
        return LensFailure { LensFailKind::EncoderStuck, "レンズの録画を仕上げられません: " + cause };
    case LensRecordErrorKind::Other:
        break;
    }
    return LensFailure { LensFailKind::Other, "レンズの録画に失敗: " + cause };
}

// The lens, then the window when the lens failed and window capture is allowed.
Attempt record_clip(Engine& engine, CaptureDevices const& devices, RecordingPlan const& plan,
    std::shared_ptr<platform::CaptureControl> const& window_stop)
{
    bool window_ok = false;
    {
        auto state = lock_state(engine);
        // A local capture may use the window whatever the setting says.
        window_ok = capture_target_is_local(*state) || state->settings.allow_window_capture;
    }
    auto lens = record_lens(engine, devices, plan, window_ok);
    if (auto* clip = std::get_if<RecordedClip>(&lens))
        return Attempt { std::move(*clip), std::nullopt };
    auto const& failure = std::get<LensFailure>(lens);
    auto const word = lens_fail_kind_word(failure.kind);
    if (!window_ok) {
        diag_log(fmt::format("[lens] レンズを録れませんでした（{}）。ウィンドウ録画には切り替えません: {}", word, failure.text));
        // The lens failure becomes a refusal and not an error, so `record_outcome` gives a notice
        // that fits its kind.
        return Attempt { CaptureFailure { failure.text, failure.kind }, failure.kind };
    }
    diag_log(fmt::format("[lens] ウィンドウ録画にします（{}）: {}", word, failure.text));
    auto window = devices.record_window(engine.clips_dir, plan.name, window_stop);
    // The window's error is the one reported; the lens failure survives as `fallback` and in the
    // log line above.
    if (!window)
        return Attempt { std::move(window).error(), failure.kind };
    return Attempt { std::move(*window), failure.kind };
}

// Removes whatever the recording named `name` left in the clip work folder.
void remove_recording_leftovers(std::filesystem::path const& clips_dir, std::string const& name)
{
    std::error_code ec;
    // Paths are collected first and removed afterwards, so the folder does not change while it is
    // being walked. An unreadable folder ends the loop, and a file that cannot be removed is
    // passed over.
    std::vector<std::filesystem::path> found;
    for (auto it = std::filesystem::directory_iterator(clips_dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        auto const file = it->path().filename().string();
        // The "." or "-" after the name matters: for "clip-17" it matches "clip-17.mp4" and
        // "clip-17-x.png" but not "clip-170.mp4".
        if (file.starts_with(name + ".") || file.starts_with(name + "-"))
            found.push_back(it->path());
    }
    for (auto const& path : found)
        std::filesystem::remove(path, ec);
}

// The recording's job and its waiter; the job outlives a waiter that gave up.
struct RecordingJob {
    // Guards `attempt` and `abandoned`, so exactly one side ends up responsible for the files.
    std::mutex lock;
    std::optional<Attempt> attempt;
    bool abandoned { false };
    // Ends the waiter's sleep as soon as the job is finished.
    std::stop_source done;
    // Reaches the window recorder only; a lens recording given up on runs to its own end.
    std::shared_ptr<platform::CaptureControl> window_stop { std::make_shared<platform::CaptureControl>() };
};

// Waits for the recording at most `recording_limit_ms`. The task holds its own engine handle and
// copies of the devices and the plan, because it may still be running after this function has
// returned. Whoever takes the job's lock first decides: either the attempt is stored and returned,
// or the job is marked abandoned and the task deletes its own files when it ends.
Attempt record_with_limit(Engine& engine, CaptureDevices const& devices, RecordingPlan const& plan, char const* trigger)
{
    auto job = std::make_shared<RecordingJob>();
    spawn_task(engine, "recording", [handle = engine_handle(engine), devices, plan, job] {
        auto attempt = record_clip(*handle, devices, plan, job->window_stop);
        std::lock_guard lock(job->lock);
        if (job->abandoned) {
            // Nobody owns a recording given up on: none of its files may stay.
            remove_recording_leftovers(handle->clips_dir, plan.name);
            diag_log(fmt::format("[rec] 打ち切った録画が終わったので、そのファイルを消しました: {}", plan.name));
        } else {
            job->attempt = std::move(attempt);
        }
        job->done.request_stop();
    });
    bool const timed_out = engine.time->sleep_ms(recording_limit_ms, job->done.get_token());
    std::lock_guard lock(job->lock);
    // Looked at before the timeout: a job that finished just as the time ran out still delivers
    // its clip.
    if (job->attempt)
        return std::move(*job->attempt);
    if (!timed_out) // the pool closed before the job ran
        return Attempt { Error::message("録画が終わりませんでした（時間切れ）"), std::nullopt };
    // Set before the stop request and under the lock, so the task finds the mark however quickly
    // it ends.
    job->abandoned = true;
    job->window_stop->request_stop();
    diag_log(fmt::format("[rec] 録画が {} 秒たっても終わらないので打ち切ります: trigger={}", recording_limit_ms / 1000, trigger));
    return Attempt { Error::message("録画が終わりませんでした（時間切れ）"), std::nullopt };
}

// Number of the region's day as text, from the service clock. With the default offset, 53,999 s
// gives "0" and 54,000 s gives "1". Totals below zero are rounded down, so -1 gives day -1 and not
// a second day 0.
std::string osc_hint_today(Engine& engine, std::optional<std::int32_t> region_offset_min)
{
    std::int64_t const now_s = static_cast<std::int64_t>(server_now_ms(engine) / 1000);
    std::int64_t const offset_s = region_offset_min ? std::int64_t { *region_offset_min } * 60 : default_region_offset_s;
    std::int64_t const total = now_s + offset_s;
    return std::to_string(total >= 0 ? total / 86'400 : -((-total + 86'399) / 86'400));
}

// Notes the OSC hint at most once per region day, and not at all once dismissed. The day is worked
// out between two locks, then compared and noted under the second one, so two runs cannot both
// count the same day. Settings are saved after the lock is released.
void maybe_show_osc_hint(Engine& engine)
{
    std::optional<std::int32_t> offset;
    {
        auto state = lock_state(engine);
        if (state->settings.osc_hint_dismissed)
            return;
        offset = state->settings.region_offset_min;
    }
    std::string const today = osc_hint_today(engine, offset);
    {
        auto state = lock_state(engine);
        if (state->settings.osc_hint_day == today)
            return;
        note_osc_hint_shown(state->settings, today);
    }
    persist_settings(engine);
    track_analytics_event(engine, "osc_hint_shown", {});
}

// Removes only files inside the work folder, so a clip file that lies elsewhere is kept. Files
// that cannot be removed are ignored.
void delete_clip_files_in_work_folder(Engine& engine, RecordedClip const& clip)
{
    std::error_code ec;
    for (auto const& path : { std::optional(clip.video), std::optional(clip.poster), clip.selfie_video, clip.selfie_poster }) {
        if (path && path_is_inside(*path, engine.clips_dir))
            std::filesystem::remove(*path, ec);
    }
}

// Where a recording ended: the follow-up step, with the clip it staged for `Ready`.
struct RecordingEnd {
    CaptureTransition step { CaptureTransition::Unchanged };
    std::optional<StagedClip> staged;
};

// The outcome of a recording: log, cues, analytics, the capture's transition. Gives the
// follow-up step.
RecordingEnd record_outcome(Engine& engine, Attempt attempt, RecordingPlan const& plan, std::string const& kind,
    char const* trigger, std::string const& slot, bool sound)
{
    // Noted before the result is looked at, so refusals and errors count as ended recordings too.
    lock_state(engine)->capture_flow.note_recording_ended(FileTime::from_unix_ms(engine.time->wall_ms()).ticks());
    if (sound)
        play_sound_cue(*engine.tasks, SoundCue::End);
    closed_camera_note(engine, "録画が終わった");
    std::uint64_t const elapsed = monotonic_now_ms(engine) - std::min(monotonic_now_ms(engine), plan.start_mono);
    Lang const lang = current_lang();

    if (auto* refusal = std::get_if<CaptureFailure>(&attempt.result)) {
        diag_log(fmt::format("[rec] 録れませんでした: slot={} trigger={} reason={}（{} ms）: {}", slot, trigger,
            lens_fail_kind_word(refusal->kind), elapsed, refusal->text));
        diag_log(fmt::format("[rec] カメラの映像を録れないので、録画しません: trigger={} {}", trigger, refusal->text));
        capture_result_notice(engine, refusal->kind, trigger, true);
        // The default end is `Unchanged` without a clip, so `run_capture` does nothing more after
        // the notice.
        return {};
    }
    if (auto* error = std::get_if<Error>(&attempt.result)) {
        std::string const text = error->full_text();
        diag_log(fmt::format("[rec] 録れませんでした: slot={} trigger={}（{} ms）: {}", slot, trigger, elapsed, text));
        std::fprintf(stderr, "録画に失敗: %s\n", text.c_str());
        track_analytics_event(engine, "recording_fail", { { "kind", kind }, { "reason", capture_error_code(text) } });
        show_error(engine, Error::message(capture_error_message(lang, text)), ClearsOnPoll::No);
        CaptureTransition step = CaptureTransition::Unchanged;
        {
            auto state = lock_state(engine);
            // Finishing without a clip lets the capture choose the follow-up; `run_capture` then
            // acts on the returned step.
            step = finish_recording_step(*state, std::nullopt);
        }
        return { step, std::nullopt };
    }

    auto& clip = std::get<RecordedClip>(attempt.result);
    auto const selfie_word = std::string(selfie_mode_word(static_cast<SelfieMode>(clip.selfie_source)));
    std::string line = fmt::format("[rec] 録れました: slot={} trigger={} source={} selfie={} 動画 {} ポスター {} 自撮り {}（{} ms）", slot,
        trigger, clip.from_lens ? "lens" : "window", selfie_word, file_size_text(clip.video), file_size_text(clip.poster),
        clip.selfie_video ? file_size_text(*clip.selfie_video) : "なし", elapsed);
    if (attempt.fallback)
        line += fmt::format(" レンズを録れないのでウィンドウ録画にしました（reason={}）", lens_fail_kind_word(*attempt.fallback));
    if (clip.selfie_failure)
        line += " 自撮りは撮れませんでした: " + *clip.selfie_failure;
    diag_log(line);

    if (clip.view_may_have_changed) {
        diag_log("[look] カメラの向きが戻っていないかもしれません");
        track_analytics_event(engine, "view_may_have_changed", { { "trigger", trigger } });
        notify(engine, product_name(lang), message_text(lang, msg::camera_direction_changed));
        show_warning_text(engine, message_text(lang, msg::camera_direction_changed));
    }
    if (clip.selfie_failure)
        std::fprintf(stderr, "自撮りは撮れませんでした: %s\n", clip.selfie_failure->c_str());
    track_analytics_event(engine, "recording_success",
        { { "kind", kind }, { "source", clip.from_lens ? "lens" : "window" }, { "selfie", selfie_word }, { "trigger", trigger } });
    // Compares with what was asked at the start, so a setting changed during the recording does
    // not turn into a false failure.
    bool const selfie_missing = plan.selfie_asked && !clip.selfie_video;
    if (plan.selfie_asked) {
        if (selfie_missing)
            track_analytics_event(engine, "selfie_fail", { { "kind", kind }, { "reason", selfie_fail_reason(clip.selfie_failure) } });
        else
            track_analytics_event(engine, "selfie_success", { { "kind", kind } });
    }
    bool const trouble = osc_trouble(attempt.fallback, clip.selfie_failure_kind);
    if (trouble)
        maybe_show_osc_hint(engine);

    // At most one note is set. A missing selfie is blamed on OSC when there was OSC trouble and is
    // plainly missing otherwise; with the selfie present both stay false.
    ClipNotes const notes { .selfie_missing = !trouble && selfie_missing, .osc_missed = trouble && selfie_missing };
    RecordingEnd end;
    {
        auto state = lock_state(engine);
        end.step = finish_recording_step(*state, clip, notes);
        if (end.step == CaptureTransition::Ready) {
            clear_status_error(*state);
            // Taken under the same lock as the transition, so the staged clip is the one that just
            // became ready.
            end.staged = staged_clip(*state);
        }
    }
    if (end.step == CaptureTransition::Unchanged) {
        // The capture left "recording" while the clip was made: nothing owns these files.
        delete_clip_files_in_work_folder(engine, clip);
    }
    return end;
}

// Notes the start, gives the cues, records and reports, all on the calling thread, which is
// blocked until the recording ends or is given up on. The previous clip's files are discarded
// before the new recording begins.
RecordingEnd start_recording(Engine& engine, RecordingTrigger trigger_kind, CaptureDevices const& devices)
{
    std::uint64_t const server_now = server_now_ms(engine);
    {
        auto state = lock_state(engine);
        state->world_nudge.note_clip_recorded(server_now);
        note_recording_started(*state);
    }
    (void)discard_last_clip_files(engine);
    emit_status(engine);

    Lang const lang = current_lang();
    // `sound` is kept for the end cue, so start and end match even if the setting changes in
    // between.
    auto const [sound, xsoverlay] = play_cue(engine, SoundCue::Start);
    bool const vr_shows = vr_side_shows(*engine.vr) && engine.vr->vrchat_running.load();
    if (xsoverlay && !vr_shows)
        (void)xsoverlay_notify(product_name(lang), message_text(lang, msg::recording_hold_still), xsoverlay_recording_s, engine.xsoverlay_port);

    std::optional<ChatboxNoticeTarget> chatbox;
    std::string kind;
    char const* const trigger = recording_trigger_word(trigger_kind);
    std::string slot;
    bool selfie_asked = false;
    {
        auto state = lock_state(engine);
        std::uint64_t const now = monotonic_now_ms(engine);
        // `take_chatbox_notice` comes last, so the gap between notices is not touched when the
        // setting, a stopped VRChat or another chatbox tool already rules the notice out.
        if (state->settings.chatbox_recording && state->session.vrchat_running && !state->session.chatbox_tool
            && state->capture_flow.take_chatbox_notice(now, chatbox_notice_gap_ms)) {
            chatbox = ChatboxNoticeTarget { state->session.oscquery.effective, state->settings.osc_port };
        }
        // Kind, slot and selfie wish are read now, because the state may change during the
        // recording and the reports should describe the capture as it began.
        kind = capture_kind_word(*state);
        state->capture_flow.note_recording_started(trigger_kind);
        slot = capture_slot_text(*state);
        selfie_asked = state->settings.selfie;
    }
    if (chatbox) {
        // Sent from its own task, so that a slow notice does not delay the recording.
        spawn_task(engine, "chatbox-notice",
            [handle = engine_handle(engine), target = *chatbox, devices] { chatbox_recording_notice(*handle, target, devices); });
    }
    diag_log(fmt::format("[rec] 録画開始: trigger={}", trigger));
    if (kind == "now")
        remove_toasts(engine, platform::bundle_identifier);

    RecordingPlan plan;
    plan.name = fmt::format("clip-{}", local_now_ms(engine));
    plan.selfie_asked = selfie_asked;
    // Taken right before the recording, so the elapsed time in the log leaves out the cues and
    // notices above.
    plan.start_mono = monotonic_now_ms(engine);
    auto attempt = record_with_limit(engine, devices, plan, trigger);
    auto end = record_outcome(engine, std::move(attempt), plan, kind, trigger, slot, sound);
    // The recording's frames and encoders are gone by now.
    platform::give_free_pages_back();
    return end;
}

}

// Sorts the recorder's message into a short word for analytics by looking for parts of its text.
// The first match wins: a message that starts with the sequential prefix and also mentions a
// timeout gives "sequential_fail". A message reworded in the recorder falls through to "other".
char const* selfie_fail_reason(std::optional<std::string> const& failure)
{
    if (!failure)
        return "other";
    std::string_view const text = *failure;
    auto const has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    if (text.starts_with("続けて撮る: "))
        return "sequential_fail";
    if (has("OSC を送れません"))
        return "osc_disabled";
    if (has("sender") && has("見つかりません"))
        return "no_sender";
    if (has("時間切れ") || has("開始合図") || has("取れなくなりました") || has("フレーム数が少なすぎ"))
        return "timeout";
    if (has("形式") || has("DXGI") || has("テクスチャ") || has("ピッチ") || has("大きさ"))
        return "format";
    return "other";
}

// A missing port or a failed OSCQuery read overrides the clip's own note, so `NoPort` with a note
// of 255 still gives true. Other fallback kinds leave the decision to the note.
bool osc_trouble(std::optional<LensFailKind> fallback, std::uint8_t clip_osc_note)
{
    std::uint8_t verdict = clip_osc_note;
    if (fallback && (*fallback == LensFailKind::NoPort || *fallback == LensFailKind::OscQueryError))
        verdict = 1;
    return verdict != 2 && verdict != 255;
}

// 9000 is VRChat's usual OSC port, so it yields to the port VRChat reports, while any other
// setting is kept as the player's choice. With 9010 reported, 9000 gives 9010 and 9005 stays 9005;
// with nothing reported the setting is used.
std::uint16_t osc_target_port(std::uint16_t setting, std::optional<std::uint16_t> host_info_port)
{
    return setting == 9000 && host_info_port ? *host_info_port : setting;
}

void run_capture(Engine& engine, CaptureTransition step, RecordingTrigger trigger, CaptureDevices const& devices)
{
    std::optional<StagedClip> staged;
    // A start is replaced by the step its recording ended with. Other steps can be passed in
    // directly and skip the recording.
    if (step == CaptureTransition::StartRecording) {
        auto end = start_recording(engine, trigger, devices);
        step = end.step;
        staged = std::move(end.staged);
    }
    switch (step) {
    case CaptureTransition::Unchanged:
    case CaptureTransition::StartRecording: // a follow-up step never records again
        return;
    case CaptureTransition::RecordFailed:
        report_record_failed(engine);
        return;
    case CaptureTransition::Ready:
        // The clip comes only from a recording made in this call, so `Ready` passed in directly
        // has none and does nothing.
        if (staged)
            handle_ready_clip(engine, *staged);
        return;
    case CaptureTransition::PendingClip:
        report_pending_clip(engine);
        return;
    }
}

}
