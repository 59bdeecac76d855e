// SPDX-License-Identifier: MIT
#include "app/engine/log_watch.h"

#include "app/engine/status.h"
#include "fakes/fake_service.h"
#include "fakes/fake_vrchat_log.h"
#include "support/eventually.h"
#include "support/link_double.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace velmarin;
using velmarin::fakes::fake_user_id;
using velmarin::fakes::fake_world_id;
using velmarin::fakes::FakeVrchatLog;
using velmarin::testing::LinkFixture;
using velmarin::testing::LogCapture;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Drives LogWatch, which follows VRChat's log, with fake log files, replaced system hooks and a
// test clock. After start() succeeds, a pass reads what the log gained and applies it to the
// engine state in l. A large file's skipped middle is scanned by a separate job, whose result a
// later pass applies. The tests then look at that state, at the reactions recorded in l.hooks and
// at the captured log lines. One test starts the background loop instead of calling pass() itself.
class Watch : public ::testing::Test {
protected:
    // Builds the hooks through which the watch reaches the machine. The lambdas capture this, so
    // the returned value must not outlive the fixture. Tests that need more control replace
    // further members, such as tail or find_user, before building the watch.
    LogWatchSystem system()
    {
        LogWatchSystem s;
        // Reads the fixture's list at call time, so a test may fill processes after the system has
        // been built.
        s.processes = [this]() -> Result<std::vector<platform::ProcessInfo>> { return processes; };
        // With no data folder to fall back on, the watch has a log folder just when a test sets
        // log_dir.
        s.data_dir = [] { return std::optional<fs::path> {}; };
        // The scan is pinned to the temporary Pictures folder, so photos on the machine running
        // the test cannot appear in it.
        s.scan_pictures = [this](std::optional<fs::path> const& known) { return scan_vrchat_pictures(known, { dir / "Pictures" }); };
        // No probe answers: no listening ports.
        s.probe.tcp_listen_owners = []() -> Result<std::vector<platform::PortOwnerRow>> { return std::vector<platform::PortOwnerRow> {}; };
        s.probe.udp_port_owners = []() -> Result<std::vector<platform::PortOwnerRow>> { return std::vector<platform::PortOwnerRow> {}; };
        return s;
    }
    // Lets the middle scan's job run, then applies its result with the next pass.
    void pass_until_middle_applied(LogWatch& watch, LinkFixture& link)
    {
        // An ASSERT in this helper returns from the helper alone; the calling test goes on after a
        // failure here.
        ASSERT_TRUE(watch.middle_pending());
        // The job does the scan but leaves the state as it was. The pass after it applies the
        // result, which is why middle_pending() turns false after the pass and not after the job.
        EXPECT_EQ(link.tasks.run_named(log_middle_job), 1u);
        ASSERT_TRUE(watch.pass());
        ASSERT_FALSE(watch.middle_pending());
    }
    // Has to come before start(), which returns false when no log folder is known.
    void use_log_folder(fs::path const& folder) { l.state()->settings.log_dir = folder.string(); }
    // Keeps the lines that begin with one of the five event prefixes. Other [vrc] lines, such as
    // the one naming the log file, are left out, so an empty result means that no event line was
    // written even though the log has entries.
    std::vector<std::string> vrc_event_lines() const
    {
        std::vector<std::string> out;
        for (auto const& line : log.lines()) {
            for (auto const* prefix : { "[vrc] ワールド", "[vrc] VRChat にログイン", "[vrc] 写真の行", "[vrc] VRChat の終了", "[vrc] VRChat が OSC" })
                if (line.starts_with(prefix))
                    out.push_back(line);
        }
        return out;
    }
    // Puts an armed capture straight into the state, without a poll or a service answer. The
    // target has no deadline; the two flags allow automatic recording and leave the prompt closed.
    void arm_capture()
    {
        CaptureSlot slot;
        slot.day = "2026-12-16";
        slot.slot = "03";
        l.state()->capture = CaptureMachine(CaptureArmed { slot, true, false });
    }

    // Members are destroyed in reverse order, so the folder is removed after the link fixture and
    // its engine are gone.
    TempDir dir;
    LogCapture log;
    LinkFixture l;
    std::vector<platform::ProcessInfo> processes;
};

}

// Even without a folder to watch, start() marks VRChat as looked for and sends one status before
// it returns false.
TEST_F(Watch, NoLogFolderEndsTheWatch)
{
    LogWatch watch(l.f.engine, system());
    EXPECT_FALSE(watch.start());
    EXPECT_EQ(log.lines(), std::vector<std::string> { "[vrc] VRChat のログの場所が分からないので、VRChat を見張れません" });
    EXPECT_TRUE(l.state()->onboarding.vrchat_looked);
    EXPECT_EQ(l.statuses(), 1u);
}

// The file is laid out in three stretches: port 9001 at the head, port 9002 at 100 MiB, and the
// sign-in, joins and photo after 195 MiB, with filler up to 200 MiB. The first pass takes the head
// and the last stretch, so 9002 stays unknown until the middle scan has been applied.
TEST_F(Watch, CatchesUpWithALargeLogSilentlyThenFollowsIt)
{
    FakeVrchatLog vrchat(dir.path());
    vrchat.oscquery_advertised(9001); // head
    vrchat.fill_to(100u << 20);
    vrchat.oscquery_advertised(9002); // the skipped middle
    vrchat.fill_to(195u << 20);
    vrchat.sign_in(fake_user_id(1), "Player One"); // the backlog
    vrchat.join(fake_world_id(1), "1234~private");
    vrchat.photo("C:\\Users\\p\\Pictures\\VRChat\\2026-12\\VRChat_2026-12-16_03-30-00.000_1920x1080.png");
    vrchat.left_room();
    vrchat.join(fake_world_id(2), "5678");
    vrchat.fill_to(200u << 20);
    use_log_folder(vrchat.folder());
    // Join notices are switched on, so the missing nudge below comes from the join being history
    // and not from the setting.
    l.state()->settings.world_join_notify = true;

    LogWatch watch(l.f.engine, system());
    ASSERT_TRUE(watch.start());
    ASSERT_TRUE(watch.pass());
    EXPECT_TRUE(vrc_event_lines().empty()) << "backlog events write no event lines";
    EXPECT_TRUE(l.hooks->events().empty()) << "old lines get no live reaction (no shutter for the old photo)";
    EXPECT_EQ(log.count("[nudge]"), 0u) << "no nudge for a join in the history";
    EXPECT_EQ(l.state()->world_nudge.join_count, 0u);
    {
        // The block ends the life of the state handle before the next pass runs.
        auto state = l.state();
        EXPECT_EQ(state->session.vrc.user_id, fake_user_id(1));
        EXPECT_EQ(state->session.vrc.world_id, fake_world_id(2));
        // The last world of the history is remembered without being counted. This is what the
        // first live join is compared with.
        EXPECT_EQ(state->world_nudge.last_joined_world, fake_world_id(2));
        EXPECT_EQ(state->session.oscquery.log_endpoint, 9001) << "from the head until the middle is scanned";
    }
    EXPECT_TRUE(watch.recent_photos().names.size() == 1) << "the old photo is known, so the folder scan will not hand it over";
    EXPECT_GE(l.statuses(), 1u) << "the user from the history is announced";
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[vrc] VRChat のログ: " + vrchat.file().filename().string()), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[oscq] 新しいログの先頭: ポート 9001"), lines.end());
    EXPECT_EQ(log.count("[vrc] ログの読み飛ばした真ん中（"), 1u);
    EXPECT_EQ(log.count("（history）"), 0u) << "the history repeated what the head said";

    // 9002 stands later in the file than 9001, so the scan's result replaces the port taken from
    // the head.
    pass_until_middle_applied(watch, l);
    EXPECT_EQ(l.state()->session.oscquery.log_endpoint, 9002) << "the advertisement nearest the end of the file";
    EXPECT_EQ(l.state()->session.oscquery.effective, 9002);
    EXPECT_EQ(log.count("[vrc] 読み飛ばした真ん中の OSC の行: 1 行"), 1u);
    EXPECT_EQ(log.count("[oscq] ポート 9001 → 9002（middle）"), 1u);

    // A live line: its event line, the engine's reaction and the capture flow's.
    log.take();
    // The captured log has just been emptied, so the counts below cover this line alone. World 3
    // differs from the remembered world 2, which takes join_count from 0 to 1.
    vrchat.join(fake_world_id(3), "9");
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(log.count("[vrc] ワールドに入ります"), 1u);
    ASSERT_EQ(l.hooks->events().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<vrc_log::Joining>(l.hooks->events()[0]));
    EXPECT_EQ(l.state()->session.vrc.world_id, fake_world_id(3));
    EXPECT_FALSE(l.state()->session.guide_world_ready);
    EXPECT_EQ(l.state()->world_nudge.join_count, 1u) << "a new world after the remembered one";
    EXPECT_EQ(log.count("[nudge] 新しいワールドに入りました。75 秒後に撮影の通知を出すか決めます"), 1u);

    // VRChat restarted: a new file, followed from its first byte as live lines.
    vrchat.start_new_file("2026-12-16_04-00-00");
    // A sign-in in the first, large log was history and caused no event; the same line in a file
    // that appears during the watch is live.
    vrchat.sign_in(fake_user_id(1), "Player One");
    vrchat.oscquery_advertised(9010);
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(log.count("[vrc] VRChat のログ: output_log_2026-12-16_04-00-00.txt"), 1u);
    EXPECT_EQ(log.count("[vrc] VRChat にログインしました"), 1u);
    EXPECT_EQ(log.count("[oscq] 新しいログの先頭: ポート 9010"), 1u);
    // The Joining event from before plus the sign-in and the advertisement make three.
    EXPECT_EQ(l.hooks->events().size(), 3u) << "both lines of the new file are live";
    EXPECT_EQ(l.state()->session.oscquery.log_endpoint, 9010);
}

// The five scripted passes give three log lines: the repeated "disk gone" is silent, "other" is
// new, and after the good fourth pass the same "other" is logged again, because a successful read
// forgets the last error text.
TEST_F(Watch, ReadErrorsAreLoggedOncePerText)
{
    std::vector<std::optional<std::string>> script = { "disk gone", "disk gone", "other", std::nullopt, "other" };
    std::size_t next = 0;
    auto s = system();
    // Stands in for reading the file. The tail is taken by value and handed back with the step, so
    // the watch gets it again for its next pass.
    s.tail = [&](LogTail tail) {
        TailStep step;
        // Once the script is used up, further calls count as successful reads.
        auto error = next < script.size() ? script[next++] : std::nullopt;
        if (error)
            step.lines = fail(*error);
        return std::pair { std::move(tail), std::move(step) };
    };
    use_log_folder(dir.path());
    LogWatch watch(l.f.engine, s);
    ASSERT_TRUE(watch.start());
    for (std::size_t i = 0; i < script.size(); ++i)
        ASSERT_TRUE(watch.pass());
    std::vector<std::string> errors;
    for (auto const& line : log.lines())
        if (line.starts_with("[vrc] VRChat のログを読めませんでした"))
            errors.push_back(line);
    EXPECT_EQ(errors, (std::vector<std::string> { "[vrc] VRChat のログを読めませんでした: disk gone", "[vrc] VRChat のログを読めませんでした: other", "[vrc] VRChat のログを読めませんでした: other" }));

    // A tail step that ends abnormally ends the watch.
    s.tail = [](LogTail) -> std::pair<LogTail, TailStep> { throw std::runtime_error("cancelled"); };
    LogWatch broken(l.f.engine, s);
    ASSERT_TRUE(broken.start());
    // pass() turns the exception into false and does not let it escape to the caller.
    EXPECT_FALSE(broken.pass());
}

// The first pass runs on the log before the errors are written, so the 200 lines arrive as live
// ones. That number alone triggers the report; the test clock is not moved.
TEST_F(Watch, ErrorOnlyLogIsReported)
{
    FakeVrchatLog vrchat(dir.path());
    use_log_folder(vrchat.folder());
    LogWatch watch(l.f.engine, system());
    ASSERT_TRUE(watch.start());
    ASSERT_TRUE(watch.pass());
    for (int i = 0; i < 200; ++i)
        vrchat.entry("Error", "[Something] failed");
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(log.count("[vrc] VRChat のログがエラーの行だけです（ログを絞る設定の可能性）（エラー 200 行・ほか 0 行。"), 1u);
    EXPECT_TRUE(l.state()->session.osc.log_only_errors);

    // A new file starts the count again and clears the flag.
    vrchat.start_new_file("2026-12-16_05-00-00");
    ASSERT_TRUE(watch.pass());
    EXPECT_FALSE(l.state()->session.osc.log_only_errors);
}

TEST_F(Watch, ArmedCaptureTakesPhotosWithoutALogLine)
{
    FakeVrchatLog vrchat(dir.path());
    use_log_folder(vrchat.folder());
    // VRChat has to be in the process list for an armed capture to shorten the pause from 1000 ms
    // to 250 ms.
    processes = { { 42, "VRChat.exe", 60'000 } };
    fs::path month = dir / "Pictures" / "2026-12";
    fs::create_directories(month);
    // Gives a file a modification time on the test clock. Without this it would carry the
    // machine's own time, and the watch could not judge its age against l.time.
    auto set_written = [](fs::path const& path, std::int64_t unix_ms) {
        auto sys = std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_ms));
        fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
    };
    // A photo from a minute before the capture was armed. It must not be taken for a new one,
    // which the single event further down confirms.
    write_text(month / "VRChat_2026-12-16_03-00-00.000_1920x1080.png", "old");
    set_written(month / "VRChat_2026-12-16_03-00-00.000_1920x1080.png", l.time.wall_ms() - 60'000);

    LogWatch watch(l.f.engine, system());
    ASSERT_TRUE(watch.start());
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(watch.pause_ms(), 1000) << "nothing armed";
    // Armed after VRChat's start was announced (which re-derives the capture).
    arm_capture();
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(watch.pause_ms(), 250) << "VRChat runs and a capture is armed";
    // The moment from which new files count; the times of the layer photo are set relative to it.
    std::int64_t const fast_since = l.time.wall_ms();

    // A multi-layer photo lands in the folder with no log line.
    auto layer = month / "VRChat_2026-12-16_03-31-00.000_1920x1080_Environment.png";
    write_text(layer, "png");
    set_written(layer, fast_since + 100);
    // The file is stamped 100 ms after fast_since. This step makes it 400 ms old, under the 700 ms
    // limit; the next step makes it 900 ms old, and it is handed over.
    l.time.advance(500);
    ASSERT_TRUE(watch.pass());
    EXPECT_TRUE(l.hooks->events().empty()) << "still being written (younger than 700 ms)";
    l.time.advance(500);
    ASSERT_TRUE(watch.pass());
    ASSERT_EQ(l.hooks->events().size(), 1u);
    EXPECT_EQ(std::get<vrc_log::Screenshot>(l.hooks->events()[0]).path, layer.string());
    EXPECT_EQ(log.count("[shutter] 写真のファイル: VRChat_2026-12-16_03-31-00.000_1920x1080_Environment.png（ログの行なし。マルチレイヤーなど）"), 1u);

    // A photo whose log line came first is not handed over again; neither is a second layer.
    auto logged = month / "VRChat_2026-12-16_03-32-00.000_1920x1080.png";
    write_text(logged, "png");
    set_written(logged, l.time.wall_ms());
    // The log line and the file arrive before the same pass. The line produces the event, and the
    // file has to be recognised as the same photo.
    vrchat.photo(logged.string());
    // Same time stamp as the Environment layer and a different suffix: both files belong to one
    // press of the shutter, so the second gives no event.
    write_text(month / "VRChat_2026-12-16_03-31-00.000_1920x1080_Player.png", "png");
    set_written(month / "VRChat_2026-12-16_03-31-00.000_1920x1080_Player.png", l.time.wall_ms());
    // Six steps of 500 ms make 3 s, far beyond the 700 ms limit, so a wrongly repeated photo would
    // have shown up by the end.
    for (int i = 0; i < 6; ++i) {
        l.time.advance(500);
        ASSERT_TRUE(watch.pass());
    }
    EXPECT_EQ(l.hooks->events().size(), 2u) << "the first layer and the logged photo's line";
    EXPECT_EQ(log.count("[shutter] 写真のファイル"), 1u);

    // Disarmed: the folder is no longer watched.
    l.state()->capture = CaptureMachine(CaptureIdle {});
    // A single pass after disarming is enough to bring back the slow pause.
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(watch.pause_ms(), 1000);
}

TEST_F(Watch, RunsPassesWithPausesUntilShutDown)
{
    FakeVrchatLog vrchat(dir.path());
    use_log_folder(vrchat.folder());
    start_vrchat_watch(l.f.engine, system());
    // The clock may be moved only once the loop sleeps; an advance made earlier would not count
    // towards the pause.
    ASSERT_TRUE(l.time.wait_for_sleepers(1)) << "the first pass ends in its pause";
    vrchat.left_room();
    // 1000 ms is the pause of a watch with nothing armed. The pass it wakes runs on another
    // thread, hence the waiting check that follows.
    l.time.advance(1000);
    EXPECT_TRUE(velmarin::testing::eventually([&] { return log.count("[vrc] ワールドを出ました") == 1; }))
        << "the next pass reads the new line";
    // The loop has to be back in its pause here, since the shut-down below is meant to interrupt
    // one.
    ASSERT_TRUE(l.time.wait_for_sleepers(1));

    // The pause ends with the shut-down, without the clock moving.
    EXPECT_EQ(shutdown_engine(l.engine), ShutdownLeft {});
    EXPECT_EQ(l.engine.loops.running(), 0u);
    // Still one line: the passes read on from where they stopped and did not report the old line
    // again.
    EXPECT_EQ(log.count("[vrc] ワールドを出ました"), 1u);
    EXPECT_TRUE(l.state()->onboarding.vrchat_looked) << "the process check ran inside the watch";
}

// In file order the ports are 9001 in the head, 9005 in the middle and 9007 in the backlog. The
// middle's result arrives last but must not replace 9007, which stands later in the file; a failed
// scan must leave 9007 in place as well.
TEST_F(Watch, MiddleScanKeepsTheFilesOrderAndSurvivesFailure)
{
    struct Case {
        char const* what;
        // An absent value stands for a scan that could not read the file, as opposed to one that
        // found no lines.
        std::optional<std::vector<std::string>> middle;
        std::vector<std::string> live;
        std::optional<std::uint16_t> want_port;
        bool want_failed;
        char const* want_line;
    };
    FakeVrchatLog writer(dir.path());
    // The writer is used here for its line format; what the watch reads comes from the replaced
    // tail.
    auto stamped = [&](std::string const& message) { return writer.stamped("Log", message); };
    std::string const advertise = "Advertising Service VRChat-Client-X of type OSCQuery on ";
    std::string const could_not_start = writer.stamped("Error", "[VRChat OSC] Could not Start OSC: Address already in use");
    Case const cases[] = {
        { "the scan finds a later port", std::vector<std::string> { stamped(advertise + "9005") }, {}, 9007, false, "[vrc] 読み飛ばした真ん中の OSC の行: 1 行" },
        { "the scan fails", std::nullopt, {}, 9007, false, "[vrc] 読み飛ばした真ん中の OSC の行: 0 行（読めませんでした）" },
        { "a live failure after the backlog", std::vector<std::string> { stamped(advertise + "9005") }, { could_not_start }, 9007, true,
            "[vrc] 読み飛ばした真ん中の OSC の行: 1 行" },
    };
    processes = { { 42, "VRChat.exe", 60'000 } };
    for (auto const& c : cases) {
        // A fresh engine and a fresh log capture for each case, so that the counts of one below
        // hold case by case.
        LinkFixture link;
        LogCapture lines;
        auto s = system();
        // Declared before the watch because the tail lambda refers to it; it tells the lambda
        // which step to hand out.
        int pass = 0;
        s.tail = [&](LogTail tail) {
            TailStep step;
            TailLines got;
            if (pass == 0) {
                step.head = std::vector<std::string> { stamped(advertise + "9001") };
                // The range covers 104,857,600 - 64,512 = 104,793,088 bytes, or 99.9 MiB, which
                // the log line shows cut down to 99 MB.
                step.middle = LogRange { dir / "log.txt", 64512, 100u << 20 };
                // The backlog's advertisement comes after the middle in the file.
                got.backlog = { stamped(advertise + "9007") };
            } else if (pass == 1) {
                // Live lines come with the second pass, while the scan is still pending. In the
                // last case the failure is therefore known before the older middle lines are
                // applied, and they must not clear it.
                got.fresh = c.live;
            }
            ++pass;
            step.lines = got;
            return std::pair { std::move(tail), std::move(step) };
        };
        // Returns the lines of the case whatever range is asked for.
        s.scan_middle = [&](fs::path const&, std::uint64_t, std::uint64_t) { return c.middle; };
        link.state()->settings.log_dir = dir.path().string();
        LogWatch watch(link.f.engine, s);
        ASSERT_TRUE(watch.start());
        ASSERT_TRUE(watch.pass());
        EXPECT_EQ(link.state()->session.oscquery.log_endpoint, 9007) << c.what;
        EXPECT_TRUE(link.state()->session.guide_world_ready) << c.what << ": a skipped middle may hold the world";
        EXPECT_EQ(lines.count("[vrc] ログの読み飛ばした真ん中（99 MB）から OSC の行を探します"), 1u) << c.what;
        ASSERT_TRUE(watch.pass()); // the scan has not run yet: nothing is applied
        EXPECT_TRUE(watch.middle_pending()) << c.what;
        pass_until_middle_applied(watch, link);
        EXPECT_EQ(link.state()->session.oscquery.log_endpoint, c.want_port) << c.what;
        EXPECT_EQ(link.state()->session.oscquery.osc_start_failed, c.want_failed) << c.what;
        EXPECT_EQ(lines.count(c.want_line), 1u) << c.what;
    }
}

// The log has a join but no sign-in, so the first pass has to turn to the older logs to learn who
// is playing.
TEST_F(Watch, UserFromOlderLogsOnTheFirstPassOnly)
{
    FakeVrchatLog vrchat(dir.path());
    vrchat.join(fake_world_id(1), "1");
    use_log_folder(vrchat.folder());
    int searches = 0;
    auto s = system();
    // Counts its calls and checks that the search gets the folder of the watched log.
    s.find_user = [&](fs::path const& folder) -> std::optional<VrcUser> {
        ++searches;
        EXPECT_EQ(folder, vrchat.folder());
        return VrcUser { fake_user_id(7), "Older" };
    };
    LogWatch watch(l.f.engine, s);
    ASSERT_TRUE(watch.start());
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(l.state()->session.vrc.user_id, fake_user_id(7));
    EXPECT_EQ(l.state()->session.vrc.display_name, "Older");
    // With the user removed again, a watch that searched whenever the user is unknown would raise
    // the count to 2.
    l.state()->session.vrc.user_id.reset();
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(searches, 1) << "older logs are searched on the first pass only";
}

// The VRChat name goes to the service in a job of its own: while the service holds that
// request, the watch goes on with VRChat's lines.
TEST_F(Watch, AShutterLineIsHandledWhileTheServiceHoldsTheNameRequest)
{
    // from_history decides whether the sign-in is in the file before the first pass or is written
    // after it.
    struct Case {
        char const* name;
        bool from_history;
    };
    for (auto const& c : { Case { "the user from the log's history", true }, Case { "the user signing in while watched", false } }) {
        SCOPED_TRACE(c.name);
        velmarin::testing::FakeService service;
        // The request is accepted but gets no answer until release_hanging(), which keeps the name
        // job blocked for as long as the test needs.
        service.on("PUT", "/api/me/vrc", velmarin::testing::FakeAnswer::hang());
        TempDir profile;
        LinkFixture link;
        FakeVrchatLog vrchat(profile.path());
        {
            auto state = link.state();
            // The name request needs a token and a server address, so both are set before the
            // watch starts.
            state->settings.token = "device-token";
            state->settings.server_url = service.base_url();
            state->settings.log_dir = vrchat.folder().string();
        }
        if (c.from_history)
            vrchat.sign_in(fake_user_id(1), "Player One");
        LogWatch watch(link.f.engine, system());
        ASSERT_TRUE(watch.start());
        if (!c.from_history) {
            // This pass takes the file as it stands, so the sign-in written after it is read as a
            // live line.
            ASSERT_TRUE(watch.pass());
            vrchat.sign_in(fake_user_id(1), "Player One");
        }
        // Runs on its own thread with a limit of 10 s, so a pass that waits for the service shows
        // up as a failed check and not as a test that hangs.
        auto first = std::async(std::launch::async, [&] { return watch.pass(); });
        bool const passed = first.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!passed)
            service.release_hanging();
        // Joined before the ASSERT that follows: the future of std::async waits in its destructor,
        // so leaving the test with a blocked pass would hang.
        EXPECT_TRUE(first.get());
        ASSERT_TRUE(passed) << "the pass waited for the name request";
        // The pass has queued the name job without running it.
        ASSERT_EQ(link.pending("vrc-name"), 1u);

        // Runs the job on a second thread, where it stays inside the held request.
        auto name = std::async(std::launch::async, [&] { return link.tasks.run_named("vrc-name"); });
        ASSERT_TRUE(service.wait_for_requests(1));
        ASSERT_EQ(service.requests().at(0).path, "/api/me/vrc");
        vrchat.photo("C:\\Users\\p\\Pictures\\VRChat\\2026-12\\VRChat_2026-12-16_03-31-00.000_1920x1080.png");
        auto second = std::async(std::launch::async, [&] { return watch.pass(); });
        // The check comes before the release, so the event must have been handed over while the
        // name request was still open.
        EXPECT_TRUE(velmarin::testing::eventually([&] {
            auto const events = link.hooks->events();
            return std::ranges::any_of(events, [](VrcLogEvent const& e) { return std::holds_alternative<vrc_log::Screenshot>(e); });
        })) << "the shutter line was handed over";
        // Has to come before name.get(), which would otherwise wait for an answer that is being
        // held back.
        service.release_hanging();
        EXPECT_TRUE(second.get());
        EXPECT_EQ(name.get(), 1u);
    }
}

// VRChat's words on an OSC that could not start stay after its OSCQuery line: the OSC input
// may still be held by another program.
TEST_F(Watch, VrchatsWordsOnAnOscThatCouldNotStartOutlastItsOscqueryLine)
{
    FakeVrchatLog vrchat(dir.path());
    use_log_folder(vrchat.folder());
    LogWatch watch(l.f.engine, system());
    ASSERT_TRUE(watch.start());
    // Passes over the empty start of the log, so the two lines below are read as live ones.
    ASSERT_TRUE(watch.pass());
    // The order matters: the failure comes first and the advertisement after it, and the later
    // line must not wipe out the failure.
    vrchat.osc_start_failed();
    vrchat.oscquery_advertised(9001);
    ASSERT_TRUE(watch.pass());
    auto state = l.state();
    // The text is kept without the "[VRChat OSC]" tag that precedes it in the log.
    EXPECT_EQ(state->session.osc.start_failure_text, "Could not Start OSC: Address already in use");
    EXPECT_EQ(osc_status(*state, monotonic_now_ms(l.engine)), (OscStatus { "off", true, false }));
}
