// SPDX-License-Identifier: MIT
// The capture coordinator: its rules on a double of VRChat's camera and recorders, and the
// whole road (opening the camera over OSC, the camera wait, its cancel and its end) against
// the fake VRChat process with the real recorders, on the engine's manual clock.
#include "app/capture_flow/capture_wait.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/capture_flow/fake_vrchat_fixture.h"
#include "app/engine/status.h"
#include "support/fast_clock.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::eventually;
using velmarin::testing::test_slot;

namespace {

// Drives start_capture_wait from the request to its end: record at once when the camera is open,
// otherwise guide the player, or open the camera over OSC and count down, or wait for it to open.
// The wait and the countdown are timer jobs, "camera-wait" and "countdown", which run as a test
// advances the manual clock. Their flags live in the capture flow inside the locked state. The
// first tests use the double and often mark OSC opening as failed to reach the wait directly; the
// last two use the fake VRChat process and the real recorders.
Settings capture_settings()
{
    Settings s = default_settings();
    s.token = "device-token";
    s.record_on_open = true;
    s.auto_post = false;
    return s;
}

/// An armed capture, VRChat running, its OSCQuery port known.
void ready_to_capture(CaptureFlowFixture& f, std::uint16_t port)
{
    f.set_port(port);
    auto state = lock_state(f.engine());
    state->capture = CaptureMachine(CaptureArmed { .target = test_slot() });
    state->session.vrchat_running = true;
}

// The request may sleep on the manual clock, so it runs on its own thread while the test advances
// time. The thread uses the fixture by reference: declare the future after the fixture, so that
// its destructor, which waits for the thread, runs first.
std::future<Result<void>> request(CaptureFlowFixture& f, CaptureTrigger trigger, CaptureDevices devices)
{
    return std::async(std::launch::async, [&f, trigger, devices = std::move(devices)] { return start_capture_wait(f.engine(), trigger, devices); });
}

// The timer lists pending jobs. A repeating job that shows up again has therefore finished its
// last pass, and the tests use this to know that a pass is over.
bool timer_has(CaptureFlowFixture& f, std::string_view job)
{
    auto const names = f.engine().timer.pending_names();
    return std::ranges::find(names, job) != names.end();
}

/// Lets the pending job `job` run after `ms` of the engine's clock.
bool advance_to(CaptureFlowFixture& f, std::string_view job, std::int64_t ms)
{
    // The job must be pending before time moves. Otherwise it would be scheduled after the advance
    // and wait for a moment the test does not reach.
    if (!eventually([&] { return timer_has(f, job); }))
        return false;
    f.clock().advance(ms);
    return true;
}

/// Counts 3, 2, 1 on the manual clock.
bool run_countdown(CaptureFlowFixture& f, std::string_view tag)
{
    // Each count is logged before its step is scheduled, so the line is awaited first and then the
    // job. The counts must be taken in order: the closing line "3・2・1 が終わった" begins like the line
    // for 3, so that one has to be matched before it appears.
    for (char const* count : { "3", "2", "1" }) {
        std::string const line = fmt::format("{} すぐ撮る: {}", tag, count);
        if (!eventually([&] { return f.log().count(line) == 1; }) || !advance_to(f, "countdown", countdown_step_ms))
            return false;
    }
    return true;
}

// Returns a copy taken under the lock, so callers can look at it without holding the state.
std::optional<CameraWait> wait_of(CaptureFlowFixture& f) { return lock_state(f.engine())->capture_flow.camera_wait(); }

}

TEST(CaptureWait, AnOpenCameraRecordsAtOnceWithTheTriggerWord)
{
    CaptureFlowFixture f(capture_settings());
    ready_to_capture(f, 9100);
    f.device.mode = 1;

    // No pause on the manual clock lies on this road, so the call can be made directly and has
    // recorded the clip by the time it returns.
    ASSERT_TRUE(start_capture_wait(f.engine(), CaptureTrigger::Hotkey, f.device.devices()));
    EXPECT_EQ(f.log().count("[hotkey] すぐ撮る: カメラ 開いている（Mode 1）"), 1u);
    EXPECT_EQ(f.log().count("[hotkey] すぐ撮る: カメラが開いているので、すぐ録画 -> StartRecording"), 1u);
    EXPECT_EQ(f.state_word(), "ready");
    // The hotkey keeps its own word in the log, but its recording counts as one started from VR.
    EXPECT_EQ(lock_state(f.engine())->capture_flow.capture_trigger(), RecordingTrigger::Vr);
    EXPECT_FALSE(wait_of(f));
    EXPECT_EQ(f.device.count("open 9100"), 0u);
}

TEST(CaptureWait, RequestsThatCannotWaitGoToTheGuidanceWithoutReadingTheCamera)
{
    struct Case {
        char const* name;
        bool armed;
        bool vrchat;
        bool busy;
        char const* line;
    };
    // The first two rows cannot record and get the same guidance line. The third could record, but
    // a countdown is already running, so the request is turned away before that guidance.
    Case const cases[] = {
        { "not armed", false, true, false, "[app] すぐ撮る: カメラを読めない・撮れないので、カメラを開いてもらう案内にします" },
        { "VRChat not running", true, false, false, "[app] すぐ撮る: カメラを読めない・撮れないので、カメラを開いてもらう案内にします" },
        { "countdown running", true, true, true, "[app] すぐ撮る: カメラを開いている・3・2・1 の途中なので、もう 1 回は始めません" },
    };
    for (auto const& c : cases) {
        CaptureFlowFixture f(capture_settings());
        ready_to_capture(f, 9100);
        {
            auto state = lock_state(f.engine());
            if (!c.armed)
                state->capture = CaptureMachine();
            state->session.vrchat_running = c.vrchat;
            // The cast to void lets both branches of the conditional have the same type.
            c.busy ? (void)state->capture_flow.begin_quick_capture() : state->capture_flow.end_quick_capture();
        }
        auto const result = start_capture_wait(f.engine(), CaptureTrigger::App, f.device.devices());
        EXPECT_EQ(f.log().count(c.line), 1u) << c.name;
        // A Mode read would appear in the double's calls under this name; its absence shows that
        // the decision was made from the state alone.
        EXPECT_EQ(f.device.count("mode 500"), 0u) << c.name;
        EXPECT_FALSE(wait_of(f)) << c.name;
        // A second press during a countdown is no error, since the capture asked for is already on
        // its way. The other two requests fail, because nothing will be recorded.
        if (c.busy)
            EXPECT_TRUE(result) << c.name;
        else
            EXPECT_FALSE(result) << c.name;
    }
}

TEST(CaptureWait, AClosedCameraWithRecordOnOpenOffIsLeftToTheShutter)
{
    Settings settings = capture_settings();
    // This setting alone turns off the opening over OSC and the wait. The port is known and the
    // camera reads as closed, so both would be possible otherwise.
    settings.record_on_open = false;
    CaptureFlowFixture f(settings);
    ready_to_capture(f, 9100);
    f.device.mode = 0;

    // The request succeeds although nothing is recorded: guiding the player to the camera is the
    // intended result here.
    ASSERT_TRUE(start_capture_wait(f.engine(), CaptureTrigger::App, f.device.devices()));
    EXPECT_EQ(f.log().count("[app] すぐ撮る: カメラが開いていないので「カメラを開いて」と案内します（開いたら、シャッターかボタンで録ります）"), 1u);
    EXPECT_EQ(f.device.count("open 9000"), 0u);
    EXPECT_FALSE(wait_of(f));
    // The guidance armed the shutter's prompt for ten minutes.
    auto state = lock_state(f.engine());
    EXPECT_TRUE(state->capture.get_if<CaptureArmed>()->open_prompt);
    EXPECT_EQ(state->capture_flow.prompt_source(), PromptSource::App);
}

TEST(CaptureWait, OnlyASenderThatAppearsDuringTheWaitCountsAsTheCameraOpening)
{
    for (bool listed_at_start : { true, false }) {
        CaptureFlowFixture f(capture_settings());
        ready_to_capture(f, 9100);
        f.device.mode = 0;
        // A remembered failure for this port makes the request skip the opening and go straight to
        // the wait.
        lock_state(f.engine())->capture_flow.note_osc_open_failed(9100);
        // A sender listed now becomes part of the starting picture, and the wait looks for a
        // change from it.
        if (listed_at_start)
            f.device.senders = { "VRCSender1" };

        ASSERT_TRUE(start_capture_wait(f.engine(), CaptureTrigger::App, f.device.devices()));
        EXPECT_EQ(f.log().count("[app] すぐ撮る: この VRChat では OSC でカメラを開けなかったので、開いてみるのは省きます"), 1u);
        ASSERT_TRUE(wait_of(f));
        EXPECT_EQ(f.device.count("open 9000"), 0u);
        ASSERT_TRUE(advance_to(f, "camera-wait", camera_wait_pass_ms));
        // Two passes with an unchanged list must leave the wait running. The next check sees the
        // job pending again, so the change below falls between two passes.
        ASSERT_TRUE(advance_to(f, "camera-wait", camera_wait_pass_ms)) << listed_at_start;
        ASSERT_TRUE(eventually([&] { return timer_has(f, "camera-wait"); })) << "the second pass has ended";
        {
            // The passes read this list on the timer's thread, so it is changed under the double's
            // lock.
            std::lock_guard guard(f.device.lock);
            f.device.senders = { "VRCSender1" };
        }
        ASSERT_TRUE(advance_to(f, "camera-wait", camera_wait_pass_ms));
        // With the sender there from the start, the assignment changed nothing and the wait
        // continues. In the other round the same name is new and ends the wait.
        if (listed_at_start) {
            EXPECT_TRUE(eventually([&] { return timer_has(f, "camera-wait"); })) << "the wait goes on";
            EXPECT_TRUE(wait_of(f));
            // The wait would keep scheduling itself, so the timer is stopped before the fixture
            // goes away.
            f.engine().timer.stop();
        } else {
            EXPECT_TRUE(eventually([&] { return f.log().count("[app] すぐ撮る: カメラが開きました（VRCSender1 が出た）。シャッターなしで 3・2・1 のあと録画します") == 1; }));
            EXPECT_FALSE(wait_of(f));
            // The camera reads closed at the first count: the countdown ends without recording.
            ASSERT_TRUE(advance_to(f, "countdown", countdown_step_ms));
            // Mode is still 0 in the double, so the busy flag must be cleared without a recording;
            // if it stayed set, later requests would be turned away as repeats.
            EXPECT_TRUE(eventually([&] { return !lock_state(f.engine())->capture_flow.quick_capture_busy(); }));
        }
    }
}

TEST(CaptureWait, ArmingTheWaitNamesItsSourceAndHoldsThePromptFor125Seconds)
{
    struct Case {
        CaptureTrigger trigger;
        char const* word;
        PromptSource source;
    };
    // Hotkey and VR share the word "vr" and the same source, so the event does not tell them
    // apart, unlike the log prefix.
    Case const cases[] = {
        { CaptureTrigger::Vr, "vr", PromptSource::Vr },
        { CaptureTrigger::Hotkey, "vr", PromptSource::Vr },
        { CaptureTrigger::Toast, "toast", PromptSource::Toast },
        { CaptureTrigger::App, "app", PromptSource::App },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        CaptureFlowFixture f(capture_settings());
        ready_to_capture(f, 9100);
        f.device.mode = 0;
        {
            auto state = lock_state(f.engine());
            state->capture_flow.note_osc_open_failed(9100);
            // Set apart from every trigger's source, so that only the arming sets it.
            state->capture_flow.open_prompt(c.source == PromptSource::App ? PromptSource::Toast : PromptSource::App, 0);
            // Closing the prompt removes its deadline but keeps the source, which is the wrong one
            // on purpose.
            state->capture_flow.close_prompt();
        }
        // The manual clock stands still between here and the check, so the deadline can be
        // compared exactly.
        std::uint64_t const now = server_now_ms(f.engine());
        ASSERT_TRUE(start_capture_wait(f.engine(), c.trigger, f.device.devices()));
        {
            auto state = lock_state(f.engine());
            ASSERT_TRUE(state->capture_flow.camera_wait());
            EXPECT_EQ(state->capture_flow.prompt_source(), c.source);
            // The prompt lasts 125 s and the wait 120 s, so the prompt does not run out while the
            // wait is still going.
            EXPECT_EQ(state->capture_flow.open_prompt_until(), now + 125'000);
        }
        // The list is compared whole, so arming the wait sends exactly one event.
        EXPECT_EQ(f.events(), std::vector<std::string> { "capture_now" });
        EXPECT_EQ(f.event("capture_now"), nlohmann::json({ { "from", c.word } }));
        f.engine().timer.stop();
    }
}

TEST(CaptureWait, AWaitWhoseCaptureStartedRecordingEndsQuietly)
{
    CaptureFlowFixture f(capture_settings());
    ready_to_capture(f, 9100);
    f.device.mode = 0;
    lock_state(f.engine())->capture_flow.note_osc_open_failed(9100);
    ASSERT_TRUE(start_capture_wait(f.engine(), CaptureTrigger::Toast, f.device.devices()));
    ASSERT_TRUE(wait_of(f));
    // The shutter started the recording meanwhile.
    ASSERT_EQ(lock_state(f.engine())->capture.try_start_recording(0, true), CaptureTransition::StartRecording);
    // The next pass finds the capture no longer armed. It drops the wait and does not schedule
    // another pass, which is why the job is gone at the end.
    ASSERT_TRUE(advance_to(f, "camera-wait", camera_wait_pass_ms));
    EXPECT_TRUE(eventually([&] { return !wait_of(f); }));
    EXPECT_TRUE(eventually([&] {
        return f.log().count("[toast] すぐ撮る: 待つのをやめました（シャッターで録り始めた・枠が変わった・VRChat が終わった・OSC が変わった）") == 1;
    }));
    EXPECT_FALSE(timer_has(f, "camera-wait"));
}

TEST(CaptureWait, AnOpeningThatFailsLeavesNoStrayModeWhenModeZeroComesBack)
{
    CaptureFlowFixture f(capture_settings());
    ready_to_capture(f, 9100);
    f.device.mode = 2; // the failed opening left Mode 2 behind
    auto devices = f.device.devices();
    // The flag sits behind a shared pointer because the devices are copied on their way to the
    // request. With a flag in each copy, a later read could be taken for the first one again.
    devices.read_camera_mode = [&f, first = std::make_shared<bool>(true)](std::uint16_t, std::chrono::milliseconds) -> Result<std::int32_t> {
        // The camera is closed when asked first; after the opening Mode 2 stays until Mode 0 is sent.
        bool const was_first = std::exchange(*first, false);
        if (was_first)
            return 0;
        // Once the reset has been sent, the camera reads 0 again, which tells the coordinator that
        // the Mode was its own leftover and not a camera the player opened.
        return f.device.count("set mode 0") > 0 ? 0 : 2;
    };
    auto result = request(f, CaptureTrigger::App, devices);
    // Putting the Mode back includes a pause on the manual clock, so the request hangs until the
    // advance below.
    ASSERT_TRUE(f.clock().wait_for_sleepers(1));
    f.clock().advance(mode_reset_settle_ms);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(f.log().count("[app] すぐ撮る: 閉じたカメラに送った Mode を 0 に戻しました（カメラを開いたら気づけるように）"), 1u);
    auto state = lock_state(f.engine());
    // The port is remembered, so later requests in this VRChat go straight to the wait.
    EXPECT_EQ(state->capture_flow.osc_open_failed_port(), 9100);
    // With the Mode back at 0 nothing is pending, and a Mode that changes from now on can be read
    // as the player opening the camera.
    EXPECT_FALSE(state->session.camera.pending_mode);
    EXPECT_FALSE(state->capture_flow.quick_capture_busy());
    EXPECT_TRUE(state->capture_flow.camera_wait());
    // The wait is still armed after the failed opening, so it is taken back here, under the lock
    // already held, before the fixture ends.
    state->capture_flow.cancel_camera_wait();
}

namespace {

class CaptureWaitOnVrchat : public velmarin::testing::FakeVrchatTest {
protected:
    void SetUp() override
    {
        FakeVrchatTest::SetUp();
        // A skip in the base class ends just the base function, so this one has to check for it
        // before it uses the process.
        if (IsSkipped())
            return;
        start_vrchat(false);
        // The camera starts closed, with Mode 0, so that a request has something to open.
        ASSERT_EQ(vrchat->command("camera set 0 0 0"), "ok");
    }

    /// The real devices, with the opening's 2.5 s wait on a fast clock (for a sender that
    /// never comes).
    static CaptureDevices fast_opening_devices()
    {
        auto devices = real_capture_devices();
        // Only the opening is replaced. Recording and Mode reads stay those of the real devices.
        devices.open_lens_camera = [](std::uint16_t osc_port) {
            LensRecorderEnv env;
            env.time = std::make_shared<velmarin::testing::FastTimeSource>(50);
            return open_lens_camera(osc_port, env);
        };
        return devices;
    }
};

}

TEST_F(CaptureWaitOnVrchat, CaptureNowOpensTheClosedCameraCountsDownAndResolvesAfterTheRecording)
{
    CaptureFlowFixture f(capture_settings());
    ready_to_capture(f, vrchat->oscquery_port());

    auto result = request(f, CaptureTrigger::App, real_capture_devices());
    // The target port is part of the line, which shows that the opening goes to the fake's OSC
    // port and not to its OSCQuery port.
    ASSERT_TRUE(eventually([&] {
        return f.log().count(fmt::format("[app] すぐ撮る: カメラが閉じているので、OSC で開いてみます（送り先 {}）", vrchat->osc_port())) == 1;
    }));
    ASSERT_TRUE(run_countdown(f, "[app]"));
    // The real recorder works in real time after the countdown, so the limit is generous and the
    // manual clock is left alone.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The future becomes ready when the recording is over, not when the countdown starts, so the
    // clip can be checked right after it.
    EXPECT_TRUE(result.get());

    EXPECT_EQ(f.log().count("[app] すぐ撮る: カメラ 閉じている（Mode 0）"), 1u);
    EXPECT_EQ(f.log().count("[app] すぐ撮る: 3・2・1 が終わったので録画 -> StartRecording"), 1u);
    EXPECT_EQ(f.state_word(), "ready");
    auto state = lock_state(f.engine());
    EXPECT_EQ(state->capture_flow.capture_trigger(), RecordingTrigger::App);
    EXPECT_FALSE(state->capture_flow.quick_capture_busy());
    EXPECT_FALSE(state->capture_flow.camera_wait());
    EXPECT_GT(std::filesystem::file_size(ready_clip(*state)->files.video), 0u);
}

TEST_F(CaptureWaitOnVrchat, ASenderThatNeverComesArmsTheWaitWhichASecondPressCancelsAndTimeEnds)
{
    // Without Spout no sender appears, so the opening fails although the camera's Mode can still
    // be set.
    ASSERT_EQ(vrchat->command("spout off"), "ok");
    CaptureFlowFixture f(capture_settings());
    std::uint16_t const port = vrchat->oscquery_port();
    ready_to_capture(f, port);

    // The opening fails; the Mode it left is put back to 0 after a short pause.
    auto first = request(f, CaptureTrigger::Hotkey, fast_opening_devices());
    // The opening runs on its own fast clock, so this sleeper belongs to the reset of the Mode
    // afterwards.
    ASSERT_TRUE(f.clock().wait_for_sleepers(1, std::chrono::seconds(10)));
    f.clock().advance(mode_reset_settle_ms);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    {
        auto state = lock_state(f.engine());
        EXPECT_EQ(state->capture_flow.osc_open_failed_port(), port);
        EXPECT_TRUE(state->capture_flow.camera_wait());
        // The armed capture carries the prompt as well, so the shutter can start the recording
        // while the wait is on.
        EXPECT_TRUE(state->capture.get_if<CaptureArmed>()->open_prompt);
    }
    EXPECT_TRUE(capture_state_words(*lock_state(f.engine())).quick_wait);
    EXPECT_EQ(build_status(f.engine()).osc, (OscStatus { "off", false, false })) << "no camera stream after the OSC request";
    EXPECT_EQ(f.n->daemon->wait_for_notifications(1).at(0).summary, "Open the camera and it records 3 s right away");

    // A second press cancels.
    ASSERT_TRUE(start_capture_wait(f.engine(), CaptureTrigger::Hotkey, fast_opening_devices()));
    EXPECT_EQ(f.log().count("[hotkey] すぐ撮る: もう一度押されたので、カメラが開くのを待つのをやめました"), 1u);
    EXPECT_FALSE(wait_of(f));
    EXPECT_EQ(f.n->daemon->wait_for_notifications(2).at(1).body, "Stopped waiting to record");
    auto const cues = f.n->desk_cues();
    EXPECT_NE(std::ranges::find(cues, VrCue { 1, 0 }), cues.end());
    // Cancelling takes the prompt back together with the wait, while the capture itself stays
    // armed.
    EXPECT_FALSE(lock_state(f.engine())->capture.get_if<CaptureArmed>()->open_prompt);

    // A third arms a new wait without trying OSC again.
    ASSERT_TRUE(start_capture_wait(f.engine(), CaptureTrigger::Hotkey, fast_opening_devices()));
    EXPECT_EQ(f.log().count("[hotkey] すぐ撮る: この VRChat では OSC でカメラを開けなかったので、開いてみるのは省きます"), 1u);
    // The text leaves out the target port at the end of the line, so an attempt to any port would
    // be counted.
    EXPECT_EQ(f.log().count("[hotkey] すぐ撮る: カメラが閉じているので、OSC で開いてみます"), 1u) << "only the first press tried";
    ASSERT_TRUE(wait_of(f));

    // Nothing happens for two minutes; then the wait ends with its message.
    ASSERT_TRUE(advance_to(f, "camera-wait", static_cast<std::int64_t>(camera_wait_ms) - 300));
    ASSERT_TRUE(advance_to(f, "camera-wait", 300));
    EXPECT_TRUE(eventually([&] { return !wait_of(f); }));
    EXPECT_TRUE(eventually([&] { return f.log().count("[hotkey] すぐ撮る: 120 秒たってもカメラが開かなかったので、待つのをやめました") == 1; }));
    auto const notes = f.n->daemon->wait_for_notifications(4);
    // The whole test gives four notifications, counting those of the earlier presses, and the last
    // one is about the time running out.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes.at(3).body, "The camera wasn't opened, so it stopped waiting to record");
    // The failed opening made OSC count as off. That judgement has lapsed along with the two
    // minutes, so the status goes back to "unknown" and not to working.
    EXPECT_EQ(build_status(f.engine()).osc.state, "unknown") << "OSC counts as off for 120 s only";
    auto state = lock_state(f.engine());
    EXPECT_FALSE(state->capture.get_if<CaptureArmed>()->open_prompt);
    // The deadline of the prompt is removed with the wait, although it would have lasted 5 s
    // longer.
    EXPECT_FALSE(state->capture_flow.open_prompt_until());
}
