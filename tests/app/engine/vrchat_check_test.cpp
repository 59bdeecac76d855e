// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_check.h"

#include "support/link_double.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using platform::PortOwnerRow;
using platform::ProcessInfo;
using velmarin::testing::LinkFixture;
using velmarin::testing::LogCapture;

namespace {

// The exact line the check must log. The count of 6 follows from the probe times in
// StartProbesHintAndStop: probes at 5, 15, 25, 35, 45 and 55 s have ended when VRChat reaches 60
// s. It is a count and not a threshold, since ProcessAlreadyRunningCountsItsRunningTime gets the
// hint after a single probe.
std::string const hint_line = "[oscq] VRChat が動いて 60 秒たっても、OSCQuery がログからも探索（6 回）からも見つかりません → OSC がオフの可能性";

// Drives a VrchatProcessCheck with a process list, a clock and a task pool that the test controls.
// A test edits `processes`, advances `l.time` and calls step(). The check reads the list, updates
// the engine state and may queue a probe job, which reads `probe_finds` and writes its start time
// into `probes_at_s`.
class ProcessCheck : public ::testing::Test {
protected:
    // A probe system that answers as VRChat on `probe_finds` when it is set, and notes
    // how long VRChat had run when each probe began.
    ProbeSystem probe_system()
    {
        // The four callables are positional. The last one answers every request with a body whose
        // NAME starts with VRChat-Client, so whether a probe finds a port depends on the first one
        // alone.
        return ProbeSystem {
            [this]() -> Result<std::vector<PortOwnerRow>> {
                auto state = l.state();
                auto const& record = state->session.vrchat_process;
                // The flag must already be set when the job runs, because it is what keeps a later
                // check from queueing a second probe.
                EXPECT_TRUE(record.probe_in_flight);
                // Whole seconds, rounded down. Without a recorded start the subtraction takes 0,
                // so the entry would be the whole clock reading and would not match the expected
                // times.
                probes_at_s.push_back((l.time.monotonic_ms() - record.since_ms.value_or(0)) / 1000);
                // An empty list is a successful answer without a port, not a failed read.
                if (!probe_finds)
                    return std::vector<PortOwnerRow> {};
                // The row carries the pid the check recorded, so the port belongs to the VRChat
                // process the state knows about.
                return std::vector<PortOwnerRow> { { { 127, 0, 0, 1 }, *probe_finds, record.pid } };
            },
            []() -> Result<std::vector<PortOwnerRow>> { return std::vector<PortOwnerRow> {}; },
            [](std::uint32_t) { return std::string("?"); },
            [](std::uint16_t, std::string_view, std::chrono::milliseconds) -> Result<std::string> { return std::string(R"({"NAME":"VRChat-Client-T"})"); },
        };
    }
    // One check, then the probe it started (if any) runs to its end.
    VrchatProcessCheck::Outcome step()
    {
        // The check only queues the probe; it runs after the check has returned. What a probe
        // finds can therefore be used by the check no earlier than the next step, which is why
        // tests take one more step after setting `probe_finds`.
        auto outcome = check.step(l.engine, errors, note);
        l.tasks.run_named(oscq_probe_job);
        return outcome;
    }
    // `running_ms` stays as given while the clock moves on. Elapsed time has to come from the
    // start the check recorded when it first saw the process; if that were taken anew at each
    // check, VRChat would always seem to have run 0 s.
    void start_vrchat(std::uint32_t pid = 500, std::int64_t running_ms = 0) { processes.push_back({ pid, "VRChat.exe", running_ms }); }
    // A copy that leaves the queue as it is, so a comparison covers every cue since the fixture
    // was built.
    std::vector<VrCue> cues() { return l.engine.vr->main.lock()->cue_queue; }
    std::size_t vr_requests() { return l.engine.vr->main.lock()->vr_message_queue.size(); }
    std::size_t analytics(std::string_view name)
    {
        // Counts without removing, so the numbers add up over a test: 1 after the first start of
        // VRChat, 2 after the second.
        auto state = l.state();
        return static_cast<std::size_t>(std::count_if(state->analytics.analytics_pending.begin(), state->analytics.analytics_pending.end(),
            [&](auto const& event) { return event.name == name; }));
    }

    // Declared before the engine fixture, so it is capturing when the engine is built and is
    // destroyed after it.
    LogCapture log;
    LinkFixture l;
    // Holds an unrelated process from the start, so "VRChat is not running" is tested with a list
    // that was read and is not empty.
    std::vector<ProcessInfo> processes { { 1, "init", 100 } };
    // The callables reach `probes_at_s` and `probe_finds`, which are declared further down and
    // constructed later, so none of them may run before the fixture is complete.
    VrchatProcessCheck check { [this]() -> Result<std::vector<ProcessInfo>> { return processes; }, probe_system() };
    ErrorOnlyDetector errors;
    OscqNote note;
    std::vector<std::int64_t> probes_at_s;
    // Empty means that nothing answers the probe.
    std::optional<std::uint16_t> probe_finds;
};

}

// The first check has no earlier state to compare with, so it announces "not running" just as it
// would a change: log lines, hooks and one status push.
TEST_F(ProcessCheck, FirstCheckWithoutVRChat)
{
    EXPECT_TRUE(step().ran);
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[oscq] ポートは分かりません（reset）", "[vrc] VRChat.exe: 動いていません" }));
    EXPECT_EQ(l.hooks->take(), (std::vector<std::string> { "arm_first_capture", "track_first_run_view" }));
    EXPECT_EQ(l.statuses(), 1u);
    EXPECT_EQ(l.pending("nearby-presence"), 1u);
    EXPECT_TRUE(l.state()->onboarding.vrchat_looked);
    EXPECT_FALSE(l.state()->session.vrchat_running);

    // Within five seconds nothing runs; the next check announces nothing new.
    l.time.advance(4999);
    EXPECT_FALSE(step().ran);
    EXPECT_EQ(l.pending("nearby-presence"), 1u);
    // 4999 + 1 = 5000 ms since the last check that ran. The refused call in between must not
    // restart the interval, or this one would be refused too.
    l.time.advance(1);
    EXPECT_TRUE(step().ran);
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(l.hooks->take().empty());
    EXPECT_EQ(l.statuses(), 1u);
    EXPECT_EQ(l.pending("nearby-presence"), 2u) << "nearby presence is started with every check";
}

// Follows one VRChat through its life in a single engine: absent, started, silent until the hint,
// found by a probe, stopped and started again. Each part builds on the state the previous one
// left, so the order matters.
TEST_F(ProcessCheck, StartProbesHintAndStop)
{
    l.engine.vr->headset_worn = true; // the cue goes to the headset, where the test can see it
    step();
    // Drops what the first check announced, so the comparisons below see the start of VRChat
    // alone.
    log.take();
    l.hooks->take();
    auto const statuses_before = l.statuses();

    start_vrchat();
    // A full interval has to pass before the next check runs. VRChat's start is recorded at that
    // check, so its running time counts from here.
    l.time.advance(5000);
    step();
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vrc] VRChat.exe: 動いています" });
    EXPECT_EQ(l.hooks->take(), (std::vector<std::string> { "arm_first_capture", "track_first_run_view" }));
    EXPECT_EQ(l.statuses(), statuses_before + 1);
    EXPECT_EQ(analytics("vrchat_detected"), 1u);
    EXPECT_EQ(l.pending("moment-poll"), 1u) << "VRChat's start refreshes the moment";
    EXPECT_TRUE(l.state()->session.vrchat_running);
    EXPECT_TRUE(l.engine.vr->vrchat_running.load()) << "the VR thread's copy";
    EXPECT_EQ(l.state()->session.vrchat_process.pid, 500u);
    EXPECT_TRUE(probes_at_s.empty()) << "VRChat has run for less than 5 s";

    // Run VRChat for 200 s with nothing answering: probes every 10 s, every 30 s after 2 min.
    for (int i = 0; i < 39; ++i) {
        // 39 checks of 5 s take VRChat's running time to 195 s.
        l.time.advance(5000);
        step();
    }
    // Up to 115 s the gap is 10 s. At 125 s the two minutes are over and the gap is 30 s, so the
    // next probes come at 115 + 30 = 145 and at 175. The one after that would be due at 205, past
    // the last check.
    EXPECT_EQ(probes_at_s, (std::vector<std::int64_t> { 5, 15, 25, 35, 45, 55, 65, 75, 85, 95, 105, 115, 145, 175 }));
    EXPECT_EQ(cues(), (std::vector<VrCue> { VrCue { 4, 0 } }));
    EXPECT_EQ(vr_requests(), 1u) << "the OSC-off hint goes to the headset once";
    EXPECT_EQ(log.count(hint_line), 1u);
    EXPECT_TRUE(l.state()->session.osc.likely_off);
    EXPECT_EQ(analytics("vrchat_detected"), 1u);
    EXPECT_EQ(l.pending("moment-poll"), 1u) << "only the start refreshes the moment";

    // A port turns up: the hint goes down and the port line names it.
    probe_finds = 9002;
    // The last probe began at 175 s, so at 195 + 30 = 225 s one is due for certain. It finds the
    // port after its check has ended, and the step 5 s later works with the result.
    l.time.advance(30000);
    step();
    l.time.advance(5000);
    step();
    EXPECT_FALSE(l.state()->session.osc.likely_off);
    auto lines = log.take();
    // Searched for one by one, as the log also holds the hint and possibly other lines since the
    // last take().
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[oscq] OSC がオフの可能性を下ろしました（探索）"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[oscq] 使う OSCQuery のポート: 9002（出どころ: 探索）"), lines.end());

    // VRChat stops: everything of the running VRChat is reset.
    {
        auto state = l.state();
        // Gives each field a value other than its default, so that the checks after the stop can
        // tell a reset from a field that was never touched.
        state->session.oscquery.log_endpoint = 9002;
        state->session.oscquery.osc_start_failed = true;
        state->session.osc.port_owner = "x（pid 1）";
        state->session.osc.judgement = OscJudgement::Usable;
        state->session.camera.state = CameraState::Open;
        state->session.camera.failed_reads = 2;
        state->world_nudge.last_joined_world = "wrld_x";
        state->session.guide_world_ready = true;
    }
    // VRChat was added last, so this removes it and leaves the unrelated process.
    processes.pop_back();
    l.time.advance(5000);
    auto const statuses_running = l.statuses();
    EXPECT_TRUE(step().vrchat_stopped);
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[oscq] 使う OSCQuery のポート: なし", "[vrc] VRChat.exe: 動いていません" }));
    {
        auto state = l.state();
        EXPECT_FALSE(state->session.vrchat_running);
        EXPECT_EQ(state->session.oscquery.log_endpoint, std::nullopt);
        EXPECT_EQ(state->session.oscquery.probe_endpoint, std::nullopt);
        EXPECT_EQ(state->session.oscquery.effective, std::nullopt);
        // Comparing the whole record covers the pid, the start time, the probe count and the
        // in-flight flag together.
        EXPECT_EQ(state->session.vrchat_process, VrchatProcessRecord {});
        EXPECT_FALSE(state->session.oscquery.osc_start_failed);
        EXPECT_EQ(state->session.osc.port_owner, std::nullopt);
        EXPECT_EQ(state->session.osc.judgement, OscJudgement::Unknown);
        EXPECT_EQ(state->session.camera.state, CameraState::Unknown);
        EXPECT_EQ(state->session.camera.failed_reads, 0u);
        EXPECT_EQ(state->world_nudge.last_joined_world, std::nullopt);
        EXPECT_FALSE(state->session.guide_world_ready);
    }
    EXPECT_FALSE(l.engine.vr->vrchat_running.load());
    EXPECT_EQ(l.statuses(), statuses_running + 1);
    EXPECT_EQ(l.hooks->take(), (std::vector<std::string> { "arm_first_capture", "track_first_run_view" }));
    EXPECT_EQ(analytics("vrchat_detected"), 1u) << "only a start is an analytics event";
    EXPECT_EQ(l.pending("moment-poll"), 1u) << "a stop does not refresh the moment";

    // The next start begins without history.
    probes_at_s.clear();
    probe_finds.reset();
    // A different pid, as a restarted process would have.
    start_vrchat(600);
    l.time.advance(5000);
    step();
    EXPECT_EQ(l.state()->session.vrchat_process.probe_count, 0u);
    l.time.advance(5000);
    step();
    // The first probe comes at 5 s again. Had the old record survived, the 30 s gap of a
    // long-running VRChat would still apply.
    EXPECT_EQ(probes_at_s, (std::vector<std::int64_t> { 5 }));
    EXPECT_EQ(analytics("vrchat_detected"), 2u);
}

TEST_F(ProcessCheck, ProcessAlreadyRunningCountsItsRunningTime)
{
    start_vrchat(500, 90'000);
    step();
    // The start is placed in the past: a process that has run 90 s began 90,000 ms before now on
    // the monotonic clock.
    EXPECT_EQ(l.state()->session.vrchat_process.since_ms, l.time.monotonic_ms() - 90'000);
    EXPECT_EQ(probes_at_s, (std::vector<std::int64_t> { 90 })) << "VRChat has run long enough to probe at once";
    l.time.advance(5000);
    step();
    EXPECT_TRUE(l.state()->session.osc.likely_off) << "ran 95 s, probed, no port";

    // A running time the system cannot give counts from now.
    LinkFixture other;
    // A second engine is needed because `l` already has a running VRChat on record, and the start
    // time is set when VRChat is first seen.
    std::vector<ProcessInfo> list { { 7, "VRChat.exe", std::nullopt } };
    // The probe callables still read the state of `l`, not of `other`, so this part only steps the
    // check and runs no probe job.
    VrchatProcessCheck fresh([&]() -> Result<std::vector<ProcessInfo>> { return list; }, probe_system());
    ErrorOnlyDetector e;
    OscqNote n;
    fresh.step(other.engine, e, n);
    EXPECT_EQ(other.state()->session.vrchat_process.since_ms, other.time.monotonic_ms());
}

TEST_F(ProcessCheck, LogPortOnlyProbesOnceAndLinesNameTheSource)
{
    {
        auto state = l.state();
        // Stands for a port already read from the log. recompute_endpoint() has to follow, because
        // the port in use is derived from the log and probe ports. The port must survive VRChat's
        // start; it is the stop that clears it.
        state->session.oscquery.log_endpoint = 9001;
        state->session.recompute_endpoint();
    }
    start_vrchat();
    step();
    EXPECT_EQ(log.count("[oscq] 使う OSCQuery のポート: 9001（出どころ: ログ）"), 1u);

    // The same port as in the log, so the port in use stays 9001 and only its named source changes
    // to "log, confirmed by probing".
    probe_finds = 9001;
    for (int i = 0; i < 10; ++i) {
        l.time.advance(5000);
        step();
    }
    EXPECT_EQ(probes_at_s, (std::vector<std::int64_t> { 5 })) << "with a log port one probe is enough";
    EXPECT_EQ(log.count("[oscq] 使う OSCQuery のポート: 9001（出どころ: ログ（探索でも確かめた））"), 1u);

    // The probe finds another port: it wins.
    {
        auto state = l.state();
        // Written directly, because with a log port and no failed reads no further probe would run
        // to find it.
        state->session.oscquery.probe_endpoint = 9002;
        state->session.recompute_endpoint();
    }
    l.time.advance(5000);
    step();
    EXPECT_EQ(log.count("[oscq] 使う OSCQuery のポート: 9002（出どころ: 探索）"), 1u);

    // Reads failing bring probes back every 15 s.
    probes_at_s.clear();
    // By now VRChat has run 55 s and the last probe was at 5 s. With a 15 s gap the check at 60 s
    // probes at once and the next is due at 75 s. A third would come at 90 s, after the loop's end
    // at 85 s.
    l.state()->session.osc.judgement = OscJudgement::Off;
    for (int i = 0; i < 6; ++i) {
        l.time.advance(5000);
        step();
    }
    EXPECT_EQ(probes_at_s.size(), 2u);
}

TEST_F(ProcessCheck, ProbeInFlightIsNotStartedTwice)
{
    start_vrchat(500, 60'000);
    // Calls the check directly and not through step(), which would run the queued probe and end
    // it.
    check.step(l.engine, errors, note);
    EXPECT_EQ(l.pending(oscq_probe_job), 1u);
    // Longer than the 10 s gap between probes, so the in-flight flag is the only thing that holds
    // the second one back.
    l.time.advance(20'000);
    check.step(l.engine, errors, note);
    EXPECT_EQ(l.pending(oscq_probe_job), 1u) << "one probe at a time";
    l.tasks.run_named(oscq_probe_job);
    EXPECT_FALSE(l.state()->session.vrchat_process.probe_in_flight);
}

TEST_F(ProcessCheck, LowestPidAndChatboxTool)
{
    // Names match whole and in any letter case. Pid 300 wins over 900 though it is listed later,
    // and pid 10, lower still, must not match because of its extra ending.
    processes = { { 900, "VRChat.exe", 0 }, { 300, "vrchat.EXE", 0 }, { 10, "VRChat.exe.bak", 0 }, { 20, "CanTalkVox.exe", 0 } };
    step();
    EXPECT_EQ(l.state()->session.vrchat_process.pid, 300u);
    EXPECT_TRUE(l.state()->session.chatbox_tool);
    // Removes the chatbox tool, the last entry, and leaves both VRChat processes running.
    processes.pop_back();
    l.time.advance(5000);
    step();
    EXPECT_FALSE(l.state()->session.chatbox_tool);
    EXPECT_EQ(find_vrchat_process({}), std::nullopt);
}

TEST_F(ProcessCheck, QuietRestrictedLogIsReportedAfterFiveMinutes)
{
    std::string const reported = "[vrc] VRChat のログがエラーの行だけです（ログを絞る設定の可能性）（エラー 5 行・ほか 0 行。OSCQuery の行・シャッターの行もログに出ません）";
    start_vrchat();
    // Five error lines are too few to be reported at once, so count_line() returns false and the
    // report is left to a later check.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(errors.count_line("2026.12.16 03:30:00 Error      -  boom", l.time.monotonic_ms()));
    step();
    EXPECT_EQ(log.count(reported), 0u);
    EXPECT_FALSE(l.state()->session.osc.log_only_errors);
    // Exactly five minutes is enough. The error lines and VRChat's start share one instant here,
    // so the test does not settle which of them the time counts from.
    l.time.advance(300'000);
    step();
    EXPECT_EQ(log.count(reported), 1u);
    EXPECT_TRUE(l.state()->session.osc.log_only_errors);
    l.time.advance(5000);
    step();
    EXPECT_EQ(log.count(reported), 1u) << "reported once";
}

TEST_F(ProcessCheck, WithoutCaptureHooksTheAnnouncementStillRuns)
{
    // An engine without the capture hooks that LinkFixture supplies. The log line and the status
    // push must not depend on them.
    velmarin::testing::EngineFixture bare;
    VrchatProcessCheck plain([this]() -> Result<std::vector<ProcessInfo>> { return processes; }, probe_system());
    ErrorOnlyDetector e;
    OscqNote n;
    EXPECT_TRUE(plain.step(*bare.engine, e, n).ran);
    EXPECT_EQ(log.count("[vrc] VRChat.exe: 動いていません"), 1u);
    EXPECT_EQ(bare.shell->count("status"), 1u);
}
