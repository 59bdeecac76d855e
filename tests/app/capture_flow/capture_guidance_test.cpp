// SPDX-License-Identifier: MIT
// The capture-now guidance: its refusals in order, the prompt it arms, and where it tells
// the player (the fake notification server, the XSOverlay listener).
#include "app/capture_flow/capture_guidance.h"

#include "app/capture_flow/capture_flow_fixture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::test_slot;

namespace {

// Puts an engine into a chosen state, asks once for the capture-now guidance and checks what the
// player, the log and the devices got from it. The first test covers refusals made before the
// camera is read, the second the prompt that is armed and the places it is shown, and the last a
// refusal that arises during the read. Table rows each get a fresh fixture, so no log line, event
// or notification carries over. Camera answers come from the device double, while notifications
// and XSOverlay datagrams go to listeners that really receive them.
Settings signed_in()
{
    Settings s = default_settings();
    s.token = "device-token";
    return s;
}

}

TEST(CaptureGuidance, RefusesWithWhatThePlayerCanActOn)
{
    // `text` is what the player is told and `line` is what the log gets; the three idle rows share
    // one log line although their texts differ.
    struct Case {
        char const* name;
        bool token;
        bool vrchat;
        CaptureState capture;
        std::optional<Moment> moment;
        char const* text;
        char const* line;
    };
    Moment next_at_three;
    next_at_three.next_start = 1'797'476'400'000; // 03:00 UTC, 12:00 at the default offset
    Moment slot_ends;
    // A current slot with an end and no next start: the text then names the slot's end, 12:00 plus
    // 30 × 60,000 ms, so 12:30.
    slot_ends.current = CurrentSlot {};
    slot_ends.current->slot = "h21";
    slot_ends.current->end = 1'797'476'400'000 + 30 * 60'000;
    CaptureRecording recording { .target = test_slot() };
    // The rows also show which reason wins: being signed out comes before the idle capture in the
    // same row, and a VRChat that is not running refuses even an armed slot. The idle rows differ
    // only in their moment.
    Case const cases[] = {
        { "signed out", false, true, CaptureIdle {}, std::nullopt, "Please log in first, then press again", "[now] 撮れません: 未接続" },
        { "VRChat not running", true, false, CaptureArmed { .target = test_slot() }, std::nullopt, "Please start VRChat",
            "[now] 撮れません: VRChat が動いていません" },
        { "idle with a next start", true, true, CaptureIdle {}, next_at_three, "Already captured. Next from 12:00",
            "[now] 撮れません: この枠は撮影済み、または枠なし" },
        { "idle within a slot", true, true, CaptureIdle {}, slot_ends, "Already captured. Next from 12:30",
            "[now] 撮れません: この枠は撮影済み、または枠なし" },
        { "idle without a moment", true, true, CaptureIdle {}, std::nullopt, "Today's information hasn't been loaded yet",
            "[now] 撮れません: この枠は撮影済み、または枠なし" },
        { "recording", true, true, recording, std::nullopt,
            "Can't capture right now. A recording is in progress or a clip is waiting to be posted", "[now] 撮れません: recording（録画中か確認待ち）" },
    };
    for (auto const& c : cases) {
        CaptureFlowFixture f(c.token ? signed_in() : default_settings());
        {
            auto state = lock_state(f.engine());
            state->session.vrchat_running = c.vrchat;
            state->capture = CaptureMachine(c.capture);
            state->moment = c.moment;
        }
        auto const result = capture_now_guidance(f.engine(), CaptureTrigger::App, f.device.devices());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
        EXPECT_EQ(f.log().count(c.line), 1u) << c.name;
        EXPECT_TRUE(f.device.taken().empty()) << c.name << ": nothing read, nothing raised";
        // A refused press files no analytics event; an accepted one files a single "capture_now".
        EXPECT_TRUE(f.events().empty()) << c.name;
    }
}

TEST(CaptureGuidance, ArmsTheShuttersPromptForTenMinutesAndTellsThePlayer)
{
    struct Case {
        char const* name;
        CaptureTrigger trigger;
        Result<std::int32_t> mode;
        bool osc_start_failed;
        char const* title;
        char const* body;
        bool desktop;
        bool xsoverlay;
    };
    // The trigger decides where the message goes: Toast to the desktop, App to XSOverlay, Hotkey
    // to both. The Mode decides what it says: 1 asks for the shutter, 0 or a failed read asks to
    // open the camera, and a failed OSC start replaces the body with its cause.
    Case const cases[] = {
        { "open camera from the prompt", CaptureTrigger::Toast, 1, false, "Please press the shutter on the VRChat camera",
            "Recording starts as soon as you press it and lasts 3 seconds", true, false },
        { "closed camera from the web UI", CaptureTrigger::App, 0, false, "Please open the VRChat camera",
            "Then press the shutter to record 3 seconds", false, true },
        { "VRChat could not start OSC", CaptureTrigger::Hotkey, fail(std::string("refused")), true, "Please open the VRChat camera",
            "VRChat couldn't start OSC. Another app that uses OSC may be using the same port. Please close that app and restart VRChat",
            true, true },
    };
    for (auto const& c : cases) {
        CaptureFlowFixture f(signed_in());
        // The double answers whatever the port is, so nothing has to listen on 9100.
        f.set_port(9100);
        f.device.mode = c.mode;
        std::uint64_t const now = server_now_ms(f.engine());
        {
            auto state = lock_state(f.engine());
            // The fixture turns XSOverlay off. It is on for every row, so that a row without a
            // datagram shows the effect of the trigger and not of the setting.
            state->settings.xsoverlay = true;
            state->session.vrchat_running = true;
            state->capture = CaptureMachine(CaptureArmed { .target = test_slot() });
            state->session.oscquery.osc_start_failed = c.osc_start_failed;
        }
        ASSERT_TRUE(capture_now_guidance(f.engine(), c.trigger, f.device.devices())) << c.name;
        {
            auto state = lock_state(f.engine());
            EXPECT_TRUE(state->capture.get_if<CaptureArmed>()->open_prompt) << c.name;
            // 600,000 ms are ten minutes. The comparison can be exact because the manual clock
            // does not move between reading `now` and arming the prompt.
            EXPECT_EQ(state->capture_flow.open_prompt_until(), now + 600'000) << c.name;
            // A hotkey press is recorded as coming from VR; the other two triggers have a source
            // of the same name.
            EXPECT_EQ(state->capture_flow.prompt_source(), c.trigger == CaptureTrigger::App ? PromptSource::App : c.trigger == CaptureTrigger::Toast ? PromptSource::Toast :
                                                                                                                                                       PromptSource::Vr)
                << c.name;
            EXPECT_FALSE(state->capture_flow.camera_wait()) << c.name << ": the guidance never waits for the camera";
        }
        EXPECT_EQ(f.device.count("front"), 1u) << c.name;
        EXPECT_EQ(f.events(), std::vector<std::string> { "capture_now" }) << c.name;
        if (c.desktop) {
            auto const notes = f.n->daemon->wait_for_notifications(1);
            ASSERT_EQ(notes.size(), 1u) << c.name;
            EXPECT_EQ(notes[0].summary, c.title) << c.name;
            EXPECT_EQ(notes[0].body, c.body) << c.name;
        }
        // Waits up to 5 seconds for a datagram that must come, but only 200 ms where none is
        // expected, since that wait runs its full length.
        auto const datagrams = f.n->xsoverlay.wait_for(1, std::chrono::milliseconds(c.xsoverlay ? 5000 : 200));
        bool const xsoverlay_seen = std::ranges::any_of(datagrams, [&](std::string const& d) { return d.find(c.title) != std::string::npos; });
        EXPECT_EQ(xsoverlay_seen, c.xsoverlay) << c.name;
        // Checked after the XSOverlay wait, so a desktop notification sent by mistake has had time
        // to arrive.
        if (!c.desktop) {
            EXPECT_TRUE(f.n->daemon->notifications().empty()) << c.name;
        }
    }
}

TEST(CaptureGuidance, ACaptureThatStopsBeingArmedDuringTheCameraReadIsRefused)
{
    CaptureFlowFixture f(signed_in());
    f.set_port(9100);
    {
        auto state = lock_state(f.engine());
        state->session.vrchat_running = true;
        state->capture = CaptureMachine(CaptureArmed { .target = test_slot() });
    }
    // The shutter starts the recording while the camera is being read.
    auto devices = f.device.devices();
    // The read itself takes the engine's lock, so the guidance has to call it with the lock
    // released, and the capture can change in that gap. The Mode 1 returned would lead to the
    // shutter prompt, so only another look at the capture after the read can refuse.
    devices.read_camera_mode = [&f](std::uint16_t, std::chrono::milliseconds) -> Result<std::int32_t> {
        EXPECT_EQ(lock_state(f.engine())->capture.try_start_recording(0, true), CaptureTransition::StartRecording);
        return 1;
    };
    auto const result = capture_now_guidance(f.engine(), CaptureTrigger::Toast, devices);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Can't capture right now. A recording is in progress or a clip is waiting to be posted");
    EXPECT_EQ(f.state_word(), "recording");
    // The refusal comes before any effect: no prompt deadline is set, VRChat is not raised, and
    // the recording that began in between goes on.
    EXPECT_FALSE(lock_state(f.engine())->capture_flow.open_prompt_until());
    EXPECT_EQ(f.device.count("front"), 0u);
    EXPECT_TRUE(f.n->daemon->wait_for_notifications(1, std::chrono::milliseconds(200)).empty()) << "no guidance is shown";
}
