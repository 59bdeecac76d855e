// SPDX-License-Identifier: MIT
#include "app/engine/log_watch.h"

#include "fakes/fake_vrchat_log.h"
#include "support/link_double.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmarin;
using velmarin::fakes::FakeVrchatLog;
using velmarin::fakes::fake_user_id;
using velmarin::fakes::fake_world_id;
using velmarin::testing::LinkFixture;
using velmarin::testing::LogCapture;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

class Watch : public ::testing::Test {
protected:
    LogWatchSystem system()
    {
        LogWatchSystem s;
        s.processes = [this]() -> Result<std::vector<platform::ProcessInfo>> { return processes; };
        s.data_dir = [] { return std::optional<fs::path> {}; };
        s.scan_pictures = [this](std::optional<fs::path> const& known) { return scan_vrchat_pictures(known, { dir / "Pictures" }); };
        return s;
    }
    // Runs passes until the middle scan has been applied (the scan runs on its own thread).
    void pass_until_middle_applied(LogWatch& watch)
    {
        auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (watch.middle_pending() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(watch.pass());
        }
        ASSERT_FALSE(watch.middle_pending());
    }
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

    TempDir dir;
    LogCapture log;
    LinkFixture f;
    std::vector<platform::ProcessInfo> processes;
};

}

TEST_F(Watch, NoLogFolderEndsTheWatch)
{
    LogWatch watch(f.link, system());
    EXPECT_FALSE(watch.start());
    EXPECT_EQ(log.lines(), std::vector<std::string> { "[vrc] VRChat のログの場所が分からないので、VRChat を見張れません" });
    EXPECT_TRUE(f.state.vrchat_checked);
    EXPECT_EQ(f.services.calls(), std::vector<std::string> { "emit_status" });
}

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
    f.state.log_dir_setting = vrchat.folder();

    LogWatch watch(f.link, system());
    ASSERT_TRUE(watch.start());
    ASSERT_TRUE(watch.pass());
    EXPECT_TRUE(vrc_event_lines().empty()) << "backlog events write no event lines";
    EXPECT_TRUE(f.services.shutter_events.empty()) << "old photo lines are history";
    EXPECT_EQ(f.state.vrchat.user_id, fake_user_id(1));
    EXPECT_EQ(f.state.vrchat.world_id, fake_world_id(2));
    EXPECT_EQ(f.state.nudge_world.world_id, fake_world_id(2));
    EXPECT_TRUE(watch.recent_photos().names.size() == 1) << "the old photo is known, so the folder scan will not hand it over";
    EXPECT_EQ(f.services.count("vrc_name_step"), 1u);
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[vrc] VRChat のログ: " + vrchat.file().filename().string()), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[oscq] 新しいログの先頭: ポート 9001"), lines.end());

    pass_until_middle_applied(watch);
    EXPECT_EQ(f.state.log_port, 9002) << "the advertisement nearest the end of the file";
    EXPECT_EQ(f.state.chosen_port, 9002);
    EXPECT_EQ(log.count("[vrc] 読み飛ばした真ん中の OSC の行: 1 行"), 1u);
    EXPECT_EQ(log.count("[oscq] ポート 9001 → 9002（middle）"), 1u);

    // A live line.
    log.take();
    vrchat.join(fake_world_id(3), "9");
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(log.count("[vrc] ワールドに入ります"), 1u);
    ASSERT_EQ(f.services.shutter_events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<vrc_log::Joining>(f.services.shutter_events[0]));

    // VRChat restarted: a new file, followed from its first byte as live lines.
    vrchat.start_new_file("2026-12-16_04-00-00");
    vrchat.sign_in(fake_user_id(1), "Player One");
    vrchat.oscquery_advertised(9010);
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(log.count("[vrc] VRChat のログ: output_log_2026-12-16_04-00-00.txt"), 1u);
    EXPECT_EQ(log.count("[vrc] VRChat にログインしました"), 1u);
    EXPECT_EQ(log.count("[oscq] 新しいログの先頭: ポート 9010"), 1u);
    EXPECT_EQ(f.services.shutter_events.size(), 3u);
}

TEST_F(Watch, ReadErrorsAreLoggedOncePerText)
{
    std::vector<std::optional<std::string>> script = { "disk gone", "disk gone", "other", std::nullopt, "other" };
    std::size_t next = 0;
    auto s = system();
    s.tail = [&](LogTail tail) {
        TailStep step;
        auto error = next < script.size() ? script[next++] : std::nullopt;
        if (error)
            step.lines = fail(*error);
        return std::pair { std::move(tail), std::move(step) };
    };
    f.state.log_dir_setting = dir.path();
    LogWatch watch(f.link, s);
    ASSERT_TRUE(watch.start());
    for (std::size_t i = 0; i < script.size(); ++i)
        ASSERT_TRUE(watch.pass());
    std::vector<std::string> errors;
    for (auto const& line : log.lines())
        if (line.starts_with("[vrc] VRChat のログを読めませんでした"))
            errors.push_back(line);
    EXPECT_EQ(errors, (std::vector<std::string> { "[vrc] VRChat のログを読めませんでした: disk gone", "[vrc] VRChat のログを読めませんでした: other",
                          "[vrc] VRChat のログを読めませんでした: other" }));

    // A tail step that ends abnormally ends the watch.
    s.tail = [](LogTail) -> std::pair<LogTail, TailStep> { throw std::runtime_error("cancelled"); };
    LogWatch broken(f.link, s);
    ASSERT_TRUE(broken.start());
    EXPECT_FALSE(broken.pass());
}

TEST_F(Watch, ErrorOnlyLogIsReported)
{
    FakeVrchatLog vrchat(dir.path());
    f.state.log_dir_setting = vrchat.folder();
    LogWatch watch(f.link, system());
    ASSERT_TRUE(watch.start());
    ASSERT_TRUE(watch.pass());
    for (int i = 0; i < 200; ++i)
        vrchat.entry("Error", "[Something] failed");
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(f.services.count("note_log_errors_only 200 0"), 1u);
}

TEST_F(Watch, ArmedCaptureTakesPhotosWithoutALogLine)
{
    FakeVrchatLog vrchat(dir.path());
    f.state.log_dir_setting = vrchat.folder();
    processes = { { 42, "VRChat.exe", 60'000 } };
    f.state.capture_armed = true;
    fs::path month = dir / "Pictures" / "2026-12";
    fs::create_directories(month);
    auto set_written = [](fs::path const& path, std::int64_t unix_ms) {
        auto sys = std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_ms));
        fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
    };
    write_text(month / "VRChat_2026-12-16_03-00-00.000_1920x1080.png", "old");
    set_written(month / "VRChat_2026-12-16_03-00-00.000_1920x1080.png", f.time.wall_ms() - 60'000);

    LogWatch watch(f.link, system());
    ASSERT_TRUE(watch.start());
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(watch.pause_ms(), 250) << "VRChat runs and a capture is armed";
    std::int64_t const fast_since = f.time.wall_ms();

    // A multi-layer photo lands in the folder with no log line.
    auto layer = month / "VRChat_2026-12-16_03-31-00.000_1920x1080_Environment.png";
    write_text(layer, "png");
    set_written(layer, fast_since + 100);
    f.time.advance(500);
    ASSERT_TRUE(watch.pass());
    EXPECT_TRUE(f.services.shutter_events.empty()) << "still being written (younger than 700 ms)";
    f.time.advance(500);
    ASSERT_TRUE(watch.pass());
    ASSERT_EQ(f.services.shutter_events.size(), 1u);
    EXPECT_EQ(std::get<vrc_log::Screenshot>(f.services.shutter_events[0]).path, layer.string());
    EXPECT_EQ(log.count("[shutter] 写真のファイル: VRChat_2026-12-16_03-31-00.000_1920x1080_Environment.png（ログの行なし。マルチレイヤーなど）"), 1u);

    // A photo whose log line came first is not handed over again; neither is a second layer.
    auto logged = month / "VRChat_2026-12-16_03-32-00.000_1920x1080.png";
    write_text(logged, "png");
    set_written(logged, f.time.wall_ms());
    vrchat.photo(logged.string());
    write_text(month / "VRChat_2026-12-16_03-31-00.000_1920x1080_Player.png", "png");
    set_written(month / "VRChat_2026-12-16_03-31-00.000_1920x1080_Player.png", f.time.wall_ms());
    for (int i = 0; i < 6; ++i) {
        f.time.advance(500);
        ASSERT_TRUE(watch.pass());
    }
    EXPECT_EQ(f.services.shutter_events.size(), 2u) << "the first layer and the logged photo's line";
    EXPECT_EQ(log.count("[shutter] 写真のファイル"), 1u);

    // Disarmed: the folder is no longer watched.
    f.state.capture_armed = false;
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(watch.pause_ms(), 1000);
}

TEST_F(Watch, RunsPassesWithPausesUntilStopped)
{
    FakeVrchatLog vrchat(dir.path());
    f.state.log_dir_setting = vrchat.folder();
    std::stop_source stop;
    std::atomic<bool> finished { false };
    std::thread task([&] {
        log_watch(f.link, stop.get_token(), system());
        finished = true;
    });
    f.time.wait_for_sleepers(1);
    vrchat.left_room();
    f.time.advance(1000);
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.count("[vrc] ワールドを出ました") == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
    // The loop may be between passes when the stop arrives and only then start its pause:
    // keep moving the clock until it has seen the stop.
    while (!finished) {
        f.time.advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    task.join();
    EXPECT_EQ(log.count("[vrc] ワールドを出ました"), 1u);
}

TEST_F(Watch, MiddleScanKeepsTheFilesOrderAndSurvivesFailure)
{
    struct Case {
        char const* what;
        std::optional<std::vector<std::string>> middle;
        std::optional<std::uint16_t> want_port;
        char const* want_line;
    };
    FakeVrchatLog writer(dir.path());
    auto stamped = [&](std::string const& message) { return writer.stamped("Log", message); };
    std::string const advertise = "Advertising Service VRChat-Client-X of type OSCQuery on ";
    Case const cases[] = {
        { "the scan finds a later port", std::vector<std::string> { stamped(advertise + "9005") }, 9007, "[vrc] 読み飛ばした真ん中の OSC の行: 1 行" },
        { "the scan fails", std::nullopt, 9007, "[vrc] 読み飛ばした真ん中の OSC の行: 0 行（読めませんでした）" },
    };
    processes = { { 42, "VRChat.exe", 60'000 } };
    for (auto const& c : cases) {
        LinkFixture link;
        LogCapture lines;
        std::atomic<bool> release { false };
        auto s = system();
        bool first = true;
        s.tail = [&](LogTail tail) {
            TailStep step;
            TailLines got;
            if (first) {
                first = false;
                step.head = std::vector<std::string> { stamped(advertise + "9001") };
                step.middle = LogRange { dir / "log.txt", 64512, 100u << 20 };
                // The backlog's advertisement comes after the middle in the file.
                got.backlog = { stamped(advertise + "9007") };
            }
            step.lines = got;
            return std::pair { std::move(tail), std::move(step) };
        };
        s.scan_middle = [&](fs::path const&, std::uint64_t, std::uint64_t) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return c.middle;
        };
        link.state.log_dir_setting = dir.path();
        LogWatch watch(link.link, s);
        ASSERT_TRUE(watch.start());
        ASSERT_TRUE(watch.pass());
        EXPECT_EQ(link.state.log_port, 9007) << c.what;
        EXPECT_TRUE(link.state.world_maybe) << c.what << ": a skipped middle may hold the world";
        EXPECT_EQ(lines.count("[vrc] ログの読み飛ばした真ん中（99 MB）から OSC の行を探します"), 1u) << c.what;
        release = true;
        pass_until_middle_applied(watch);
        EXPECT_EQ(link.state.log_port, c.want_port) << c.what;
        EXPECT_EQ(lines.count(c.want_line), 1u) << c.what;
    }
}

TEST_F(Watch, UserFromOlderLogsOnTheFirstPassOnly)
{
    FakeVrchatLog vrchat(dir.path());
    vrchat.join(fake_world_id(1), "1");
    f.state.log_dir_setting = vrchat.folder();
    int searches = 0;
    auto s = system();
    s.find_user = [&](fs::path const& folder) -> std::optional<VrcUser> {
        ++searches;
        EXPECT_EQ(folder, vrchat.folder());
        return VrcUser { fake_user_id(7), "Older" };
    };
    LogWatch watch(f.link, s);
    ASSERT_TRUE(watch.start());
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(f.state.vrchat.user_id, fake_user_id(7));
    EXPECT_EQ(f.state.vrchat.display_name, "Older");
    EXPECT_EQ(f.services.count("vrc_name_step"), 1u);
    f.state.vrchat.user_id.reset();
    ASSERT_TRUE(watch.pass());
    EXPECT_EQ(searches, 1) << "older logs are searched on the first pass only";
}
