// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_check.h"

#include "support/link_double.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using platform::ProcessInfo;
using velmarin::testing::LinkFixture;
using velmarin::testing::LogCapture;

namespace {

class ProcessCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The probe double finishes at once, finding what `probe_finds` says.
        f.services.on_start_probe = [this](std::uint32_t pid) {
            probes_at_s.push_back((f.time.monotonic_ms() - f.state.process.since_ms.value_or(0)) / 1000);
            auto& record = f.state.process;
            ASSERT_TRUE(record.probe_in_flight);
            ASSERT_EQ(record.pid, pid);
            record.probe_in_flight = false;
            record.probed = true;
            record.last_probe_ms = f.time.monotonic_ms();
            ++record.probe_count;
            f.state.probe_port = probe_finds;
            recompute_camera_state(f.state);
        };
    }
    VrchatProcessCheck::Outcome step() { return check.step(f.link, errors, report); }
    void start_vrchat(std::uint32_t pid = 500, std::int64_t running_ms = 0)
    {
        processes.push_back({ pid, "VRChat.exe", running_ms });
    }

    LogCapture log;
    LinkFixture f;
    std::vector<ProcessInfo> processes { { 1, "init", 100 } };
    VrchatProcessCheck check { [this]() -> Result<std::vector<ProcessInfo>> { return processes; } };
    ErrorOnlyDetector errors;
    LogOscReport report;
    std::vector<std::int64_t> probes_at_s;
    std::optional<std::uint16_t> probe_finds;
};

}

TEST_F(ProcessCheck, FirstCheckWithoutVRChat)
{
    EXPECT_TRUE(step().ran);
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[oscq] ポートは分かりません（reset）", "[vrc] VRChat.exe: 動いていません" }));
    EXPECT_EQ(f.services.take(), (std::vector<std::string> { "nearby_presence", "emit_status", "arm_first_capture", "track_first_run_view" }));
    EXPECT_TRUE(f.state.vrchat_checked);
    EXPECT_FALSE(f.state.vrchat_running);

    // Within five seconds nothing runs; the next check announces nothing new.
    f.time.advance(4999);
    EXPECT_FALSE(step().ran);
    f.time.advance(1);
    EXPECT_TRUE(step().ran);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(f.services.take(), std::vector<std::string> { "nearby_presence" });
}

TEST_F(ProcessCheck, StartProbesHintAndStop)
{
    step();
    log.take();
    f.services.take();

    start_vrchat();
    f.time.advance(5000);
    step();
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vrc] VRChat.exe: 動いています" });
    EXPECT_EQ(f.services.take(), (std::vector<std::string> { "nearby_presence", "sync_capture_with_moment", "emit_status",
                                     "analytics vrchat_detected {}", "moment_poll", "arm_first_capture", "track_first_run_view" }));
    EXPECT_TRUE(f.state.vrchat_running);
    EXPECT_EQ(f.state.process.pid, 500u);
    EXPECT_TRUE(probes_at_s.empty()) << "VRChat has run for less than 5 s";

    // Run VRChat for 200 s with nothing answering: probes every 10 s, every 30 s after 2 min.
    for (int i = 0; i < 39; ++i) {
        f.time.advance(5000);
        step();
    }
    EXPECT_EQ(probes_at_s, (std::vector<std::int64_t> { 5, 15, 25, 35, 45, 55, 65, 75, 85, 95, 105, 115, 145, 175 }));
    EXPECT_EQ(f.services.count("show_cue 4 0"), 1u);
    EXPECT_EQ(f.services.count("push_osc_off_hint"), 1u);
    EXPECT_EQ(log.count("[oscq] VRChat が動いて 60 秒たっても、OSCQuery がログからも探索（6 回）からも見つかりません → OSC がオフの可能性"), 1u);
    EXPECT_TRUE(f.state.osc_off_hint);
    EXPECT_EQ(f.services.count("moment_poll"), 1u);

    // A port turns up: the hint goes down and the port line names it.
    probe_finds = 9002;
    f.time.advance(30000);
    step();
    f.time.advance(5000);
    step();
    EXPECT_FALSE(f.state.osc_off_hint);
    auto lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[oscq] OSC がオフの可能性を下ろしました"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[oscq] 使う OSCQuery のポート: 9002（出どころ: 探索）"), lines.end());
    f.services.take();

    // VRChat stops: everything of the running VRChat is reset.
    f.state.log_port = 9002;
    f.state.osc_start_failed = true;
    f.state.osc_port_owner = "x（pid 1）";
    f.state.nudge_world.world_id = "wrld_x";
    f.state.world_maybe = true;
    processes.pop_back();
    f.time.advance(5000);
    EXPECT_TRUE(step().vrchat_stopped);
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[oscq] 使う OSCQuery のポート: なし", "[vrc] VRChat.exe: 動いていません" }));
    EXPECT_FALSE(f.state.vrchat_running);
    EXPECT_EQ(f.state.log_port, std::nullopt);
    EXPECT_EQ(f.state.probe_port, std::nullopt);
    EXPECT_EQ(f.state.chosen_port, std::nullopt);
    EXPECT_EQ(f.state.process, VrchatProcessRecord {});
    EXPECT_FALSE(f.state.osc_start_failed);
    EXPECT_EQ(f.state.osc_port_owner, std::nullopt);
    EXPECT_EQ(f.state.nudge_world.world_id, std::nullopt);
    EXPECT_FALSE(f.state.world_maybe);
    EXPECT_EQ(f.services.take(), (std::vector<std::string> { "nearby_presence", "sync_capture_with_moment", "emit_status", "arm_first_capture", "track_first_run_view" }));

    // The next start begins without history.
    probes_at_s.clear();
    probe_finds.reset();
    start_vrchat(600);
    f.time.advance(5000);
    step();
    EXPECT_EQ(f.state.process.probe_count, 0u);
    f.time.advance(5000);
    step();
    EXPECT_EQ(probes_at_s, (std::vector<std::int64_t> { 5 }));
}

TEST_F(ProcessCheck, ProcessAlreadyRunningCountsItsRunningTime)
{
    start_vrchat(500, 90'000);
    step();
    EXPECT_EQ(f.state.process.since_ms, f.time.monotonic_ms() - 90'000);
    EXPECT_EQ(probes_at_s, (std::vector<std::int64_t> { 90 })) << "VRChat has run long enough to probe at once";
    f.time.advance(5000);
    step();
    EXPECT_TRUE(f.state.osc_off_hint) << "ran 95 s, probed, no port";

    // A running time the system cannot give counts from now.
    LinkFixture other;
    std::vector<ProcessInfo> list { { 7, "VRChat.exe", std::nullopt } };
    VrchatProcessCheck fresh([&]() -> Result<std::vector<ProcessInfo>> { return list; });
    ErrorOnlyDetector e;
    LogOscReport r;
    fresh.step(other.link, e, r);
    EXPECT_EQ(other.state.process.since_ms, other.time.monotonic_ms());
}

TEST_F(ProcessCheck, LogPortOnlyProbesOnceAndLinesNameTheSource)
{
    f.state.log_port = 9001;
    recompute_camera_state(f.state);
    start_vrchat();
    step();
    EXPECT_EQ(log.count("[oscq] 使う OSCQuery のポート: 9001（出どころ: ログ）"), 1u);

    probe_finds = 9001;
    for (int i = 0; i < 10; ++i) {
        f.time.advance(5000);
        step();
    }
    EXPECT_EQ(probes_at_s, (std::vector<std::int64_t> { 5 })) << "with a log port one probe is enough";
    EXPECT_EQ(log.count("[oscq] 使う OSCQuery のポート: 9001（出どころ: ログ（探索でも確かめた））"), 1u);

    // The probe finds another port: it wins.
    f.state.probe_port = 9002;
    recompute_camera_state(f.state);
    f.time.advance(5000);
    step();
    EXPECT_EQ(log.count("[oscq] 使う OSCQuery のポート: 9002（出どころ: 探索）"), 1u);

    // Reads failing bring probes back every 15 s.
    probes_at_s.clear();
    f.state.oscq_read_state = OscqReadState::ReadsFail;
    for (int i = 0; i < 6; ++i) {
        f.time.advance(5000);
        step();
    }
    EXPECT_EQ(probes_at_s.size(), 2u);
}

TEST_F(ProcessCheck, LowestPidAndChatboxTool)
{
    processes = { { 900, "VRChat.exe", 0 }, { 300, "vrchat.EXE", 0 }, { 10, "VRChat.exe.bak", 0 }, { 20, "CanTalkVox.exe", 0 } };
    step();
    EXPECT_EQ(f.state.process.pid, 300u);
    EXPECT_TRUE(f.state.chatbox_tool);
    processes.pop_back();
    f.time.advance(5000);
    step();
    EXPECT_FALSE(f.state.chatbox_tool);
    EXPECT_EQ(find_vrchat_process({}), std::nullopt);
}

TEST_F(ProcessCheck, QuietRestrictedLogIsReportedAfterFiveMinutes)
{
    start_vrchat();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(errors.count_line("2026.12.16 03:30:00 Error      -  boom", f.time.monotonic_ms()));
    step();
    EXPECT_EQ(f.services.count("note_log_errors_only 5 0"), 0u);
    f.time.advance(300'000);
    step();
    EXPECT_EQ(f.services.count("note_log_errors_only 5 0"), 1u);
    f.time.advance(5000);
    step();
    EXPECT_EQ(f.services.count("note_log_errors_only 5 0"), 1u) << "reported once";
}
