// SPDX-License-Identifier: MIT
// The camera watch's passes against the fake VRChat's OSCQuery service, and what the
// status, the guide, the VRChat probe and the diagnostic report make of its judgement.
#include "app/capture_flow/camera_watch.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/capture_flow/capture_wait.h"
#include "app/engine/guide.h"
#include "app/engine/report.h"
#include "app/engine/status.h"
#include "fakes/fake_service.h"
#include "fakes/fake_vrchat.h"
#include "fakes/fake_vrchat_process.h"
#include "support/fast_clock.h"
#include "support/spout_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

using namespace velmarin;
using ::testing::HasSubstr;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;
using velmarin::testing::test_slot;

namespace {

// Drives the camera watch by hand: a test sets what the fake VRChat answers, calls
// `camera_watch_pass` once and checks the engine state that pass left behind. The
// `CameraWatchRecord` goes from pass to pass, so a test keeps one record for its whole run. The
// real capture devices read over HTTP from the fake's port, which has to be in the session before
// the first pass. The later tests go on from that shared state to what is built on it: the status,
// the guide step, the probe, the log and the report.
struct WatchFixture : CaptureFlowFixture {
    fakes::FakeVrchat vrchat;
    CameraWatchRecord record;
    CaptureDevices devices = real_capture_devices();

    WatchFixture()
    {
        // A pass judges the camera only while VRChat counts as running, and it reads from the port
        // the session holds, so both are set before the first pass.
        lock_state(engine())->session.vrchat_running = true;
        set_port(vrchat.oscquery_port());
    }
    // Returns the pause the watch chose before its next pass, which the tests compare with the
    // `camera_watch_*_ms` constants.
    std::int64_t pass() { return camera_watch_pass(engine(), record, devices); }
    // The value is copied out under a lock that ends with the statement, so no lock is held when
    // the next pass runs.
    CameraState camera() { return lock_state(engine())->session.camera.state; }
    OscJudgement judgement() { return lock_state(engine())->session.osc.judgement; }
};

}

TEST(CameraWatch, TwoFailedPassesKeepTheOpenCameraAndTheThirdMakesItUnknown)
{
    WatchFixture f;
    // Mode 1 reads as an open camera. This good read gives the failures below a state to keep.
    f.vrchat.set_camera(1, false, false);
    f.pass();
    EXPECT_EQ(f.camera(), CameraState::Open);
    EXPECT_EQ(f.judgement(), OscJudgement::Usable);

    // Only the Mode path answers 500; the service itself stays up, so this is a failed read and
    // not a closed port.
    f.vrchat.script("/usercamera/Mode", velmarin::testing::http_answer(500));
    struct Expect {
        CameraState camera;
        OscJudgement osc;
    };
    // The count of failed reads goes 1, 2, 3: the first two passes leave Open and Usable alone,
    // and the third changes both at once.
    for (auto const& expect : { Expect { CameraState::Open, OscJudgement::Usable }, Expect { CameraState::Open, OscJudgement::Usable },
             Expect { CameraState::Unknown, OscJudgement::Off } }) {
        f.pass();
        EXPECT_EQ(f.camera(), expect.camera);
        EXPECT_EQ(f.judgement(), expect.osc);
    }
    EXPECT_EQ(lock_state(f.engine())->session.camera.failed_reads, 3u);

    // A good read again.
    f.vrchat.unscript("/usercamera/Mode");
    // One good read is enough to go from Unknown back to Open, and it sets the count from 3 to 0
    // instead of lowering it by one.
    f.pass();
    EXPECT_EQ(f.camera(), CameraState::Open);
    EXPECT_EQ(lock_state(f.engine())->session.camera.failed_reads, 0u);
}

TEST(CameraWatch, VrchatClosingMakesEverythingUnknownAndPushesTheStatusOnce)
{
    WatchFixture f;
    f.vrchat.set_camera(1, false, false);
    f.pass();
    // Taken after the first pass, whose own change to Open may push as well, so that only the
    // closing is measured.
    auto const pushes = f.n->f().pushes();
    // The fake still answers; the cleared flag alone decides. One pass is enough here, where
    // failed reads need three, and OSC becomes Unknown, not Off.
    lock_state(f.engine())->session.vrchat_running = false;
    EXPECT_EQ(f.pass(), camera_watch_absent_ms);
    EXPECT_EQ(f.camera(), CameraState::Unknown);
    EXPECT_EQ(f.judgement(), OscJudgement::Unknown);
    EXPECT_EQ(f.n->f().pushes(), pushes + 1);
    f.pass();
    EXPECT_EQ(f.n->f().pushes(), pushes + 1);
}

TEST(CameraWatch, PassesAreFastAroundAnOpenPromptAndTheExpiredPromptIsWithdrawn)
{
    WatchFixture f;
    f.vrchat.set_camera(0, false, false);
    // The test walks through three paces: idle with nothing armed, fast while a prompt is open,
    // and armed once the prompt is gone but the slot still waits.
    EXPECT_EQ(f.pass(), camera_watch_idle_ms);
    // The clock is later moved by exactly these 5,000 ms, so the prompt has to count as expired at
    // its deadline and not only after it.
    std::uint64_t const until = server_now_ms(f.engine()) + 5'000;
    {
        auto state = lock_state(f.engine());
        // An open prompt lives in two places, the flag in `CaptureArmed` and the deadline in
        // `capture_flow`, so both are set under one lock.
        state->capture = CaptureMachine(CaptureArmed { .target = test_slot(), .open_prompt = true });
        state->capture_flow.open_prompt(state->capture_flow.prompt_source(), until);
    }
    EXPECT_EQ(f.pass(), camera_watch_fast_ms);
    EXPECT_TRUE(capture_has_open_prompt(*lock_state(f.engine())));

    f.clock().advance(5'000);
    auto const pushes = f.n->f().pushes();
    f.pass();
    EXPECT_GE(f.n->f().pushes(), pushes + 1);
    {
        // Expiry takes away the prompt and its deadline only. The slot stays armed and can still
        // be captured.
        auto state = lock_state(f.engine());
        EXPECT_FALSE(capture_has_open_prompt(*state));
        EXPECT_TRUE(capture_is_armed(*state));
        EXPECT_FALSE(state->capture_flow.open_prompt_until());
    }
    EXPECT_EQ(f.pass(), camera_watch_armed_ms);
}

namespace {

// A signed-in player whom the guide leads, in a world of a running VRChat whose OSCQuery
// service is on `port`.
void guided_in_a_world(CaptureFlowFixture& f, std::uint16_t port)
{
    {
        auto state = lock_state(f.engine());
        state->session.vrchat_running = true;
        state->session.vrc.world_ready = true;
        state->onboarding.guide_done = GuideDone::NotDone;
    }
    // `set_port` takes the state lock itself, so the block above ends first.
    f.set_port(port);
}

Settings guided_settings(std::string const& server)
{
    // The token makes the player count as signed in. `server` is where the diagnostic report is
    // posted, so a `FakeService` address goes here.
    Settings s = default_settings();
    s.token = "device-token";
    s.guide_overlay = true;
    s.server_url = server;
    return s;
}

GuideStep guide_step(CaptureFlowFixture& f)
{
    auto state = lock_state(f.engine());
    return guide_cue(*state, monotonic_now_ms(f.engine())).step;
}

}

// One judgement: what the watch reads from VRChat is what the status, the guide, its pace
// and the diagnostic report go by.
TEST(CameraWatch, AnOscThatAnswersIsOnForTheStatusTheGuideAndTheReport)
{
    FakeService service;
    service.on("POST", "/api/me/diag-reports", FakeAnswer::json(201, R"({"id":"ABCD2345","expires_at":1700000000})"));
    fakes::FakeVrchatProcess vrchat;
    ASSERT_EQ(vrchat.command("camera set 0 0 0"), "ok");
    CaptureFlowFixture f(guided_settings(service.base_url()));
    guided_in_a_world(f, vrchat.oscquery_port());
    // Nothing has been read yet: the status says unknown and the guide stays at its OSC check
    // until the first pass.
    EXPECT_EQ(build_status(f.engine()).osc.state, "unknown");
    EXPECT_EQ(guide_step(f), GuideStep::OscCheck);

    CameraWatchRecord record;
    auto const devices = real_capture_devices();
    // The pace follows what was known before this read: it is still idle although the same pass
    // turns the status on, and the next pass returns the armed pace.
    EXPECT_EQ(camera_watch_pass(f.engine(), record, devices), camera_watch_idle_ms) << "OSC is not confirmed yet";
    EXPECT_EQ(build_status(f.engine()).osc, (OscStatus { "on", false, false }));
    EXPECT_EQ(guide_step(f), GuideStep::Camera) << "past the OSC step: open the camera";
    EXPECT_EQ(camera_watch_pass(f.engine(), record, devices), camera_watch_armed_ms) << "the guide's one-second passes";
    ASSERT_EQ(vrchat.command("camera set 1 0 0"), "ok");
    camera_watch_pass(f.engine(), record, devices);
    EXPECT_EQ(guide_step(f), GuideStep::Shutter);

    // The gate takes no engine, so it is shared by the tests of this process. It is reset before,
    // so that an earlier report cannot hold this one back, and after, so that this one holds back
    // no later test.
    testing_hooks::reset_report_gate();
    auto deps = DiagReportDeps::system();
    // Empty facts and an empty environment keep the machine the test runs on out of the report;
    // the searched words come from the engine's state.
    deps.collect_facts = [](std::span<std::uint16_t const>, std::optional<std::filesystem::path> const&) { return CollectedFacts {}; };
    deps.environment = [](Engine&) { return ReportEnvironment {}; };
    auto sent = send_diag_report(f.engine(), deps);
    testing_hooks::reset_report_gate();
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_THAT(sent->text, HasSubstr("osc: state=on "));
    EXPECT_THAT(sent->text, HasSubstr(" osc_ok=yes camera_open=yes "));
}

TEST(CameraWatch, ReadsThatKeepFailingJudgeOscOffForTheStatusTheGuideAndTheProbe)
{
    FakeService service;
    WatchFixture f;
    {
        auto state = lock_state(f.engine());
        state->settings = guided_settings(service.base_url());
        state->session.vrc.world_ready = true;
        state->onboarding.guide_done = GuideDone::NotDone;
        // VRChat's process has run for a minute and was probed a minute ago.
        state->session.track_process(true, 42, 0);
    }
    f.set_port(f.vrchat.oscquery_port());
    // Each call first restores one finished probe at 0 ms and then asks at 60,000 ms. The two
    // calls therefore differ in the OSC judgement and not in what the first one left behind.
    auto const probe_due = [&] {
        auto state = lock_state(f.engine());
        state->session.vrchat_process.probed = true;
        state->session.vrchat_process.probe_in_flight = false;
        state->session.vrchat_process.last_probe_ms = 0;
        return state->session.claim_due_probe(60'000).has_value();
    };
    f.vrchat.set_camera(0, false, false);
    f.pass();
    EXPECT_FALSE(probe_due()) << "a port that reads needs no probe";

    f.vrchat.script("/usercamera/Mode", velmarin::testing::http_answer(500));
    // Three failures are what turns the judgement to Off; after two it would still be Usable.
    for (int i = 0; i < 3; ++i)
        f.pass();
    EXPECT_EQ(build_status(f.engine()).osc, (OscStatus { "off", false, false }));
    // Off leads to the Osc step, while an OSC not yet judged leads to OscCheck.
    EXPECT_EQ(guide_step(f), GuideStep::Osc);
    EXPECT_TRUE(probe_due()) << "OSC judged off: the port is looked for again";
}

// A Mode 2 that a failed opening could not put back is one record: the reads, the "[cam]"
// line and the report see it, and a Mode read after it forgets it for all of them.
TEST(CameraWatch, AModeLeftByAFailedOpeningIsNamedUntilAnotherModeIsRead)
{
    // Declared before the fixture, so it exists before the engine does and is destroyed after it.
    velmarin::testing::SpoutSession spout;
    WatchFixture f;
    {
        auto state = lock_state(f.engine());
        state->settings.record_on_open = true;
        state->capture = CaptureMachine(CaptureArmed { .target = test_slot() });
    }
    // Closed when first asked; from the opening on VRChat keeps reporting Mode 2, whatever
    // the program sends.
    f.vrchat.set_camera(2, false, false);
    // The answer is taken while the fake stands at Mode 2, so the scripted reply has the fake's
    // own form. The camera then goes back to 0, the one-entry sequence answers 0 once, and the
    // standing script answers 2 from then on.
    auto const mode_two = f.vrchat.default_answer("/usercamera/Mode");
    f.vrchat.set_camera(0, false, false);
    f.vrchat.script_sequence("/usercamera/Mode", { f.vrchat.default_answer("/usercamera/Mode") });
    f.vrchat.script("/usercamera/Mode", mode_two);

    auto devices = real_capture_devices();
    // The call inside is the free function, so the real opening runs; only its waits go by a fast
    // clock, while the engine's waits stay on the manual one.
    devices.open_lens_camera = [](std::uint16_t osc_port) {
        LensRecorderEnv env;
        env.time = std::make_shared<velmarin::testing::FastTimeSource>(50);
        return open_lens_camera(osc_port, env);
    };
    // The request sleeps on the manual clock, so it needs its own thread: this one has to stay
    // free to move the clock.
    auto request = std::async(std::launch::async, [&] { return start_capture_wait(f.engine(), CaptureTrigger::App, devices); });
    // The clock may move only once the request is asleep. An earlier advance would be over before
    // the sleep began, and its end would lie another full `mode_reset_settle_ms` ahead.
    ASSERT_TRUE(f.clock().wait_for_sleepers(1, std::chrono::seconds(10)));
    f.clock().advance(mode_reset_settle_ms);
    ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(request.get());
    EXPECT_EQ(f.log().count("[app] すぐ撮る: Mode を 0 に戻せませんでした（Mode 2）。Mode 2 は送り残しとして覚えます"), 1u);
    EXPECT_EQ(diag_snapshot(*lock_state(f.engine()), monotonic_now_ms(f.engine())).mode_residue, 2);

    std::string const port = std::to_string(f.vrchat.oscquery_port());
    f.pass();
    EXPECT_EQ(f.camera(), CameraState::Unknown) << "the program's own Mode is not the player's camera";
    EXPECT_EQ(f.log().count("[cam] カメラ: Mode 2（ツールの判断: 分からない・送り残しの Mode 2）・OSCQuery " + port), 1u);

    // The player's VRChat shows its own Mode again.
    f.vrchat.unscript("/usercamera/Mode");
    // 0 differs from the remembered 2, so this single read both forgets the leftover Mode and
    // counts as the player's own: Closed, not Unknown.
    f.vrchat.set_camera(0, false, false);
    f.pass();
    EXPECT_EQ(f.camera(), CameraState::Closed);
    EXPECT_EQ(f.log().count("[cam] カメラ: Mode 0（ツールの判断: 閉じている）・OSCQuery " + port), 1u);
    EXPECT_EQ(diag_snapshot(*lock_state(f.engine()), monotonic_now_ms(f.engine())).mode_residue, std::nullopt);
    // Ends the camera wait the request began, so that none is left when the engine is torn down.
    lock_state(f.engine())->capture_flow.cancel_camera_wait();
}
