// SPDX-License-Identifier: MIT
#include "core/capture/lens_recorder.h"

#include "core/capture/spout_receiver.h"
#include "core/capture/spout_senders.h"
#include "core/capture/timed_receive.h"
#include "core/diag.h"
#include "core/osc.h"
#include "core/photo.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <cstdlib>

namespace velmarin {

namespace {

using namespace std::chrono_literals;

// Drives one lens recording as a blocking sequence: put VRChat's camera into streaming over OSC,
// start a Spout receiver and wait for its first report, send it a start instant, join it, then
// give the camera its former settings back. LensRecorder keeps the state of a single run; start()
// makes each receiver, and run() orders lens, selfie, view check and restoring. A lens failure
// ends in a LensRecordError, while a selfie failure only travels as text in the clip.
// open_lens_camera stands apart from the class: it sends the opening messages and polls the sender
// list.
constexpr std::int64_t look_at_me_settle_ms = 400;
constexpr std::int64_t open_camera_limit_ms = 2500;
constexpr std::int64_t open_camera_poll_ms = 100;
constexpr std::uint32_t thumbnail_width = 32;
constexpr std::uint32_t thumbnail_height = 18;
constexpr double view_change_threshold = 40.0;

// The first three are searched for inside receivers' failure texts to choose the error kind, so
// they must match the wording used there; a text that matches none is sorted as Other.
constexpr std::string_view gpu_mismatch_text = "どの GPU でも共有テクスチャを開けません";
constexpr std::string_view not_found_text = "見つかりませんでした";
constexpr std::string_view encoder_stuck_text = "GPU のエンコーダーが終わりません";
constexpr std::string_view no_report_text = "Spout の受信を始められませんでした（時間切れ）";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// One receiver the recorder runs, with the waits of its row in the recorder's table.
struct Recording {
    std::string_view sender;
    // Goes between the clip's name and the extension: name "a" with "-selfie" gives "a-selfie.mp4"
    // and "a-selfie.jpg".
    std::string suffix;
    std::uint32_t max_side;
    std::chrono::milliseconds duration;
    std::chrono::milliseconds wait_limit;
    // Longer than wait_limit in each recording made here (3000 against 1000 ms for the view
    // check), so a receiver that gives up on its sender has time to report that itself.
    std::chrono::milliseconds report_wait;
};

// How a receiver's first report came out.
struct FirstReport {
    enum class Kind : std::uint8_t {
        Ready,
        Failed,
        NoReport,
    } kind { Kind::NoReport };
    // Filled only when Failed; for NoReport the callers supply their own text.
    std::string failure;
    std::optional<ReceiverHandle> handle; // held while Ready
};

// Serves one run: the flags and the selfie failure are set along the way and not reset.
class LensRecorder {
public:
    LensRecorder(std::filesystem::path const& dir, std::string const& name, LensRecordParams const& params,
        LensRecorderEnv const& env)
        : m_dir(dir)
        , m_name(name)
        , m_params(params)
        , m_env(env)
        , m_time(*env.time)
        , m_already_streaming(params.camera.mode == 2 && params.camera.streaming)
    {
    }

    LensRecordResult run();

private:
    FirstReport start(Recording const& recording);
    // For a receiver that records alone; lens and face mirror get one shared instant in run()
    // instead.
    void send_start(ReceiverHandle& handle) { (void)handle.start.send(m_time.monotonic_ms()); }
    // Used when the lens sender never appeared; Mode then stays at the 2 that run() sent.
    void restore_streaming()
    {
        if (!m_already_streaming)
            (void)m_env.camera.streaming(m_params.osc_port, m_params.camera.streaming); // failures ignored
    }
    void restore_streaming_and_mode()
    {
        if (m_already_streaming)
            return;
        (void)m_env.camera.streaming(m_params.osc_port, m_params.camera.streaming); // failures ignored
        (void)m_env.camera.mode(m_params.osc_port, m_params.camera.mode);
    }
    void restore_look_at_me();
    void sequential_selfie(RecordedClip& clip);
    std::optional<bool> view_check(std::filesystem::path const& lens_poster);

    std::filesystem::path file(std::string_view suffix) const { return m_dir / (m_name + std::string(suffix)); }

    std::filesystem::path m_dir;
    std::string m_name;
    LensRecordParams m_params;
    // Only referenced, as is the clock inside it, so the environment must outlive the recorder. A
    // defaulted argument of record_lens_clip lives until that blocking call has returned.
    LensRecorderEnv const& m_env;
    TimeSource& m_time;
    // Needs both Mode 2 and Streaming on. Then neither message is sent, before or after the
    // recording, so a running stream is left alone; Mode 2 with Streaming off still gets both.
    bool m_already_streaming;
    bool m_switched_on { false };
    // Set when either restoring message fails; a successful resend does not clear it.
    bool m_restore_failed { false };
    std::optional<std::string> m_selfie_failure;
};

// Hands the job to a new receiver and blocks until its first report or the deadline. On Ready the
// caller owns the live handle and has to send the start and join it; in the other two cases there
// is nothing left to clean up.
FirstReport LensRecorder::start(Recording const& recording)
{
    ReceiverJob job;
    job.video_path = file(recording.suffix + ".mp4");
    job.poster_path = file(recording.suffix + ".jpg");
    job.sender_name = std::string(recording.sender);
    job.max_side = recording.max_side;
    job.duration = recording.duration;
    job.wait_limit = recording.wait_limit;
    job.time = m_env.time;
    job.graphics = m_env.graphics;
    auto started = start_spout_receiver(std::move(job));
    if (!started)
        return FirstReport { FirstReport::Kind::Failed, started.error().full_text(), std::nullopt };
    ReceiverHandle handle = std::move(*started);
    auto [status, report] = receive_until(handle.reports, m_time, m_time.monotonic_ms() + recording.report_wait.count());
    // Without a report the receiver may still be busy, and joining it here could block past the
    // deadline, so the join is left to the background.
    if (status != ReceiveStatus::Value) {
        handle.join_in_background();
        return FirstReport {};
    }
    if (!report->ready) {
        (void)handle.join(); // it ends by itself after a failure
        return FirstReport { FirstReport::Kind::Failed, std::move(report->failure), std::nullopt };
    }
    return FirstReport { FirstReport::Kind::Ready, {}, std::move(handle) };
}

// Sends the LookAtMe value read before the recording. After a sequential selfie it is sent a
// second time 400 ms later, whether or not the first send succeeded.
void LensRecorder::restore_look_at_me()
{
    if (auto sent = m_env.camera.look_at_me(m_params.osc_port, m_params.camera.look_at_me); !sent) {
        diag_log(fmt::format("[osc] LookAtMe を戻せませんでした: {}", sent.error().full_text()));
        m_restore_failed = true;
    }
    if (!m_switched_on)
        return;
    m_time.sleep_ms(look_at_me_settle_ms);
    if (auto sent = m_env.camera.look_at_me(m_params.osc_port, m_params.camera.look_at_me); !sent) {
        diag_log(fmt::format("[osc] LookAtMe の戻しの再送に失敗: {}", sent.error().full_text()));
        m_restore_failed = true;
    }
}

void LensRecorder::sequential_selfie(RecordedClip& clip)
{
    // Set before the message goes out, so that the repeated restore happens even when the send
    // reports a failure.
    m_switched_on = true;
    (void)m_env.camera.look_at_me(m_params.osc_port, true); // a failure shows in the view check
    // Gives the camera time to turn before the receiver starts, so the selfie does not open on the
    // old view.
    m_time.sleep_ms(look_at_me_settle_ms);
    auto selfie = start(Recording { lens_sender_name, "-selfie", 1280, 1500ms, 3000ms, 8000ms });
    switch (selfie.kind) {
    case FirstReport::Kind::Ready: {
        send_start(*selfie.handle);
        // The result has two levels: an empty outer one is treated as an abnormal end, an inner
        // error as a failure with its own text. The clip's selfie fields are written only when
        // both are good.
        auto outcome = selfie.handle->join();
        if (!outcome)
            m_selfie_failure = "続けて撮る: 自撮りの録画が異常終了しました";
        else if (!*outcome)
            m_selfie_failure = "続けて撮る: " + outcome->error().full_text();
        else {
            clip.selfie_video = (*outcome)->video;
            clip.selfie_poster = (*outcome)->poster;
            clip.selfie_source = static_cast<std::uint8_t>(SelfieMode::Sequential);
        }
        break;
    }
    case FirstReport::Kind::Failed:
        m_selfie_failure = "続けて撮る: " + selfie.failure;
        break;
    case FirstReport::Kind::NoReport:
        m_selfie_failure = "続けて撮る: " + std::string(no_report_text);
        break;
    }
}

// Records a further 300 ms from the lens after LookAtMe was given back and compares its poster
// with the first recording's. Gives nothing when the receiver or either poster fails, which is
// different from finding no change.
std::optional<bool> LensRecorder::view_check(std::filesystem::path const& lens_poster)
{
    auto check = start(Recording { lens_sender_name, "-check", 720, 300ms, 1000ms, 3000ms });
    if (check.kind != FirstReport::Kind::Ready)
        return std::nullopt;
    send_start(*check.handle);
    auto outcome = check.handle->join();
    if (!outcome || !*outcome)
        return std::nullopt;
    // Only the poster is used below; a video that ended up under another name than the requested
    // one is removed here.
    auto const requested = file("-check.mp4");
    if ((*outcome)->video.compare(requested) != 0)
        platform::remove_file_quiet((*outcome)->video);
    // Both posters are brought to 32 × 18, so their bytes line up pixel by pixel and fine detail
    // weighs little.
    auto thumbnail = [](std::filesystem::path const& path) -> std::optional<Picture> {
        auto picture = decode_picture_file(path);
        if (!picture)
            return std::nullopt;
        return scale_area(*picture, thumbnail_width, thumbnail_height);
    };
    auto before = thumbnail(lens_poster);
    auto after = thumbnail((*outcome)->poster);
    if (!before || !after)
        return std::nullopt;
    double const difference = thumbnail_difference(before->rgb, after->rgb);
    diag_log(fmt::format("[look] 戻したあとの絵と最初の絵の違い: {:.1f}", difference));
    return view_changed(difference);
}

LensRecordResult LensRecorder::run()
{
    // Done before any OSC message, so a folder that cannot be made leaves the camera untouched.
    if (auto made = platform::create_folders(m_dir); !made)
        return LensRecordError { LensRecordErrorKind::Other, std::move(made).error() };
    auto const port = m_params.osc_port;
    if (!m_already_streaming) {
        if (auto sent = m_env.camera.mode(port, 2); !sent)
            return LensRecordError { LensRecordErrorKind::Other,
                Error::message(fmt::format("OSC を送れませんでした: {}", sent.error().full_text())) };
        (void)m_env.camera.streaming(port, true); // a camera that does not stream shows as a missing sender
    }

    auto const lens_wait = m_params.wait_limit;
    // With the default wait of 1500 ms the first report is awaited for 6500 ms.
    auto lens = start(Recording { lens_sender_name, "", 1280, 3000ms, lens_wait, lens_wait + 5000ms });
    if (lens.kind == FirstReport::Kind::Failed) {
        LensRecordErrorKind kind = LensRecordErrorKind::Other;
        // Tested first, so a text holding both phrases counts as GpuMismatch.
        if (contains(lens.failure, gpu_mismatch_text))
            kind = LensRecordErrorKind::GpuMismatch;
        else if (contains(lens.failure, not_found_text))
            kind = LensRecordErrorKind::NoSender;
        if (kind == LensRecordErrorKind::NoSender) {
            restore_streaming();
        } else {
            restore_look_at_me();
            restore_streaming_and_mode();
        }
        return LensRecordError { kind, Error::message(std::move(lens.failure)) };
    }
    if (lens.kind == FirstReport::Kind::NoReport) {
        restore_look_at_me();
        restore_streaming_and_mode();
        return LensRecordError { LensRecordErrorKind::Other, Error::message(std::string(no_report_text)) };
    }

    std::optional<ReceiverHandle> face;
    if (m_params.selfie == SelfieMode::Simultaneous) {
        // Started only once the lens is ready, which then waits for its start message meanwhile. A
        // mirror that fails is noted and the lens is recorded without it.
        auto mirror = start(Recording { face_mirror_sender_name, "-selfie", 720, 3000ms, 3000ms, 8000ms });
        if (mirror.kind == FirstReport::Kind::Ready)
            face = std::move(mirror.handle);
        else
            m_selfie_failure = mirror.kind == FirstReport::Kind::Failed ? mirror.failure : std::string("顔のミラーの受信を始められませんでした（時間切れ）");
        if (m_selfie_failure)
            diag_log(fmt::format("[selfie] 顔のミラーなしで録画します: {}", *m_selfie_failure));
    }

    // One instant for both, so that the lens and the face mirror cover the same span.
    std::int64_t const started = m_time.monotonic_ms();
    (void)lens.handle->start.send(started); // a receiver that already failed reports at its join
    if (face)
        (void)face->start.send(started);

    std::optional<LensRecordError> lens_error;
    RecordedClip clip;
    clip.from_lens = true;
    auto lens_outcome = lens.handle->join();
    if (!lens_outcome) {
        lens_error = LensRecordError { LensRecordErrorKind::Other, Error::message("レンズの録画が異常終了しました") };
    } else if (!*lens_outcome) {
        std::string const text = lens_outcome->error().full_text();
        // EncoderStuck carries the full text as one message; the branch below passes the original
        // error on with its causes.
        if (contains(text, encoder_stuck_text))
            lens_error = LensRecordError { LensRecordErrorKind::EncoderStuck, Error::message(text) };
        else
            lens_error = LensRecordError { LensRecordErrorKind::Other, std::move(*lens_outcome).error() };
    } else {
        clip.video = (*lens_outcome)->video;
        clip.poster = (*lens_outcome)->poster;
    }

    // Joined even after a lens error, so the mirror's receiver has ended before the camera is
    // given back.
    if (face) {
        auto face_outcome = face->join();
        if (!face_outcome)
            m_selfie_failure = "顔のミラーの録画が異常終了しました";
        else if (!*face_outcome)
            m_selfie_failure = face_outcome->error().full_text();
        else {
            clip.selfie_video = (*face_outcome)->video;
            clip.selfie_poster = (*face_outcome)->poster;
            clip.selfie_source = static_cast<std::uint8_t>(SelfieMode::Simultaneous);
        }
    }

    // Skipped after a lens error, since the clip is not returned then.
    if (m_params.selfie == SelfieMode::Sequential && !lens_error)
        sequential_selfie(clip);

    restore_look_at_me();

    if (!lens_error && m_switched_on && !m_restore_failed) {
        // A check that could not compare counts as unchanged.
        clip.view_may_have_changed = view_check(clip.poster).value_or(false);
    } else {
        // A failed restore counts as a changed view without looking; with no switch and no failure
        // this is false.
        clip.view_may_have_changed = m_restore_failed;
    }

    // Has to come after the view check, which still receives from the lens sender.
    restore_streaming_and_mode();

    if (lens_error)
        return std::move(*lens_error);
    clip.selfie_failure = m_selfie_failure;
    clip.selfie_failure_kind = selfie_failure_kind_of(m_selfie_failure);
    return clip;
}

}

CameraMessages osc_camera_messages()
{
    // Filled by position: mode, streaming, look_at_me. The last two share a signature, so swapping
    // them would still compile.
    return CameraMessages { osc_set_camera_mode, osc_set_camera_streaming, osc_set_camera_look_at_me };
}

LensRecordResult record_lens_clip(std::filesystem::path const& dir, std::string const& name, LensRecordParams const& params,
    LensRecorderEnv const& env)
{
    LensRecorder recorder(dir, name, params, env);
    return recorder.run();
}

Result<bool> open_lens_camera(std::uint16_t osc_port, LensRecorderEnv const& env)
{
    TimeSource& time = *env.time;
    // Looked up before sending, so that a sender already there is not taken for one this call
    // brought up.
    if (sender_listed(list_spout_senders(), lens_sender_name)) {
        diag_log(fmt::format("[vr] カメラを開く: 送る前から {} があるので、開きません", lens_sender_name));
        return false;
    }
    if (auto sent = env.camera.mode(osc_port, 2); !sent)
        return fail(fmt::format("OSC を送れませんでした: {}", sent.error().full_text()));
    (void)env.camera.streaming(osc_port, true); // the sender's appearance tells whether it worked
    std::int64_t const started = time.monotonic_ms();
    for (;;) {
        // Checked before the time limit, so a sender that appears during the last sleep still
        // counts. If listing took no time, the looks would fall at 0, 100 and so on up to 2500 ms.
        if (sender_listed(list_spout_senders(), lens_sender_name)) {
            diag_log(fmt::format("[vr] カメラを開く: {} が {} ミリ秒で出ました（開けた）", lens_sender_name, time.monotonic_ms() - started));
            return true;
        }
        if (time.monotonic_ms() - started >= open_camera_limit_ms) {
            (void)env.camera.streaming(osc_port, false); // nothing more to do when this fails
            diag_log(fmt::format("[vr] カメラを開く: {} が {} ミリ秒以内に出ませんでした（OSC では開けない）", lens_sender_name,
                open_camera_limit_ms));
            return false;
        }
        time.sleep_ms(open_camera_poll_ms);
    }
}

double thumbnail_difference(std::span<std::uint8_t const> first, std::span<std::uint8_t const> second)
{
    // Avoids dividing by zero below.
    if (first.empty())
        return 0.0;
    std::size_t const n = std::min(first.size(), second.size());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<std::uint64_t>(std::abs(int(first[i]) - int(second[i])));
    // Missing bytes in a shorter second thumbnail add nothing but still count in the divisor:
    // differences 10 and 30 over a first length of 4 give 10.0, not 20.0.
    return static_cast<double>(sum) / static_cast<double>(first.size());
}

// Exactly 40.0 is still unchanged: for 1728 bytes, a sum of 69120 gives false and 69121 gives
// true.
bool view_changed(double difference) { return difference > view_change_threshold; }

}
