// SPDX-License-Identifier: MIT
#include "app/startup/setup_app.h"

#include "app/context/app_icon.h"
#include "app/engine/small_queue.h"
#include "app/settings_file.h"
#include "app/startup/registrations.h"
#include "app/startup/tray_menu.h"
#include "core/thread.h"
#include "platform/registrations.h"
#include "platform/system_info.h"
#include "startup_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// Copies the ids in queue order while the queue's state lock is held. The strings are copies, so
// the result stays valid after the lock is released and can be compared at leisure.
std::vector<std::string> queued_ids(Engine& engine)
{
    std::vector<std::string> out;
    auto state = engine.small_queue->state.lock();
    for (auto const& item : state->items)
        out.push_back(item.id);
    return out;
}

}

// Each damaged file must be on disk before setup() runs, since set-up reads them while it builds
// the engine. The checks afterwards separate three outcomes: a file set aside under ".unreadable",
// a file written back without its bad parts, and a file left as it was.
TEST(Setup, StartsFromADamagedDataFolderWithoutLosingAnything)
{
    // The fixture's base constructor points HOME and the XDG folders at a new temporary folder
    // before the shell member is built, so data() starts out missing and has to be created here.
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    auto const data = f.data();
    std::filesystem::create_directories(data / "first_run");
    write_text(data / "first_run" / "first-clip.jpg", "poster");
    // The record names both a video and a poster, but only the poster was written above. The
    // missing video is what makes set-up drop the clip and the whole folder.
    write_text(data / "first_run" / "pending.json",
        R"({"recorded_at":1,"video":")" + (data / "first_run" / "first-clip.mp4").string() + R"(","poster":")"
            + (data / "first_run" / "first-clip.jpg").string() + R"("})");
    std::string const long_id(65, 'x');
    // Queued a minute ago: the start-up sweep keeps it (older than 72 hours it would go).
    auto const added = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() - 60);
    // Only abc_1 is expected to survive. The other three ids are empty, contain a space or run to
    // 65 characters, and their times are a few seconds into 1970, so age counts against them as
    // well.
    std::string const small_pending = R"({"items":[{"id":"abc_1","added":)" + added + R"(},{"id":"","added":2},{"id":"a b","added":3},{"id":")"
        + long_id + R"(","added":4}]})";
    write_text(data / "small_pending.json", small_pending);
    // This is well-formed JSON but still counts as unreadable: the shape is wrong, not the syntax.
    // The guest queue then starts empty.
    write_text(data / "trial_queue.json", "{}");
    // The text stops in the middle of "false", so it cannot be parsed and the default settings are
    // expected in its place.
    write_text(data / "settings.json", "{\"auto_post\": fals");
    write_text(data / "window-state.json", "{\"width\":");

    auto result = f.setup();
    ASSERT_TRUE(result) << result.error().full_text();
    auto engine = f.engine();
    ASSERT_TRUE(engine);

    EXPECT_FALSE(std::filesystem::exists(data / "first_run")) << "a kept clip without its video clears first_run";
    EXPECT_FALSE(lock_state(*engine)->kept_clip);
    EXPECT_EQ(queued_ids(*engine), std::vector<std::string> { "abc_1" });
    // The whole text is compared, so key order and spacing matter. The surviving item keeps its
    // time and gains "tries":0, which the seeded file did not have.
    EXPECT_EQ(read_text(data / "small_pending.json"), R"({"items":[{"id":"abc_1","added":)" + added + R"(,"tries":0}]})")
        << "the start-up sweep writes back the items it keeps";
    EXPECT_EQ(read_text(data / "trial_queue.json"), "{}") << "the guest queue file is not rewritten";
    EXPECT_TRUE(std::filesystem::exists(data / "trial_queue.json.unreadable"));
    EXPECT_TRUE(lock_state(*engine)->guest_queue.empty());
    EXPECT_TRUE(std::filesystem::exists(data / "settings.json.unreadable")) << "the damaged settings are kept aside";
    EXPECT_EQ(lock_state(*engine)->settings.auto_post, default_settings().auto_post);
    EXPECT_EQ(read_text(data / "window-state.json"), "{\"width\":") << "a damaged window state is only read";
    // The window may not exist yet when setup() returns, because a task probes the server first.
    // main_window() pumps events for up to 20 seconds until it appears.
    auto* main = f.main_window();
    ASSERT_TRUE(main) << "the main window opens";
    EXPECT_TRUE(pump_until([&] { return main->is_visible(); }));

    auto const lines = f.log_messages();
    // log_messages() cuts each line after its second space, which removes the time stamp, so this
    // can match the entire message. The version is part of the text and has to change here
    // whenever the program's version does.
    auto const boot = std::find(lines.begin(), lines.end(), "[boot] ヴェルマ 0.1.67 を起動しました（手で）");
    ASSERT_NE(boot, lines.end()) << read_text(f.log());
    auto const settings = std::find_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("[boot] 設定: "); });
    ASSERT_NE(settings, lines.end());
    // The settings line is checked by its number of equals signs, so adding or removing a
    // name=value pair there means changing this count.
    EXPECT_EQ(std::count(settings->begin(), settings->end(), '='), 25);
    EXPECT_TRUE(f.logged("[boot] 録画の書き出し: "));
    EXPECT_TRUE(f.logged("[boot] 端末のトークン: なし"));
    // The guest queue is read before the log has its path; its one line still reaches the log.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("[trial] お試しの待ち行列を読めませんでした（空から始めます）: "); }), 1)
        << read_text(f.log());
}

TEST(Setup, AHotkeyThreadThatCannotStartLeavesTheProgramRunningWithoutIt)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    testing_hooks::refuse_threads_named("velmarin-hotkey");
    auto result = f.setup();
    // The refusal is lifted before the result is asserted, because a failing ASSERT returns from
    // the test at once and would leave the hook set for the tests that follow.
    testing_hooks::refuse_threads_named(std::nullopt);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_TRUE(f.logged("[hotkey] スレッドを作れません: pthread_create: ")) << read_text(f.log());
    EXPECT_TRUE(f.web.shell().tray("main")) << "set-up went on to the tray";
    EXPECT_TRUE(f.main_window()) << "and to the main window";
}

TEST(Setup, RegistersWithTheDesktopAndPutsTheMenuInTheTray)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    ASSERT_TRUE(f.setup());

    EXPECT_EQ(read_text(f.local() / "toast-icon.png"), app_icon_png());
    auto const applications = f.home / "data" / "applications";
    auto const intl = read_text(applications / "jp.halvorsett.velmarin.intl.desktop");
    // The newline in the searched text pins the end of the value: "Name=Velmarin Beta" would not
    // match.
    EXPECT_NE(intl.find("Name=Velmarin\n"), std::string::npos) << intl;
    EXPECT_NE(intl.find("Icon=" + (f.local() / "toast-icon.png").string() + "\n"), std::string::npos) << intl;
    auto const scheme = read_text(applications / "jp.halvorsett.velmarin.desktop");
    EXPECT_NE(scheme.find("MimeType=x-scheme-handler/velmarin;"), std::string::npos) << scheme;
    // In a desktop entry %u stands for the single URL being opened, so it has to be on the command
    // line for a velmarin: link to reach the program.
    EXPECT_NE(scheme.find(" %u\n"), std::string::npos) << scheme;
    EXPECT_FALSE(std::filesystem::exists(f.home / "config" / "autostart" / "jp.halvorsett.velmarin.desktop"))
        << "no start-with-the-desktop entry is made unasked";

    std::optional<fakes::TrayItemRef> item;
    // The zero wait makes each try return at once, so the waiting is done by pump_until, which
    // keeps events moving while the tray icon registers.
    ASSERT_TRUE(pump_until([&] { return (item = f.watcher->wait_for_item(std::chrono::milliseconds(0))).has_value(); }))
        << "the tray icon registers with the desktop's tray host";
    std::vector<std::string> const labels { "Open", "Open today's log", "Quit" };
    // Reading the menu blocks, so it runs on another thread while this one keeps pumping events
    // for the program to answer with. The future is declared after item and labels, and its
    // destructor waits for the thread, so the references stay valid even if the next ASSERT
    // returns early.
    auto view = std::async(std::launch::async, [&] { return f.watcher->wait_for_menu(*item, labels); });
    ASSERT_TRUE(pump_until([&] { return view.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(15)));
    auto const shown = view.get();
    ASSERT_TRUE(shown);
    EXPECT_EQ(menu_labels(*shown), labels);
    EXPECT_EQ(shown->title, "Velmarin");
    EXPECT_EQ(shown->status, "Active");
}

TEST(Setup, BringsTheStartEntriesAndTheIconUpToDate)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    auto const exe = platform::executable_path();
    ASSERT_TRUE(exe);
    // The old program, named in capitals in another folder, starts with the desktop; the
    // player turned the launch with VRChat off in the desktop; the icon was edited by hand.
    ASSERT_TRUE(platform::write_startup_entry(autostart_entry_name, "old", { "/opt/Old Place/VELMA-TOOL.EXE", { "--minimized" } }));
    // The last argument stores the entry as disabled, which stands for the player's choice made
    // outside the program. The settings file below still says true, so the two disagree when
    // set-up starts.
    ASSERT_TRUE(platform::write_startup_entry(vrchat_launch_entry_name, "launch", { *exe, { "--vrchat-watch" } }, false));
    std::filesystem::create_directories(f.data());
    std::filesystem::create_directories(f.local());
    write_text(f.data() / "settings.json", R"({"launch_with_vrchat": true})");
    write_text(f.local() / "toast-icon.png", "edited");
    std::vector<std::pair<bool, bool>> launches;
    // The hook records its calls as (on, users_choice) pairs. It has to be in place before
    // setup(), which receives the options.
    f.options.hooks.set_vrchat_launch = [&](bool on, bool users_choice) { launches.emplace_back(on, users_choice); };
    ASSERT_TRUE(f.setup());

    auto const autostart = MUST(platform::read_startup_entry(autostart_entry_name));
    ASSERT_TRUE(autostart);
    EXPECT_NE(autostart->command_line.find(exe->string()), std::string::npos) << autostart->command_line;
    EXPECT_NE(autostart->command_line.find("--minimized"), std::string::npos) << autostart->command_line;
    EXPECT_EQ(autostart->command_line.find("VELMA-TOOL"), std::string::npos) << autostart->command_line;
    EXPECT_TRUE(f.logged("[boot] PC の起動時に開始の登録を、古い velma-tool.exe から今の実行ファイルに書き換えました"));

    EXPECT_TRUE(f.logged("[vrchat-launch] タスク マネージャーなどで無効にしてあるので、VRChat と一緒に起動をオフとして扱います"));
    // Memory and disk are checked separately, since correcting only one would let the old value
    // return at the next start.
    EXPECT_FALSE(lock_state(*f.engine())->settings.launch_with_vrchat);
    EXPECT_FALSE(read_settings_file(f.data() / "settings.json").settings.launch_with_vrchat) << "and saved";
    EXPECT_TRUE(launches.empty()) << "the entry the player turned off is left alone";
    EXPECT_FALSE(MUST(platform::read_startup_entry(vrchat_launch_entry_name))->enabled);

    EXPECT_EQ(read_text(f.local() / "toast-icon.png"), app_icon_png());
}

TEST(Setup, ReRegistersTheStartEntriesThatAreOn)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    auto const exe = platform::executable_path();
    ASSERT_TRUE(exe);
    // The program was moved since it wrote its entries.
    ASSERT_TRUE(platform::write_startup_entry(autostart_entry_name, "moved", { "/opt/moved/velmarin", { "--minimized" } }));
    ASSERT_TRUE(platform::write_startup_entry(vrchat_launch_entry_name, "launch", { "/opt/moved/velmarin", { "--vrchat-watch" } }));
    std::filesystem::create_directories(f.data());
    write_text(f.data() / "settings.json", R"({"launch_with_vrchat": true})");
    std::vector<std::pair<bool, bool>> launches;
    f.options.hooks.set_vrchat_launch = [&](bool on, bool users_choice) { launches.emplace_back(on, users_choice); };
    ASSERT_TRUE(f.setup());

    auto const autostart = MUST(platform::read_startup_entry(autostart_entry_name));
    ASSERT_TRUE(autostart);
    EXPECT_TRUE(autostart->enabled);
    EXPECT_NE(autostart->command_line.find(exe->string()), std::string::npos) << autostart->command_line;
    EXPECT_FALSE(f.logged("古い velma-tool.exe"));
    // Exactly one call is expected: on is true because the setting and the entry agree, and
    // users_choice is false because set-up makes the call, not the player.
    EXPECT_EQ(launches, (std::vector<std::pair<bool, bool>> { { true, false } })) << "the player's choice is kept";
    EXPECT_TRUE(lock_state(*f.engine())->settings.launch_with_vrchat);
}

TEST(Setup, AStagingIdentifierInANormalBuildEndsBeforeAnythingIsTouched)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    f.options.identifier = "jp.halvorsett.velmarin.staging";
    auto result = f.setup();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "identifier and VELMARIN_CHANNEL do not match (see src/channel)");
    // The fixture only names these folders in the environment and never creates them, so finding
    // either one would mean set-up had gone past the channel check.
    EXPECT_FALSE(std::filesystem::exists(f.home / "data"));
    EXPECT_FALSE(std::filesystem::exists(f.home / "state"));
    EXPECT_FALSE(f.engine());
    EXPECT_FALSE(f.web.shell().window("main"));

    // The check passes only when the identifier and the staging flag agree. The staging name with
    // true is accepted, and the normal name with true is refused.
    EXPECT_TRUE(check_channel("jp.halvorsett.velmarin.staging", true));
    EXPECT_FALSE(check_channel("jp.halvorsett.velmarin", true));
}

TEST(Setup, MinimizedAnywhereOnTheCommandLineStartsHidden)
{
    EXPECT_TRUE(launched_minimized({ "velmarin", "--minimized" }));
    EXPECT_TRUE(launched_minimized({ "--minimized" }));
    EXPECT_TRUE(launched_minimized({ "velmarin", "--minimized", "velmarin://open?path=/log/x" }));
    // The argument must match exactly, including case, so neither an attached value nor capitals
    // count.
    EXPECT_FALSE(launched_minimized({ "velmarin", "--minimized=1", "--MINIMIZED" }));

    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    f.options.args = { "velmarin", "x", "--minimized" };
    ASSERT_TRUE(f.setup());
    auto* main = f.main_window();
    ASSERT_TRUE(main);
    // The condition is never true, so this pumps events for the full 300 ms and gives a window
    // that is wrongly shown late the time to appear.
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(main->is_visible());
    EXPECT_TRUE(f.logged("（PC の起動時）"));
}

TEST(Setup, ExitLogsTheEndSavesTheWindowAndStopsTheEngine)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    ASSERT_TRUE(f.setup());
    // This shared pointer keeps the engine alive past the exit, so its state can still be read
    // below.
    auto engine = f.engine();
    auto* main = f.main_window();
    ASSERT_TRUE(main);
    ASSERT_TRUE(pump_until([&] { return main->is_visible(); }));
    // The fixture's destructor calls this too, but the exited flag makes the second call do
    // nothing.
    f.exit_program();
    EXPECT_TRUE(f.logged("[boot] 終了します"));
    EXPECT_TRUE(std::filesystem::exists(f.data() / "window-state.json"));
    EXPECT_TRUE(engine->vr->quit_requested.load());
    // There is no pumping or waiting before this check, so the exit event must not return until
    // the loops have finished.
    EXPECT_EQ(engine->loops.running(), 0u) << "the loops have ended";
}
