// SPDX-License-Identifier: MIT
// The capture run's rules with a double of the recorders and OSCQuery: refusals, the
// window fallback, the time limit, the lens skip and the finished-clip steps.
#include "app/capture_flow/capture_run.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/engine/staged_clip.h"
#include "app/engine/status.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::test_slot;
using velmarin::testing::write_test_clip;

namespace {

// Checks what run_capture decides, with a double in place of the recorders and OSCQuery. A test
// sets the double's mode, window or lens and the fixture's port, brings the capture to recording
// with start_recording, and then calls run_capture. The double notes its calls by name, so a test
// can tell which recorder ran and how the Mode was read. Outcomes are read from the state word,
// events, notifications, log and clip files. Time limits run on the fixture's manual clock, so
// they pass when a test advances it. The last two tests check plain mapping functions without a
// fixture.
bool has_line_with(velmarin::testing::LogCapture const& log, std::string_view start, std::string_view part)
{
    for (auto const& line : log.lines()) {
        if (line.find(start) != std::string::npos && line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

}

TEST(CaptureRun, RefusalsBeforeRecordingNameTheirKindAndReturnToArmed)
{
    struct Case {
        char const* name;
        bool port;
        bool osc_failure_seen;
        // Holds either a Mode or an error. The rows without a port use Mode 1, an open camera, so
        // the missing port is the one thing left to refuse for.
        Result<std::int32_t> mode;
        char const* word;
        char const* text;
    };
    // The first two rows differ just in the flag for a failed OSC start, which turns the reason
    // from no_port into osc_start_failed. With a port, an error from the read gives oscquery_error
    // with the error's text at the end, and Mode 0 gives camera_closed.
    Case const cases[] = {
        { "no port", false, false, 1, "no_port", "OSCQuery のポートが分かりません（OSC がオフの可能性）" },
        { "no port after Could not Start OSC", false, true, 1, "osc_start_failed",
            "OSCQuery のポートが分かりません（出力ログに Could not Start OSC）" },
        { "unreadable Mode", true, false, fail(std::string("boom")), "oscquery_error", "OSCQuery を読めません（OSC がオフの可能性）: boom" },
        { "closed camera", true, false, 0, "camera_closed", "カメラが閉じていると読めました" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFlowFixture f;
        f.device.mode = c.mode;
        f.set_port(c.port ? std::optional<std::uint16_t>(9100) : std::nullopt);
        // This is set straight in the session, as if the output log had already shown the failure
        // before the capture began.
        lock_state(f.engine())->session.oscquery.osc_start_failed = c.osc_failure_seen;
        f.start_recording();

        run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());

        // A refusal comes before the recorders: neither one may have been called, not even to
        // fail.
        EXPECT_EQ(f.device.count("lens"), 0u);
        EXPECT_EQ(f.device.count("window"), 0u);
        // The elapsed milliseconds stand between the two pieces, so the line is matched around
        // them.
        EXPECT_TRUE(has_line_with(f.log(), fmt::format("[rec] 録れませんでした: slot=2026-12-16/h12 trigger=toast reason={}（", c.word),
            std::string(" ms）: ") + c.text));
        // Every refusal in the table sends the same event; its reason field carries the word that
        // is also in the log.
        auto const refused = f.event("camera_not_open");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->at("reason"), c.word);
        EXPECT_EQ(refused->at("trigger"), "toast");
        EXPECT_EQ(f.state_word(), "armed");
        EXPECT_TRUE(f.clip_files().empty());
    }
}

TEST(CaptureRun, WithoutAPortButWithWindowCaptureTheWindowIsRecordedAndTheOscHintShownOncePerDay)
{
    Settings settings = default_settings();
    settings.allow_window_capture = true;
    settings.auto_post = false;
    CaptureFlowFixture f(settings);
    f.start_recording();

    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());

    // The list is compared whole: without a port there is no Mode read and no lens attempt before
    // the window recorder.
    EXPECT_EQ(f.device.taken(), std::vector<std::string> { "window" });
    EXPECT_TRUE(has_line_with(f.log(), "[rec] 録れました: slot=2026-12-16/h12 trigger=toast source=window selfie=none",
        " レンズを録れないのでウィンドウ録画にしました（reason=no_port）"));
    EXPECT_EQ(f.state_word(), "ready");
    auto const success = f.event("recording_success");
    ASSERT_TRUE(success);
    EXPECT_EQ(*success, (nlohmann::json { { "kind", "hourly" }, { "source", "window" }, { "selfie", "none" }, { "trigger", "toast" } }));
    EXPECT_EQ(std::ranges::count(f.events(), "osc_hint_shown"), 1);
    // The day is kept in the settings, which outlast a single capture; the second run below falls
    // on the same day.
    EXPECT_TRUE(lock_state(f.engine())->settings.osc_hint_day);

    // The same day again: the hint is not shown a second time.
    discard_staged_clip(f.engine());
    // The ready clip had to be thrown away first, since a new start is refused while a clip waits
    // for the player.
    f.start_recording();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());
    EXPECT_EQ(std::ranges::count(f.events(), "osc_hint_shown"), 1);
}

TEST(CaptureRun, ARecordingStillRunningAfterFortySecondsIsGivenUpAndItsFilesRemovedWhenItEnds)
{
    Settings settings = default_settings();
    settings.allow_window_capture = true;
    CaptureFlowFixture f(settings);
    // The promise holds the window double inside its recording until the test lets go, well after
    // run_capture has given up on it.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> ended { false };
    // The double uses locals of this test by reference and keeps running after run_capture has
    // returned. The test must therefore not end before the double has been released and has
    // finished.
    f.device.window = [&](std::filesystem::path const& dir, std::string const& name) -> Result<RecordedClip> {
        // The files are written before the block, so at the timeout there is already a video and a
        // poster that must be removed later.
        auto clip = write_test_clip(dir, name, false);
        released.wait();
        ended = true;
        return clip;
    };
    f.start_recording();

    // run_capture waits on the manual clock, which this thread has to advance, so it cannot be
    // called here directly.
    auto run = std::async(std::launch::async, [&] { run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices()); });
    // Two files mean that the double has written its clip and is at, or about to reach, its block.
    ASSERT_TRUE(velmarin::testing::eventually([&] { return f.clip_files().size() == 2; }));
    // The clock may move only once the run sleeps on it. An earlier advance would be lost and the
    // limit would count from a later moment.
    ASSERT_TRUE(f.clock().wait_for_sleepers(1));
    // This pins the exact edge: with the limit of 40 s the run must still be waiting at 39,999 ms
    // and must give up at 40,000 ms.
    f.clock().advance(recording_limit_ms - 1);
    // These 50 ms are real time, a short grace in which a run that gave up too early would show
    // itself.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    f.clock().advance(1);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    EXPECT_EQ(f.log().count("[rec] 録画が 40 秒たっても終わらないので打ち切ります: trigger=toast"), 1u);
    // The timeout is told in several places: the log, this event, the error in the state and a
    // desktop notification. The capture goes back to armed, so the player can try again.
    auto const failed = f.event("recording_fail");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->at("reason"), "timeout");
    EXPECT_EQ(lock_state(f.engine())->error, std::string(message_text(Lang::En, 323)));
    EXPECT_EQ(f.state_word(), "armed");
    auto seen = f.n->daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "Recording failed");

    // The late recording ends: nothing of it stays.
    release.set_value();
    // The cleanup follows the recorder's return, so both conditions are polled together; checking
    // the files alone would not show that the recording had ended.
    EXPECT_TRUE(velmarin::testing::eventually([&] { return ended.load() && f.clip_files().empty(); }));
}

// A recent Mode read makes a single short read enough before the lens. Ten seconds is the last age
// that counts as recent: 10,000 ms gives "mode 500", 10,001 ms gives "mode retry".
TEST(CaptureRun, AModeReadOfAtMostTenSecondsAgoIsFollowedByOneShortRead)
{
    struct Case {
        std::uint64_t age_ms;
        char const* read;
    };
    for (auto const& c : { Case { 10'000, "mode 500" }, Case { 10'001, "mode retry" } }) {
        SCOPED_TRACE(c.age_ms);
        CaptureFlowFixture f;
        f.set_port(9100);
        // The age is unsigned, so the fixture's clock has to stand at 10,001 ms or later for this
        // subtraction not to wrap around.
        lock_state(f.engine())->capture_flow.note_camera_mode_read(monotonic_now_ms(f.engine()) - c.age_ms);
        f.start_recording();
        run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());
        auto const calls = f.device.taken();
        // The first two calls are read by index below, so a shorter list has to stop the test
        // here.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], c.read);
        EXPECT_EQ(calls[1], "lens");
        // The note is used up by the capture: the next one cannot take the short read on the
        // strength of the same old reading.
        EXPECT_FALSE(lock_state(f.engine())->capture_flow.camera_mode_read_at());
    }
}

TEST(CaptureRun, TheOscTargetFollowsHostInfoOnlyForTheDefaultPort)
{
    // Port 9000 counts as "not changed by the player" and gives way to the port from HOST_INFO:
    // 9000 with 9123 gives 9123. Without HOST_INFO it stays 9000, and a port set to 9001 is kept
    // although HOST_INFO says 9123.
    EXPECT_EQ(osc_target_port(9000, 9123), 9123);
    EXPECT_EQ(osc_target_port(9000, std::nullopt), 9000);
    EXPECT_EQ(osc_target_port(9001, 9123), 9001);

    Settings settings = default_settings();
    settings.osc_port = 9001;
    CaptureFlowFixture f(settings);
    f.device.host_info = std::uint16_t { 9123 };
    f.set_port(9100);
    f.start_recording();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());
    // The parameters are filled when the lens double is called, so this also proves that the run
    // got as far as the lens.
    ASSERT_TRUE(f.device.lens_params);
    EXPECT_EQ(f.device.lens_params->osc_port, 9001);
    // Window capture is off: the lens waits the longer time.
    EXPECT_EQ(f.device.lens_params->wait_limit, std::chrono::milliseconds(3000));
    EXPECT_EQ(f.log().count("[lens] OSC の送り先: 9001（設定 9001・HOST_INFO: 9123）"), 1u);
}

TEST(CaptureRun, AMissingLensSenderSkipsTheLensForTwoMinutesWhileWindowCaptureIsAllowed)
{
    Settings settings = default_settings();
    settings.allow_window_capture = true;
    settings.auto_post = false;
    CaptureFlowFixture f(settings);
    f.set_port(9100);
    // VRChat keeps showing the Mode 2 that the lens recorder sent.
    f.device.mode = 2;
    // The double fails without writing a file, so the window recorder is the only source of a clip
    // in this test.
    f.device.lens = [](std::filesystem::path const&, std::string const&) -> LensRecordResult {
        return LensRecordError { LensRecordErrorKind::NoSender, Error::message("VRCSender1 が出ません") };
    };
    f.start_recording();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());
    EXPECT_EQ(f.device.count("lens"), 1u);
    EXPECT_EQ(f.device.count("window"), 1u);
    EXPECT_TRUE(has_line_with(f.log(), "[rec] 録れました:", "（reason=no_sender）"));
    // The lens recorder failed after sending its Mode, so the session remembers that Mode 2 may
    // still be ours and not a camera the player opened.
    EXPECT_EQ(lock_state(f.engine())->session.camera.pending_mode, 2) << "the Mode may be left in the camera";

    struct Case {
        std::int64_t later_ms;
        std::size_t lens_calls;
    };
    // Unlike the other tables, these rows build on each other in one fixture. After 60 s the lens
    // is still skipped and its count stays at 1; after another 60 s, 120 s in all, it is tried
    // again and the count becomes 2.
    for (auto const& c : { Case { 60'000, 1 }, Case { 60'000, 2 } }) {
        f.clock().advance(c.later_ms);
        // Each round leaves a ready clip behind, which would block the next start.
        discard_staged_clip(f.engine());
        f.start_recording();
        run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());
        EXPECT_EQ(f.device.count("lens"), c.lens_calls);
    }
}

TEST(CaptureRun, AClipOfACaptureThatLeftRecordingMeanwhileIsDeleted)
{
    CaptureFlowFixture f;
    f.set_port(9100);
    f.device.lens = [&](std::filesystem::path const& dir, std::string const& name) -> LensRecordResult {
        auto clip = write_test_clip(dir, name, true);
        // The state changes inside the recorder call, after the clip is on disk and before
        // run_capture gets it back. That is the moment at which a finished clip no longer has a
        // capture to belong to.
        lock_state(f.engine())->capture = CaptureMachine(CaptureIdle {});
        return clip;
    };
    f.start_recording();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());
    // The capture stays idle: the late result neither makes it ready nor puts it back to armed.
    EXPECT_EQ(f.state_word(), "idle");
    EXPECT_TRUE(f.clip_files().empty());
}

TEST(CaptureRun, AReadyClipWithAutoPostOffWaitsForThePlayer)
{
    Settings settings = default_settings();
    settings.auto_post = false;
    settings.selfie = true;
    CaptureFlowFixture f(settings);
    f.set_port(9100);
    f.start_recording();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());

    EXPECT_EQ(f.state_word(), "ready");
    auto seen = f.n->daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "Clip captured");
    EXPECT_EQ(seen[0].body, "Check it in Velmarin on your PC and post it");
    // The lock is held from here to the end of the test, so the state word and the notification
    // are fetched before it.
    auto state = lock_state(f.engine());
    ASSERT_TRUE(state->capture_flow.preview());
    // The preview holds the picture itself as a data URL, not a path to the poster file.
    EXPECT_TRUE(state->capture_flow.preview()->thumb->starts_with("data:image/jpeg;base64,"));
    // The selfie was asked for and did not come: the player is told after the notification.
    EXPECT_EQ(state->message, "The selfie could not be captured. Only the screen clip was recorded");
    EXPECT_TRUE(state->message_warn);
    EXPECT_TRUE(state->capture.ready_notes().selfie_missing);
}

// The poster is the recorder's own file, finished before the clip is staged: an unreadable
// one leaves the clip without a preview after one read. Waiting for it as for a photo that
// VRChat may still be writing would take ten reads half a second apart.
TEST(CaptureRun, AClipWhosePosterCannotBeReadIsStagedWithoutAPreviewAtOnce)
{
    Settings settings = default_settings();
    settings.auto_post = false;
    CaptureFlowFixture f(settings);
    f.set_port(9100);
    f.device.lens = [](std::filesystem::path const& dir, std::string const& name) -> LensRecordResult {
        auto clip = write_test_clip(dir, name, true);
        // The poster keeps its name but loses its content. The stream is a temporary and closes at
        // the end of this statement, so the text is on disk before the clip is returned.
        std::ofstream(clip.poster, std::ios::trunc) << "not a picture";
        return clip;
    };
    f.start_recording();
    // Real time is measured here, not the manual clock, because the question is whether the run
    // pauses between reads.
    auto const started = std::chrono::steady_clock::now();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());
    auto const took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(f.state_word(), "ready");
    EXPECT_FALSE(lock_state(f.engine())->capture_flow.preview());
    // Ten reads have nine pauses of half a second, 4.5 s in all, so the limit of 4 s tells the two
    // ways apart.
    EXPECT_LT(took, std::chrono::milliseconds(4'000)) << "the poster was read more than once";
    auto seen = f.n->daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "Clip captured");
}

// A recording that starts ends the retake offer of the clip posted before it: a failed or
// thrown-away recording does not bring the offer back.
TEST(CaptureRun, AStartedRecordingEndsTheRetakeOfferOfTheClipPostedBefore)
{
    struct Case {
        char const* name;
        bool allow_window;
        bool window_fails;
        bool discard;
        char const* state;
    };
    // The three rows end the recording at different points: with no port and no window capture
    // before it begins, with a failing window recorder during it, and with a discard after it.
    Case const cases[] = {
        { "refused before recording", false, false, false, "armed" },
        { "recording failed", true, true, false, "armed" },
        { "recorded, then thrown away", true, false, true, "idle" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = default_settings();
        settings.allow_window_capture = c.allow_window;
        settings.auto_post = false;
        CaptureFlowFixture f(settings);
        if (c.window_fails) {
            f.device.window = [](std::filesystem::path const&, std::string const&) -> Result<RecordedClip> {
                return fail(std::string("VRChat のウィンドウが見つかりません"));
            };
        }
        CaptureSlot posted = test_slot();
        // The posted clip belongs to another hour than the new capture, and its deadline is
        // 600,000 ms ahead. The offer therefore cannot run out by itself during the test.
        posted.slot = "h11";
        posted.deadline = server_now_ms(f.engine()) + 600'000;
        note_posted_clip(*lock_state(f.engine()), posted, "clip-5");
        // The offer must be there to begin with, or its absence at the end would prove nothing.
        ASSERT_EQ(build_status(f.engine()).retake_clip, "clip-5");
        f.start_recording();
        run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());
        // The discard leaves the capture idle, while a refusal or a failure leaves it armed; in
        // all three cases the offer stays gone.
        if (c.discard)
            discard_staged_clip(f.engine());
        EXPECT_EQ(f.state_word(), c.state);
        EXPECT_EQ(build_status(f.engine()).retake_clip, std::nullopt);
    }
}

TEST(CaptureRun, AStartRefusedForAWaitingClipTellsThePlayerEachTime)
{
    CaptureFlowFixture f;
    auto const clip = write_test_clip(f.engine().clips_dir, "clip-1", true);
    CaptureReady ready;
    ready.target = test_slot();
    ready.files.video = clip.video;
    ready.files.poster = clip.poster;
    // The ready state is put in place directly, with files that exist, so no recording and no
    // notification come before the refusals.
    lock_state(f.engine())->capture = CaptureMachine(ready);
    // Two rounds show that the message is not held back as a repeat of the one before.
    for (std::size_t round = 1; round <= 2; ++round) {
        CaptureTransition step = CaptureTransition::Unchanged;
        {
            // The lock ends with this block, before run_capture is called, which works on the same
            // state.
            auto state = lock_state(f.engine());
            // The refused start changes nothing but is reported through the returned step.
            // run_capture must be given that step, since it is what tells the player.
            step = state->capture.try_start_recording(0, true);
        }
        run_capture(f.engine(), step, RecordingTrigger::Toast, f.device.devices());
        // The daemon counts from the start of the test, so round 2 waits for two notifications and
        // looks at the last.
        auto seen = f.n->daemon->wait_for_notifications(round);
        ASSERT_EQ(seen.size(), round);
        EXPECT_EQ(seen.back().body, "A clip is waiting for your OK. Post or delete it, then you can shoot again");
    }
    EXPECT_EQ(f.state_word(), "ready");
    EXPECT_EQ(lock_state(f.engine())->message, "A clip is waiting for your OK. Post or delete it, then you can shoot again");
}

TEST(CaptureRun, AClipOfASignedOutCaptureIsKeptUntilLogin)
{
    CaptureFlowFixture f;
    {
        // The world is set before the recording starts, because the kept clip takes its world name
        // from the session.
        auto state = lock_state(f.engine());
        state->session.vrc.world_id = "wrld_1";
        state->session.vrc.world_name = "Plaza";
    }
    f.start_recording(test_slot(true));
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, f.device.devices());

    EXPECT_EQ(f.state_word(), "idle");
    // The clip has to outlive the program until the player logs in, so a record of it is written
    // to disk beside the files.
    EXPECT_TRUE(std::filesystem::exists(f.engine().first_run_dir / "pending.json"));
    auto seen = f.n->daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "Clip captured");
    EXPECT_EQ(seen[0].body, "Log in and this clip stays in your log");
    auto const done = f.event("first_capture_done");
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, (nlohmann::json { { "has_selfie", false }, { "before_login", true } }));
    auto state = lock_state(f.engine());
    ASSERT_TRUE(state->kept_clip);
    EXPECT_EQ(state->kept_clip->world_name, "Plaza");
    EXPECT_TRUE(std::filesystem::exists(state->kept_clip->files.video));
    // The video has left the folder for ordinary clips and lies in the first-run folder, where the
    // state's paths now point.
    EXPECT_EQ(state->kept_clip->files.video.parent_path(), f.engine().first_run_dir);
}

TEST(CaptureRun, SelfieFailureWordsComeFromTheFailureText)
{
    struct Case {
        std::optional<std::string> text;
        char const* word;
    };
    // The first row's text speaks of running out of time and still gives sequential_fail, not
    // timeout. A missing start signal and too few frames both count as timeout. Unknown text and
    // no text at all give "other".
    Case const cases[] = {
        { "続けて撮る: 時間切れ", "sequential_fail" },
        { "OSC を送れませんでした", "osc_disabled" },
        { "sender VRCFaceCamSender が見つかりませんでした", "no_sender" },
        { "開始合図が来ません", "timeout" },
        { "フレーム数が少なすぎます", "timeout" },
        { "テクスチャの形式が違います", "format" },
        { "何か", "other" },
        { std::nullopt, "other" },
    };
    for (auto const& c : cases)
        EXPECT_STREQ(selfie_fail_reason(c.text), c.word) << c.text.value_or("(none)");
}

TEST(CaptureRun, OscTroubleComesFromTheFallbackReasonOrTheClipsNote)
{
    struct Case {
        std::optional<LensFailKind> fallback;
        std::uint8_t note;
        bool trouble;
    };
    // A note of 1 means trouble with or without a fallback, as the CameraClosed row shows; 2 and
    // 255 do not. NoPort and OscQueryError are trouble whatever the note says, while NoSender with
    // 255 is not.
    Case const cases[] = {
        { std::nullopt, 255, false },
        { std::nullopt, 2, false },
        { std::nullopt, 1, true },
        { LensFailKind::NoPort, 255, true },
        { LensFailKind::OscQueryError, 2, true },
        { LensFailKind::NoSender, 255, false },
        { LensFailKind::CameraClosed, 1, true },
    };
    // The note is converted to int for the message, since a stream would print the 8-bit value as
    // a character.
    for (auto const& c : cases)
        EXPECT_EQ(osc_trouble(c.fallback, c.note), c.trouble) << static_cast<int>(c.fallback.value_or(LensFailKind::Other)) << " " << int(c.note);
}
