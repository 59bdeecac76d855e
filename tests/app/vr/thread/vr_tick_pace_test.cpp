// SPDX-License-Identifier: MIT
// The VR thread's real pace while connected to the fake runtime: ticks counted over two
// seconds of the machine's clock (run while no other test competes for the processors).
#include "app/vr/thread/vr_thread.h"

#include "app/engine/engine_fixture.h"
#include "fakes/openvr/fake_openvr.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace velmarin;
using namespace velmarin::testing;
using velmarin::fakes::FakeOpenVr;

// The passes run on the test's own thread. The loop has no sleep, so the count shows how long each
// pass itself waits between ticks.
TEST(VrTickPace, TicksAtTheRateTheActivityAsksFor)
{
    EngineFixture fixture;
    FakeOpenVr fake;
    TempDir dir;
    fixture.engine->vr->vr_enabled.store(true);
    VrThreadSystem system;
    system.processes = [] {
        return Result<std::vector<platform::ProcessInfo>>(std::vector<platform::ProcessInfo> { { 40, "vrserver", 9'000 }, { 41, "vrmonitor", 9'000 } });
    };
    system.own_elevation = [] { return platform::Elevation::Elevated; };
    system.process_elevation = [](std::uint32_t) { return std::optional(platform::Elevation::NotElevated); };
    system.steamvr_library_dirs = [](auto const&) { return std::vector<std::filesystem::path> {}; };
    // The wait needs a working timer here, because the result is measured in elapsed time.
    system.make_timer = [] { return platform::PreciseTimer::create(); };
    struct Case {
        char const* what;
        VrPaceInputs inputs;
        int expected;
        int tolerance;
    };
    // Expected counts cover the two seconds: 180 is 90 ticks a second and passes from 175 to 185;
    // 60 is 30 a second and passes from 57 to 63.
    for (auto const& c : { Case { "busy and lively", { .pointing = true }, 180, 5 }, Case { "idle", {}, 60, 3 } }) {
        SCOPED_TRACE(c.what);
        // Declared before the thread, so it outlives the hook that counts into it by reference.
        std::atomic<int> ticks { 0 };
        auto hooks = basic_vr_session();
        // Stands in for the session's own tick, so its work doesn't slow the count.
        hooks.tick = [&](VrConnection&, Engine&, VrShared&) {
            ++ticks;
            return VrTickResult {};
        };
        hooks.pace_inputs = [&](VrConnection const&) { return c.inputs; };
        VrThread thread(VrThreadArgs { { FakeOpenVr::library_dir() }, dir / "vr" }, fixture.engine, system, hooks);
        ASSERT_EQ(thread.pass(), VrThread::Pass::Wait);
        ASSERT_EQ(thread.pass(), VrThread::Pass::Again);
        ASSERT_TRUE(thread.connected());
        // One tick at once, then one every period.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Drops whatever was counted while connecting.
        ticks = 0;
        while (std::chrono::steady_clock::now() < end)
            thread.pass();
        EXPECT_NEAR(ticks.load(), c.expected, c.tolerance);
    }
}
