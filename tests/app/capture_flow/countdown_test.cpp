// SPDX-License-Identifier: MIT
// The countdown and the chatbox notice against the fake VRChat's OSC and OSCQuery, on the
// engine's manual clock.
#include "app/capture_flow/countdown.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/capture_flow/chatbox_notice.h"
#include "core/message_ids.h"
#include "fakes/fake_vrchat.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::eventually;
using velmarin::testing::test_slot;

namespace {

// Real OSCQuery reads on the fake; the recorders stay doubles.
CaptureDevices devices_on_fake(CaptureFlowFixture& f)
{
    auto devices = f.device.devices();
    auto real = real_capture_devices();
    devices.read_camera_mode = real.read_camera_mode;
    devices.read_camera_mode_retry = real.read_camera_mode_retry;
    devices.read_camera_flags = real.read_camera_flags;
    devices.read_osc_port = real.read_osc_port;
    devices.oscquery_get = real.oscquery_get;
    return devices;
}

void arm_with_prompt(CaptureFlowFixture& f, std::uint16_t port)
{
    auto state = lock_state(f.engine());
    state->capture = CaptureMachine(CaptureArmed { .target = test_slot(), .open_prompt = true });
    (void)state->capture_flow.begin_quick_capture();
    state->capture_flow.open_prompt(state->capture_flow.prompt_source(), 1);
    state->tool_opened_camera = port;
}

// The text and the two flags of a chatbox message, joined by "|".
std::string chatbox_args(fakes::OscMessage const& message)
{
    std::string out;
    for (auto const& arg : message.args) {
        if (!out.empty())
            out += "|";
        if (auto const* text = std::get_if<osc_arg::Str>(&arg))
            out += text->value;
        else if (auto const* flag = std::get_if<osc_arg::Bool>(&arg))
            out += flag->value ? "true" : "false";
        else
            out += "?";
    }
    return out;
}

// Moves the clock one count on and waits until the next count (or the end) is reached.
bool next_second(CaptureFlowFixture& f, std::function<bool()> const& reached)
{
    f.clock().advance(countdown_step_ms);
    return eventually(reached);
}

}

TEST(Countdown, ClosingTheCameraAfterTheSecondCountRecordsNothing)
{
    CaptureFlowFixture f;
    lock_state(f.engine())->settings.sound = true;
    fakes::FakeVrchat vrchat;
    vrchat.set_camera(2, true, false);
    arm_with_prompt(f, vrchat.osc_port());
    std::atomic<bool> done { false };

    countdown_and_record(f.engine(), vrchat.oscquery_port(), msg::countdown_opened, { "[toast]", RecordingTrigger::Toast }, devices_on_fake(f),
        [&] { done = true; });
    EXPECT_EQ(f.log().count("[toast] すぐ撮る: 3"), 1u);
    // The count's tick is played on the pool thread that logged the count, while the next
    // check is already due: wait for both before the clock moves on.
    ASSERT_TRUE(next_second(f, [&] { return f.log().count("[toast] すぐ撮る: 2") == 1 && f.log().count("[sound] Tick ") == 2; }));
    vrchat.set_camera(0, false, false);
    ASSERT_TRUE(next_second(f, [&] { return done.load(); }));

    EXPECT_EQ(f.log().count("[toast] すぐ撮る: 1"), 0u);
    EXPECT_EQ(f.log().count("[toast] すぐ撮る: 3・2・1 のあいだにカメラが閉じられたので、録りません"), 1u);
    // Each count shows its digit on the desk and ticks (played, or logged as not playable).
    EXPECT_EQ(f.n->desk_cues(), (std::vector<VrCue> { { 0, 3 }, { 0, 2 } }));
    EXPECT_EQ(f.log().count("[sound] Tick "), 2u);
    EXPECT_TRUE(f.device.taken().empty());
    EXPECT_EQ(f.state_word(), "armed");
    auto state = lock_state(f.engine());
    EXPECT_FALSE(state->tool_opened_camera);
    EXPECT_FALSE(state->capture_flow.quick_capture_busy());
    EXPECT_FALSE(state->capture_flow.open_prompt_until());
    EXPECT_FALSE(state->capture.get_if<CaptureArmed>()->open_prompt);
    // The texts went to the headset's queue.
    EXPECT_EQ(f.engine().vr->main.lock()->vr_message_queue.back(), "Opened the camera. Recording after 3, 2, 1");
}

TEST(Countdown, ModeReadsThatFailAtEveryCountStillRecord)
{
    // The unreadable camera keeps the lens away: the window is recorded instead.
    Settings settings = default_settings();
    settings.allow_window_capture = true;
    settings.auto_post = false;
    CaptureFlowFixture f(settings);
    fakes::FakeVrchat vrchat;
    vrchat.script("/usercamera/Mode", velmarin::testing::http_answer(500));
    f.set_port(vrchat.oscquery_port());
    arm_with_prompt(f, vrchat.osc_port());
    std::atomic<bool> done { false };

    countdown_and_record(f.engine(), vrchat.oscquery_port(), msg::countdown_camera_opened, { "[toast]", RecordingTrigger::Toast },
        devices_on_fake(f), [&] { done = true; });
    ASSERT_TRUE(next_second(f, [&] { return f.log().count("[toast] すぐ撮る: 2") == 1; }));
    ASSERT_TRUE(next_second(f, [&] { return f.log().count("[toast] すぐ撮る: 1") == 1; }));
    f.clock().advance(countdown_step_ms);
    // The recording waits on the same clock for its limit; the double ends it at once.
    ASSERT_TRUE(eventually([&] { return done.load(); }));

    EXPECT_EQ(f.log().count("[toast] すぐ撮る: 3・2・1 が終わったので録画 -> StartRecording"), 1u);
    EXPECT_EQ(f.log().count("[rec] 録画開始: trigger=toast"), 1u);
    EXPECT_EQ(f.state_word(), "ready");
    EXPECT_FALSE(lock_state(f.engine())->capture_flow.quick_capture_busy());
}

TEST(ChatboxNotice, GoesOutAtOnceToTheHostInfoPortWhenTheCameraHidesItsInterface)
{
    CaptureFlowFixture f;
    fakes::FakeVrchat vrchat;
    chatbox_recording_notice(f.engine(), ChatboxNoticeTarget { vrchat.oscquery_port(), 9000 }, devices_on_fake(f));
    auto const messages = vrchat.wait_for_osc(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].address, "/chatbox/input");
    EXPECT_EQ(chatbox_args(messages[0]), "Recording a 3-sec vlog with Velmarin|true|false");
    EXPECT_EQ(f.log().count("[chatbox] 撮影中の知らせを出しました（撮り始めに・UI を映す=None）"), 1u);
}

TEST(ChatboxNotice, WaitsSixSecondsWhenTheCameraShowsItsInterface)
{
    CaptureFlowFixture f;
    fakes::FakeVrchat vrchat;
    vrchat.script("/usercamera/ShowUIInCamera", velmarin::testing::http_answer(200, R"({"FULL_PATH":"/usercamera/ShowUIInCamera","VALUE":[true]})"));
    chatbox_recording_notice(f.engine(), ChatboxNoticeTarget { vrchat.oscquery_port(), 9000 }, devices_on_fake(f));
    EXPECT_TRUE(vrchat.osc_datagrams().empty());
    f.clock().advance(chatbox_after_recording_ms - 1);
    EXPECT_TRUE(vrchat.osc_datagrams().empty());
    f.clock().advance(1);
    auto const messages = vrchat.wait_for_osc(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(chatbox_args(messages[0]), "Just recorded a 3-sec vlog with Velmarin|true|false");
    EXPECT_TRUE(eventually([&] { return f.log().count("[chatbox] 撮影中の知らせを出しました（録り終えてから・UI を映す=Some(true)）") == 1; }));
}
