// SPDX-License-Identifier: MIT
#include "app/vr/steamvr/steamvr_processes.h"

#include "fakes/fake_steamvr_process.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::fakes::FakeSteamVrProcess;

TEST(SteamVrRunning, ReadsServerAndMonitorFromTheList)
{
    struct Case {
        char const* what;
        std::vector<platform::ProcessInfo> processes;
        SteamVrProcessState expected;
    };
    // The name has to match as a whole, so "vrserverd" is no server. Run times go in as
    // milliseconds and come out as whole seconds, rounded down: 12'345 gives 12.
    Case const cases[] = {
        { "nothing of SteamVR", { { 1, "systemd", 9'000 }, { 7, "vrserverd", 9'000 } }, {} },
        { "the server alone", { { 40, "vrserver", 12'345 } }, { true, 40, 12, false } },
        { "Windows names in any case", { { 40, "VRServer.EXE", 5'000 }, { 41, "VrMonitor.exe", 1 } }, { true, 40, 5, true } },
        { "the first server counts", { { 40, "vrserver", 1'000 }, { 50, "vrserver", 99'000 }, { 51, "vrmonitor", 1 } }, { true, 40, 1, true } },
        { "a monitor without a server", { { 51, "vrmonitor", 1 } }, { false, 0, 0, true } },
        { "an unknown run time counts as just started", { { 40, "vrserver", std::nullopt } }, { true, 40, 0, false } },
    };
    for (auto const& c : cases) {
        auto const processes = c.processes;
        EXPECT_EQ(steamvr_running([processes] { return Result<std::vector<platform::ProcessInfo>>(processes); }), c.expected) << c.what;
    }
    // A list that fails to load gives the same default state as a list without SteamVR, so a
    // caller cannot tell the two apart.
    EXPECT_EQ(steamvr_running([] { return Result<std::vector<platform::ProcessInfo>>(fail("no /proc")); }), SteamVrProcessState {})
        << "an unreadable list";
}

TEST(SteamVrRunning, SeesTheStandInProcessesByName)
{
    // Another test of the suite may run its own stand-ins at the same time: only ours count.
    FakeSteamVrProcess server("vrserver");
    FakeSteamVrProcess monitor("vrmonitor");
    // Each call lists the processes again, so the later checks see the server grow older and the
    // stopped processes disappear.
    auto const ours = [&] {
        auto all = platform::list_processes();
        std::vector<platform::ProcessInfo> kept;
        for (auto& p : *all) {
            if (p.pid == static_cast<std::uint32_t>(server.pid()) || p.pid == static_cast<std::uint32_t>(monitor.pid()))
                kept.push_back(p);
        }
        return Result<std::vector<platform::ProcessInfo>>(kept);
    };
    auto const state = steamvr_running(ours);
    EXPECT_TRUE(state.server_running);
    EXPECT_EQ(state.server_pid, static_cast<std::uint32_t>(server.pid()));
    EXPECT_TRUE(state.monitor_running);
    EXPECT_LE(state.server_run_secs, 2U) << "just started";
    // The run time is the process's own age.
    EXPECT_TRUE(velmarin::testing::eventually([&] { return steamvr_running(ours).server_run_secs >= 1; }, std::chrono::seconds(10),
        std::chrono::milliseconds(100)));

    // The monitor stops while the server still runs, so its flag has to fall on its own.
    monitor.stop();
    EXPECT_FALSE(steamvr_running(ours).monitor_running);
    server.stop();
    EXPECT_FALSE(steamvr_running(ours).server_running);
}
