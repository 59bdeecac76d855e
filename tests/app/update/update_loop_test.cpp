// SPDX-License-Identifier: MIT
// The update loop on a clock moved by hand: its first wait and hourly checks, the
// automatic install while the player is idle, and the once-per-version notice to the fake
// notification server while VRChat runs.
#include "app/update/update_loop.h"

#include "app/engine/notice_fixture.h"
#include "app/update/scripted_updater.h"
#include "app/update/update_flow.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// Drives update_loop, or its single step update_loop_install_or_notice, with a scripted updater
// inside an engine that is wired to a fake notification server. Tests of the loop run it on a
// second thread and move the clock from the first; tests of the step call it directly, with no
// thread or clock. The script is shared between the threads, so attempts and checks read its
// counters under its lock. The script must be declared before the notice fixture, whose
// initializer hands it to the engine.
struct LoopFixture {
    std::shared_ptr<UpdaterScript> script = std::make_shared<UpdaterScript>();
    NoticeFixture n { signed_in_settings(), {}, [this](Engine::Parts& parts) { parts.self_update = scripted_self_update(script); } };

    LoopFixture() { script->clock = n.f().clock; }
    Engine& engine() { return n.engine(); }
    // Sets both the held package and the status, as a finished check would. The first lock is
    // released at the end of its statement, before the state is locked, so the two are never held
    // together.
    void hold_package(std::string version)
    {
        *engine().self_update->ready_update.lock() = ReadyUpdate { UpdateOffer { version, "https://h/p", "sig" }, "held" };
        auto state = lock_state(engine());
        state->update.state = "ready";
        state->update.version = version;
    }
    int attempts()
    {
        std::lock_guard guard(script->lock);
        return script->install_attempts;
    }
    int checks()
    {
        std::lock_guard guard(script->lock);
        return script->checks;
    }
};

}

// Ticks fall at 45,000 ms and then every 60,000 ms. Tick 61 is at 45,000 + 60 × 60,000 = 3,645,000
// ms, exactly an hour after the first, and so is the first to check again.
TEST(UpdateLoop, WaitsThenChecksOnTheFirstTickAndHourlyAfter)
{
    LoopFixture l;
    l.hold_package("0.1.68");
    // The offer equals the held version, so a check downloads nothing and the package stays the
    // same throughout.
    l.script->offered = std::string("0.1.68");
    // Every tick tries the install again: the failures count the ticks.
    l.script->install_failure = "busy file";
    auto& clock = *l.n.f().clock;
    std::stop_source stop;
    std::jthread loop([&] { update_loop(l.engine(), stop.get_token()); });

    // Nothing for the first 45 s; the first tick checks and tries the install.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(44'999);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(l.attempts(), 0);
    clock.advance(1);
    // The tick runs on the loop's thread, so its effect has to be waited for.
    ASSERT_TRUE(eventually([&] { return l.attempts() == 1; }));
    EXPECT_EQ(l.checks(), 1);
    // The package is put back after the attempt is counted, so this too has to be waited for.
    EXPECT_TRUE(eventually([&] { return lock_state(l.engine())->update.state == "ready"; })) << "a failed automatic install leaves the package ready";
    EXPECT_EQ(l.n.log.count("[update] 自動の入れ替えに失敗: busy file"), 1u);

    // A tick a minute; the second check comes on the 61st tick, an hour after the first.
    for (int tick = 2; tick <= 61; ++tick) {
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(59'999);
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        EXPECT_EQ(l.attempts(), tick - 1) << "tick " << tick << " is not due yet";
        clock.advance(1);
        ASSERT_TRUE(eventually([&] { return l.attempts() == tick; })) << "tick " << tick;
        // Within a tick the check comes before the install, so once the attempt is counted the
        // number of checks is settled.
        EXPECT_EQ(l.checks(), tick < 61 ? 1 : 2) << "tick " << tick;
    }
    // Lets the last tick finish, so the stop request meets a sleeping loop. The loop watches this
    // stop source and not the thread's own, so the request must be made before the thread is
    // joined at the end of the test.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    stop.request_stop();
}

TEST(UpdateLoop, InstallsByItselfOnlyWhileThePlayerIsIdle)
{
    // An armed capture blocks the install only when its target is local; the case armed for a slot
    // of the service shows that being armed is not enough.
    CaptureArmed local = armed_for(SlotKind::Now);
    local.target.local = true;
    CaptureReady ready;
    struct Case {
        char const* what;
        std::function<void(EngineState&)> set;
        bool installs;
    };
    // Each case changes one thing from the idle state, so a wrong result points at one condition.
    // A failed login counts as idle again, while a waiting one does not.
    Case const cases[] = {
        { "idle", [](EngineState&) {}, true },
        { "armed for a slot of the service", [](EngineState& s) { s.capture = CaptureMachine(armed_for(SlotKind::Hourly)); }, true },
        { "VRChat runs", [](EngineState& s) { s.session.vrchat_running = true; }, false },
        { "recording", [](EngineState& s) { s.capture = CaptureMachine(CaptureRecording {}); }, false },
        { "a clip waits to be posted", [&](EngineState& s) { s.capture = CaptureMachine(ready); }, false },
        { "armed for the first capture made here", [&](EngineState& s) { s.capture = CaptureMachine(local); }, false },
        { "a login waits", [](EngineState& s) { s.login_session.login = LoginProgress { .state = LoginState::Waiting, .reason = {} }; }, false },
        { "a login failed", [](EngineState& s) { s.login_session.login = LoginProgress { .state = LoginState::Failed, .reason = {} }; }, true },
        { "the kept clip is being posted", [](EngineState& s) { s.first_clip_carry_active = true; }, false },
        { "a redeemed login's follow-up runs", [](EngineState& s) { s.onboarding.landing_pending = true; }, false },
    };
    for (auto const& c : cases) {
        LoopFixture l;
        l.hold_package("0.1.68");
        // The state stays locked for the whole call, so the functions in the table must not lock
        // it themselves.
        c.set(*lock_state(l.engine()));
        // The automatic install does not wait on the clock: when the call returns, the switch is
        // done, and the script can be read without its lock.
        update_loop_install_or_notice(l.engine());
        EXPECT_EQ(l.script->installed.size(), c.installs ? 1u : 0u) << c.what;
        EXPECT_EQ(l.script->restarts, c.installs ? 1 : 0) << c.what;
        if (c.installs) {
            // The scripted restart only counts and the process lives on, so the last status before
            // the restart can still be seen.
            EXPECT_EQ(lock_state(l.engine())->update.state, "installing") << c.what;
        }
    }
}

// The package stays held all the time, so it is the remembered version that keeps the notice from
// coming back with each step.
TEST(UpdateLoop, AnnouncesEachVersionOnceWhileVrchatRuns)
{
    LoopFixture l;
    lock_state(l.engine())->settings.xsoverlay = true;
    lock_state(l.engine())->session.vrchat_running = true;
    l.hold_package("0.1.68");
    update_loop_install_or_notice(l.engine());
    auto shown = l.n.daemon->wait_for_notifications(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "A new version is available");
    EXPECT_NE(shown[0].body.find("0.1.68"), std::string::npos) << shown[0].body;
    // The list holds pairs of key and label, so this is one button with the key "capture" and a
    // default action without a label.
    EXPECT_EQ(shown[0].actions, (std::vector<std::string> { "capture", "Update now", "default", "" }));
    EXPECT_EQ(l.n.log.count("[update] 0.1.68 を知らせました（VRChat が動いているので、自動では入れ替えていません）"), 1u);
    auto datagrams = l.n.xsoverlay.wait_for(1);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_NE(datagrams[0].find("A new version is available"), std::string::npos);
    EXPECT_TRUE(l.script->installed.empty()) << "nothing is installed while VRChat runs";

    update_loop_install_or_notice(l.engine());
    update_loop_install_or_notice(l.engine());
    EXPECT_EQ(l.n.daemon->notifications().size(), 1u);

    // Recording: nothing now; a newer version is announced once the clip is done.
    lock_state(l.engine())->capture = CaptureMachine(CaptureRecording {});
    // A recording holds the notice back without marking 0.1.69 as announced. That is why the same
    // version still gets its notice once the capture is idle.
    l.hold_package("0.1.69");
    update_loop_install_or_notice(l.engine());
    EXPECT_EQ(l.n.daemon->notifications().size(), 1u);
    lock_state(l.engine())->capture = CaptureMachine(CaptureIdle {});
    update_loop_install_or_notice(l.engine());
    EXPECT_EQ(l.n.daemon->wait_for_notifications(2).size(), 2u);

    // The button asks for the install and shows the main window.
    auto const id = l.n.daemon->notifications().back().id;
    // The press reaches the program over the bus, so the result is waited for. It is made on the
    // latest notice, the one for 0.1.69.
    l.n.daemon->invoke_action(id, "capture");
    EXPECT_TRUE(eventually([&] { return l.n.activation->update_installs.load() == 1; }));
    EXPECT_EQ(l.n.activation->main_windows.load(), 1);
}

// A local armed capture stops the automatic install but not the notice, whereas a recording stops
// both.
TEST(UpdateLoop, AnArmedFirstCaptureStillGetsTheNotice)
{
    LoopFixture l;
    CaptureArmed local = armed_for(SlotKind::Now);
    local.target.local = true;
    lock_state(l.engine())->capture = CaptureMachine(local);
    lock_state(l.engine())->session.vrchat_running = true;
    l.hold_package("0.1.68");
    update_loop_install_or_notice(l.engine());
    EXPECT_EQ(l.n.daemon->wait_for_notifications(1).size(), 1u);
    EXPECT_TRUE(l.script->installed.empty());
}
