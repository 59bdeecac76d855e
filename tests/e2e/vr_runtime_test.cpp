// SPDX-License-Identifier: MIT
// The real program file with the fake SteamVR runtime library in its resource folder, as a
// player with SteamVR installed meets it: started from the desktop in its own HOME and XDG
// folders on a private display and session bus, signed in to the fake service, whose
// desktop page reports the program's status. SteamVR's server and monitor are stand-in
// processes the test starts; the fake runtime reads its script and writes its calls to
// files the test names.
#include "fakes/fake_capture_service.h"
#include "fakes/fake_notification_daemon.h"
#include "fakes/fake_status_notifier_watcher.h"
#include "fakes/fake_steamvr_process.h"
#include "fakes/openvr/fake_openvr.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/private_display.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <set>
#include <sstream>

using namespace velmarin;
using namespace velmarin::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

constexpr auto look_step = 100ms;

class VrRuntimeProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        // The program file in a folder of its own, the runtime library in its resource folder.
        std::filesystem::create_directories(program_dir / "resources" / "openvr");
        std::filesystem::copy_file(VELMARIN_PROGRAM, program_dir / "velmarin");
        std::filesystem::copy_file(fakes::FakeOpenVr::library_dir() / "libopenvr_api.so",
            program_dir / "resources" / "openvr" / "libopenvr_api.so");
        // SteamVR's files beside it, as the build places them.
        for (auto const& file : std::filesystem::directory_iterator(VELMARIN_VR_RESOURCES))
            std::filesystem::copy_file(file.path(), program_dir / "resources" / "openvr" / file.path().filename());
        Json settings { { "server_url", fake.service.base_url() }, { "token", "device-token" }, { "launch_with_vrchat", false } };
        write_text(data / "settings.json", settings.dump());
    }
    void TearDown() override
    {
        if (program && !program->wait_exit(0ms)) {
            program->signal(SIGTERM);
            (void)program->wait_exit(20s);
        }
    }

    void start_program(ChildEnvironment const& extra = {})
    {
        auto env = program_environment(home.path());
        env.insert(env.end(), extra.begin(), extra.end());
        env.push_back({ "DBUS_SESSION_BUS_ADDRESS", bus.address() });
        env.push_back({ "VELMARIN_FAKE_OPENVR_SCRIPT", script.string() });
        env.push_back({ "VELMARIN_FAKE_OPENVR_LOG", calls.string() });
        program = std::make_unique<ChildProcess>(std::vector<std::string> { (program_dir / "velmarin").string(), "--minimized" }, env, output);
        ASSERT_TRUE(program->started());
    }
    bool wait_vr(std::function<bool(Json const&)> const& holds, std::chrono::milliseconds limit)
    {
        return eventually(
            [&] {
                auto const status = Json::parse(fake.status(), nullptr, false);
                return !status.is_discarded() && status.is_object() && status.contains("vr") && holds(status["vr"]);
            },
            limit, look_step);
    }
    /// The fake runtime's calls that start with `name`: the monotonic milliseconds each came
    /// at and the call with its arguments.
    std::vector<std::pair<std::int64_t, std::string>> timed_calls(std::string const& name) const
    {
        std::vector<std::pair<std::int64_t, std::string>> found;
        std::istringstream lines(read_text(calls));
        std::string line;
        while (std::getline(lines, line)) {
            auto const space = line.find(' ');
            if (space != std::string::npos && line.compare(space + 1, name.size(), name) == 0)
                found.emplace_back(std::stoll(line.substr(0, space)), line.substr(space + 1));
        }
        return found;
    }
    std::vector<std::int64_t> calls_of(std::string const& name) const
    {
        std::vector<std::int64_t> at;
        for (auto const& [ms, call] : timed_calls(name))
            at.push_back(ms);
        return at;
    }
    std::vector<std::string> call_lines(std::string const& name) const
    {
        std::vector<std::string> found;
        for (auto const& [ms, call] : timed_calls(name))
            found.push_back(call);
        return found;
    }
    std::size_t logged(std::string_view part) const
    {
        std::size_t count = 0;
        std::istringstream lines(read_text(log));
        std::string line;
        while (std::getline(lines, line))
            count += line.find(part) != std::string::npos ? 1 : 0;
        return count;
    }
    void connect_and_end(char const* spatial, std::vector<std::string> const& middle);
    std::string report() const
    {
        return "--- output ---\n" + read_text(output) + "\n--- log ---\n" + read_text(log) + "\n--- status ---\n" + fake.status()
            + "\n--- runtime calls ---\n" + read_text(calls);
    }

    PrivateDisplay display;
    fakes::PrivateBus bus;
    fakes::FakeStatusNotifierWatcher tray { bus.address() };
    fakes::FakeNotificationDaemon notifications { bus.address() };
    FakeCaptureService fake;
    TempDir home;
    std::filesystem::path const data = home / "data" / "jp.halvorsett.velmarin";
    std::filesystem::path const log = home / "state" / "jp.halvorsett.velmarin" / "dual-recording.log";
    std::filesystem::path const output = home / "program-output.txt";
    std::filesystem::path const program_dir = home / "program";
    std::filesystem::path const script = home / "openvr-script.txt";
    std::filesystem::path const calls = home / "openvr-calls.txt";
    std::unique_ptr<ChildProcess> program;
};

}

TEST_F(VrRuntimeProgram, WaitsForSteamVrThenReportsTheRuntimesRefusalAndBacksOff)
{
    write_text(script, "init_error 108\n");
    start_program();
    ASSERT_TRUE(wait_vr([](Json const& vr) { return vr["state"] == "waiting"; }, 60s)) << report();
    EXPECT_TRUE(read_text(calls).empty()) << "nothing of the runtime is touched while SteamVR does not run";

    fakes::FakeSteamVrProcess server("vrserver");
    fakes::FakeSteamVrProcess monitor("vrmonitor");
    auto const servers_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_vr([](Json const& vr) { return vr["state"] == "unavailable" && vr["reason"] == "init_error_108"; }, 60s)) << report();
    EXPECT_GE(std::chrono::steady_clock::now() - servers_started, 5s) << "the server settles for 5 s before the first attempt";

    // Attempts 3 s, then 6 s apart; the failure is logged once.
    ASSERT_TRUE(eventually([&] { return calls_of("VR_InitInternal2").size() >= 3; }, 40s, look_step)) << report();
    auto const inits = calls_of("VR_InitInternal2");
    EXPECT_NEAR(static_cast<double>(inits[1] - inits[0]), 3'000, 600) << report();
    EXPECT_NEAR(static_cast<double>(inits[2] - inits[1]), 6'000, 600) << report();
    EXPECT_EQ(logged("[vr] 繋げませんでした: init_error_108"), 1U) << report();
    EXPECT_EQ(calls_of("VR_IsRuntimeInstalled").size(), inits.size()) << "asked before each attempt";
    EXPECT_TRUE(calls_of("VR_ShutdownInternal").empty()) << "a runtime that did not start is not shut down";
    EXPECT_TRUE(calls_of("AddApplicationManifest").empty()) << "nothing is registered without a connection";

    // The runtime starts at the next attempt: the connection places SteamVR's files in the
    // state folder's "vr" and registers them.
    write_text(script, "init_error 0\n");
    ASSERT_TRUE(wait_vr([](Json const& vr) { return vr["state"] == "connected"; }, 30s)) << report();
    auto const vr_dir = home / "state" / "jp.halvorsett.velmarin" / "vr";
    EXPECT_EQ(call_lines("AddApplicationManifest"), std::vector<std::string> { "AddApplicationManifest " + (vr_dir / "velmarin.vrmanifest").string() + " 1" })
        << report();
    EXPECT_EQ(call_lines("IdentifyApplication"),
        std::vector<std::string> { "IdentifyApplication " + std::to_string(program->pid()) + " jp.halvorsett.velmarin" })
        << report();
    EXPECT_EQ(call_lines("SetActionManifestPath"), std::vector<std::string> { "SetActionManifestPath " + (vr_dir / "actions.json").string() })
        << report();
    EXPECT_NE(read_text(vr_dir / "velmarin.vrmanifest").find((program_dir / "velmarin").string()), std::string::npos)
        << "the manifest names the running program";

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << report();
    EXPECT_EQ(logged("[boot] 終了の待ち時間が切れました"), 0U) << report();
}

// The overlays of a connection: an earlier run that crashed left its small window in
// SteamVR, the new run takes the key over and makes its ten overlays (the spatial panel and
// the tool-window board exclude each other), and at SIGTERM it destroys every one of them
// before it shuts the runtime down.
void VrRuntimeProgram::connect_and_end(char const* spatial, std::vector<std::string> const& middle)
{
    fakes::FakeSteamVrProcess server("vrserver");
    fakes::FakeSteamVrProcess monitor("vrmonitor");
    write_text(script, "version 2.7.3\nleftover jp.halvorsett.velmarin.popup\n");
    start_program({ { "VELMARIN_VR_SPATIAL", spatial } });
    ASSERT_TRUE(wait_vr([](Json const& vr) { return vr["state"] == "connected"; }, 60s)) << report();
    EXPECT_EQ(logged("[vr] connected (SteamVR 2.7.3 / lighthouse)"), 1U) << report();
    EXPECT_EQ(logged("[vr] 板の名前 jp.halvorsett.velmarin.popup が使用中: 残っていた板を消しました（0）"), 1U) << report();
    EXPECT_EQ(logged("[vr] OpenGL を使えません"), 0U) << "the OpenGL device starts" << report();

    // The overlays made, in order, with the handles the fake gave them.
    std::vector<std::string> made;
    std::set<std::string> handles;
    for (auto const& [ms, line] : timed_calls("Create")) {
        auto const arrow = line.find(" -> ");
        if (arrow == std::string::npos || line.compare(arrow + 4, 5, "error") == 0)
            continue;
        made.push_back(line.substr(line.find(' ') + 1, arrow - line.find(' ') - 1));
        std::istringstream given(line.substr(arrow + 4));
        std::string handle;
        given >> handle;
        handles.insert(handle);
    }
    std::vector<std::string> expected { "jp.halvorsett.velmarin.popup Velmarin", "jp.halvorsett.velmarin.hud Velmarin HUD",
        "jp.halvorsett.velmarin.dashboard Velmarin", "jp.halvorsett.velmarin.wrist Velmarin wrist card", "jp.halvorsett.velmarin.cue Velmarin cue",
        "jp.halvorsett.velmarin.guide Velmarin guide" };
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), { "jp.halvorsett.velmarin.laser-left Velmarin laser", "jp.halvorsett.velmarin.laser-right Velmarin laser" });
    EXPECT_EQ(made, expected) << report();
    EXPECT_TRUE(call_lines("ShowOverlay").empty()) << "nothing is shown before the VR loop decides";

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << report();
    EXPECT_EQ(logged("[boot] 終了の待ち時間が切れました"), 0U) << report();
    std::map<std::string, std::int64_t> destroyed;
    for (auto const& [ms, line] : timed_calls("DestroyOverlay "))
        destroyed[line.substr(line.find(' ') + 1)] = ms;
    auto const shutdowns = calls_of("VR_ShutdownInternal");
    ASSERT_EQ(shutdowns.size(), 1U) << report();
    for (auto const& handle : handles) {
        ASSERT_TRUE(destroyed.contains(handle)) << handle << report();
        EXPECT_LE(destroyed[handle], shutdowns.front()) << "destroyed before the runtime is shut down";
    }
}

TEST_F(VrRuntimeProgram, ConnectsWithTheSpatialPanelAndDestroysItsOverlaysAtTheEnd)
{
    connect_and_end("1", { "jp.halvorsett.velmarin.panel Velmarin panel", "jp.halvorsett.velmarin.panel-bar Velmarin panel bar" });
}

TEST_F(VrRuntimeProgram, ConnectsWithTheToolWindowBoardAndDestroysItsOverlaysAtTheEnd)
{
    connect_and_end("0", { "jp.halvorsett.velmarin.window Velmarin window", "jp.halvorsett.velmarin.window-bar Velmarin window bar" });
}
