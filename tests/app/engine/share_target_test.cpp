// SPDX-License-Identifier: MIT
// Where the share choice appears, the sweep of the clip work folder, the landing paths, and
// the checks of VRChat's window against real X11 windows of fake processes.
#include "app/engine/share_target.h"

#include "app/engine/engine_fixture.h"
#include "fakes/fake_vrchat_process.h"
#include "platform/window_search.h"
#include "support/log_capture.h"
#include "support/private_display.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace velmarin {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

// Drives the engine's free functions from outside and compares return values, request flags,
// recorded shell calls and captured log lines. Tests of the send choice build a fresh
// ShareFixture, set the headset and page state, call choose_send_surface once and then read what
// it asked for. The window checks run in two layers: ScriptedWindows answers from memory to pin
// down order and limits, while the VrchatWindowOnX tests use the one-argument overload, which
// looks at the display itself. The Japanese texts are compared exactly, so a change of wording in
// the engine needs the same change here.
constexpr std::string_view spatial_line = "[vr] 送り先: 被っているので、VR のパネルで選びます（ツールの窓には出しません）";
constexpr std::string_view wrist_line = "[vr] 送り先: パネルを出せないので、手首の札で選びます";

// The clip work folder sweep -------------------------------------------------------------

void touch(fs::path const& path, fs::file_time_type when)
{
    // The text goes in before the time is set, because writing would move the modification time
    // back to the present.
    testing::write_text(path, "x");
    fs::last_write_time(path, when);
}

// Passes its own clock value to the sweep, which makes the age of each entry exact and lets the
// 24-hour limit be tested on the boundary.
TEST(CleanTempFiles, DeletesOnlyPlainFilesADayOld)
{
    TempDir dir;
    LogCapture log;
    fs::path const clips = dir / "clips";
    auto const now = fs::file_time_type::clock::now();
    // The "last" folder goes whole although its file was written a moment ago: its removal does
    // not depend on age.
    fs::create_directories(clips / "last");
    testing::write_text(clips / "last" / "last.mp4", "clip");
    touch(clips / "old.mp4", now - 25h);
    touch(clips / "fresh.mp4", now - 1h);
    // A time in the future gives an age of minus two hours, which must count as fresh.
    touch(clips / "ahead.mp4", now + 2h);
    // The limit is inclusive: an age of exactly 24 hours is old enough to be deleted.
    touch(clips / "exactly-a-day.tmp", now - 24h);
    fs::create_directories(clips / "old-folder");
    touch(clips / "old-folder" / "inner.mp4", now - 72h);
    // Set after the inner file is made, since adding an entry updates the folder's own time. Both
    // folder and file are 72 hours old and still stay, so the sweep neither removes other folders
    // nor looks inside them.
    fs::last_write_time(clips / "old-folder", now - 72h);
    // A link to an old file elsewhere: neither the link nor its target goes.
    touch(dir / "outside.mp4", now - 72h);
    // Reading the time through the link would give the target's 72 hours, so age alone cannot
    // spare it; the sweep has to notice that the entry is a link.
    fs::create_symlink(dir / "outside.mp4", clips / "link.mp4");

    clean_temp_files(clips, now);

    EXPECT_FALSE(fs::exists(clips / "last"));
    EXPECT_FALSE(fs::exists(clips / "old.mp4"));
    EXPECT_FALSE(fs::exists(clips / "exactly-a-day.tmp"));
    EXPECT_TRUE(fs::exists(clips / "fresh.mp4"));
    EXPECT_TRUE(fs::exists(clips / "ahead.mp4"));
    EXPECT_TRUE(fs::exists(clips / "old-folder" / "inner.mp4"));
    // Asks about the link itself, because exists() follows it and would only report on the target.
    EXPECT_TRUE(fs::is_symlink(clips / "link.mp4"));
    EXPECT_TRUE(fs::exists(dir / "outside.mp4"));
    // The two are old.mp4 and exactly-a-day.tmp. The removed "last" folder is not part of the
    // count.
    EXPECT_EQ(log.lines(), std::vector<std::string> { "[tmp] 古い一時ファイルを 2 個消しました" });
}

// Uses the sweep's default time. The clock is read again for each entry, so the ages keep an
// hour's distance from the limit and a slow run does not change the result. Of the four entries
// only a.mp4, at 25 hours, is deleted and counted.
TEST(CleanTempFiles, TheFourFilesOfTheDayReportOne)
{
    TempDir dir;
    LogCapture log;
    fs::path const clips = dir / "clips";
    fs::create_directories(clips / "three-days");
    touch(clips / "a.mp4", fs::file_time_type::clock::now() - 25h);
    touch(clips / "b.mp4", fs::file_time_type::clock::now() - 1h);
    fs::last_write_time(clips / "three-days", fs::file_time_type::clock::now() - 72h);
    touch(clips / "c.mp4", fs::file_time_type::clock::now() + 1h);

    clean_temp_files(clips);

    EXPECT_FALSE(fs::exists(clips / "a.mp4"));
    EXPECT_TRUE(fs::exists(clips / "b.mp4"));
    EXPECT_TRUE(fs::exists(clips / "three-days"));
    EXPECT_TRUE(fs::exists(clips / "c.mp4"));
    EXPECT_EQ(log.lines(), std::vector<std::string> { "[tmp] 古い一時ファイルを 1 個消しました" });
}

// The log line appears only when something was deleted; a count of zero stays silent, and a folder
// that does not exist is no error.
TEST(CleanTempFiles, WritesNothingForAnEmptyOrMissingFolder)
{
    TempDir dir;
    LogCapture log;
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "fresh-only");
    touch(dir / "fresh-only" / "x.mp4", fs::file_time_type::clock::now());
    clean_temp_files(dir / "empty");
    clean_temp_files(dir / "missing");
    clean_temp_files(dir / "fresh-only");
    EXPECT_TRUE(fs::exists(dir / "fresh-only" / "x.mp4"));
    EXPECT_TRUE(log.lines().empty());
}

// Landing paths ---------------------------------------------------------------------------

TEST(LandingPath, KeepsTheIdOneSegment)
{
    struct Case {
        Landing landing;
        std::string_view path;
    };
    // Characters that would end the path segment are percent-encoded: "a?b#c d" becomes
    // "a%3Fb%23c%20d", and the slash in "../settings" becomes %2F while its dots stay as they are.
    // An id that is just ".." gets its first dot encoded. An empty id leaves the bare prefix with
    // its trailing slash.
    Case const cases[] = {
        { LogLanding { "clip_01-AB" }, "/log/clip_01-AB" },
        { JoinLanding { "Xy7-k" }, "/join/Xy7-k" },
        { LogLanding { "../settings" }, "/log/..%2Fsettings" },
        { JoinLanding { ".." }, "/join/%2E." },
        { JoinLanding { "a?b#c d" }, "/join/a%3Fb%23c%20d" },
        { LogLanding { "" }, "/log/" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(landing_path(c.landing), c.path);
}

// The share choice ------------------------------------------------------------------------

struct ShareFixture : EngineFixture {
    ShareFixture()
    {
        // The choice compares the main window's page with this address, so it has to be set before
        // a test calls it.
        lock_state(*engine)->settings.server_url = "https://server.test";
    }
    // Both values must be true for the choice to go to VR; tests pass false for one to take the
    // desktop path.
    void wear(bool worn = true, bool vrchat = true)
    {
        engine->vr->headset_worn = worn;
        engine->vr->vrchat_running = vrchat;
    }
    void spatial_panel() { lock_vr_status(*engine->vr)->panel = true; }
    // Returns a copy taken while the record is locked, so a test can check several flags from one
    // moment without holding the lock.
    VrMainRecord flags() { return *engine->vr->main.lock(); }
};

TEST(ChooseSendSurface, NotWornShowsTheMainWindowAndOnboards)
{
    ShareFixture f;
    LogCapture log;
    // The panel is made ready on purpose, so the missing VRChat process is the only reason left
    // for falling back to the main window.
    f.spatial_panel();
    f.wear(true, false); // the headset is on but VRChat is not running
    EXPECT_FALSE(choose_send_surface(*f));
    EXPECT_EQ(f.onboards, 1);
    auto flags = f.flags();
    EXPECT_FALSE(flags.spatial_send_requested || flags.wrist_send_requested || flags.panel_send_requested);
    EXPECT_TRUE(log.lines().empty());
}

// With the panel up, the main window is neither navigated nor brought forward for onboarding. Its
// page only gets the marker script.
TEST(ChooseSendSurface, SpatialPanelTakesTheChoiceAndMarksTheServerPage)
{
    ShareFixture f;
    LogCapture log;
    f.wear();
    f.spatial_panel();
    f.shell->set_main_url("https://server.test/log/abc");
    EXPECT_TRUE(choose_send_surface(*f));
    EXPECT_TRUE(f.flags().spatial_send_requested);
    EXPECT_EQ(f.shell->main_scripts(), std::vector<std::string> { std::string(vr_send_marker_script) });
    EXPECT_TRUE(f.shell->main_navigations().empty());
    EXPECT_EQ(f.onboards, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string> { std::string(spatial_line) });
}

// The mark is optional: the desktop page, a foreign host, a blank page and a missing window all go
// without it, yet the panel request still succeeds.
TEST(ChooseSendSurface, TheMarkGoesOnlyToAServerPageThatIsNotTheDesktopPage)
{
    for (std::optional<std::string> page : { std::optional<std::string>("https://server.test/desktop/?v=0.1.67"),
             std::optional<std::string>("https://other.test/log/abc"), std::optional<std::string>("about:blank"),
             std::optional<std::string>() }) {
        ShareFixture f;
        f.wear();
        f.spatial_panel();
        f.shell->set_main_url(page);
        EXPECT_TRUE(choose_send_surface(*f));
        EXPECT_TRUE(f.shell->main_scripts().empty()) << page.value_or("(no window)");
    }
}

// The result is false although a VR surface was asked for. True comes back for the spatial panel
// and the VR panel, false for the wrist card and the main window, so the result alone does not
// tell whether VR was used.
TEST(ChooseSendSurface, WristCardWhenTheSpatialPanelIsAway)
{
    ShareFixture f;
    LogCapture log;
    f.wear();
    f.engine->vr->wrist_ready = true;
    EXPECT_FALSE(choose_send_surface(*f));
    auto flags = f.flags();
    EXPECT_TRUE(flags.wrist_send_requested);
    EXPECT_FALSE(flags.spatial_send_requested);
    EXPECT_FALSE(flags.panel_send_requested);
    EXPECT_EQ(log.lines(), std::vector<std::string> { std::string(wrist_line) });
}

// A ready but busy wrist card is passed over, not queued for. The VR panel takes the request, and
// unlike the other two VR surfaces it writes no log line.
TEST(ChooseSendSurface, VrPanelWhenTheWristCardIsBusy)
{
    ShareFixture f;
    LogCapture log;
    f.wear();
    f.engine->vr->wrist_ready = true;
    f.engine->vr->wrist_busy = true;
    EXPECT_TRUE(choose_send_surface(*f));
    auto flags = f.flags();
    EXPECT_TRUE(flags.panel_send_requested);
    EXPECT_FALSE(flags.wrist_send_requested);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(f.onboards, 0);
}

TEST(ChooseSendSurface, RaisesTheSendSheetOfAServerPage)
{
    struct Case {
        std::optional<std::string> page;
        std::vector<std::string> navigations;
    };
    // Only a page with the server's scheme, host and port is navigated. An old "send" value is
    // dropped and the new one is appended after the remaining parameters, so "?send=old&tab=2"
    // becomes "?tab=2&send=raise". Port 443 is the https default, so it matches and disappears
    // from the address. The desktop page is left alone with or without its trailing slash.
    std::vector<Case> const cases = {
        { "https://server.test/log/abc?send=old&tab=2", { "https://server.test/log/abc?tab=2&send=raise" } },
        { "https://server.test:443/groups", { "https://server.test/groups?send=raise" } },
        { "https://server.test/desktop/?v=0.1.67", {} },
        { "https://server.test/desktop", {} },
        { "https://other.test/log/abc", {} },
        { "http://server.test/log/abc", {} },
        { "not a url", {} },
        { std::nullopt, {} },
    };
    for (auto const& c : cases) {
        ShareFixture f;
        f.shell->set_main_url(c.page);
        EXPECT_FALSE(choose_send_surface(*f));
        EXPECT_EQ(f.shell->main_navigations(), c.navigations) << c.page.value_or("(no window)");
        // Onboarding happens once in each case, even when there is no page to navigate.
        EXPECT_EQ(f.onboards, 1);
    }
}

// Page and server share scheme and host here, so a plain comparison would match. The server
// address has to be refused for its own sake before the two are compared.
TEST(ChooseSendSurface, AnInvalidServerUrlRaisesNothing)
{
    ShareFixture f;
    lock_state(*f)->settings.server_url = "ftp://server.test";
    f.shell->set_main_url("ftp://server.test/log/abc");
    EXPECT_FALSE(choose_send_surface(*f));
    EXPECT_TRUE(f.shell->main_navigations().empty());
}

// VRChat's window: the order of the checks ---------------------------------------------

// A window system that answers from a script.
class ScriptedWindows final : public platform::WindowSystem {
public:
    std::vector<platform::TopWindow> windows;
    // Zero stands for no window in front; the handles used in these tests start at 1.
    platform::WindowHandle foreground { 0 };
    bool minimized { false };
    // An empty value makes the query fail, as it would for a window that closed between two
    // checks. The origin works the same way.
    std::optional<platform::ClientSize> size { platform::ClientSize { 800, 600 } };
    // A negative coordinate is valid, for a window that reaches past the left edge, and must come
    // through unchanged.
    std::optional<platform::ClientPoint> origin { platform::ClientPoint { -5, 7 } };

    Result<std::vector<platform::TopWindow>> top_level_windows() override { return windows; }
    bool is_foreground(platform::WindowHandle window) override { return window == foreground; }
    bool is_minimized(platform::WindowHandle) override { return minimized; }
    Result<platform::ClientSize> client_size(platform::WindowHandle) override
    {
        if (!size)
            return fail("gone");
        return *size;
    }
    Result<platform::ClientPoint> client_origin(platform::WindowHandle) override
    {
        if (!origin)
            return fail("gone");
        return *origin;
    }
    // The window checks do not need this query or raise(), so a check that started to depend on
    // either would meet an error.
    Result<platform::ScreenRect> frame_bounds(platform::WindowHandle) override { return fail("not asked"); }
    Result<void> raise(platform::WindowHandle) override { return fail("not asked"); }
};

// Folds success and failure into one text so that a table can hold both.
std::string check_text(Result<VrcWindow> const& result) { return result ? "ok" : result.error().text(); }

// The order is: found, in front, not minimised, size known, position known, large enough. Callers
// see only the first failure, so swapping two checks changes the reported reason.
TEST(VrchatWindowState, ChecksInOrderAndGivesTheFirstFailure)
{
    struct Case {
        char const* name;
        std::function<void(ScriptedWindows&)> change;
        std::string_view expected;
    };
    // Cases that break two conditions at once prove the order: 10 x 10 with no origin reports the
    // position, so the minimum size is tested last. The smallest size is 200 x 150 inclusive, and
    // 199 x 150 and 200 x 149 each miss it by one pixel on one side.
    Case const cases[] = {
        { "usable", [](ScriptedWindows&) {}, "ok" },
        { "no window", [](ScriptedWindows& w) { w.windows.clear(); }, "VRChat の窓が見つからない" },
        { "background and minimised",
            [](ScriptedWindows& w) {
                w.foreground = 0;
                w.minimized = true;
            },
            "VRChat の窓が手前にない" },
        { "minimised in front", [](ScriptedWindows& w) { w.minimized = true; }, "VRChat の窓が最小化されている" },
        { "size unknown, origin unknown",
            [](ScriptedWindows& w) {
                w.size.reset();
                w.origin.reset();
            },
            "VRChat の窓の大きさが分からない" },
        { "origin unknown and too small",
            [](ScriptedWindows& w) {
                w.size = platform::ClientSize { 10, 10 };
                w.origin.reset();
            },
            "VRChat の窓の位置が分からない" },
        { "199 x 150", [](ScriptedWindows& w) { w.size = platform::ClientSize { 199, 150 }; }, "VRChat の窓が小さすぎる" },
        { "200 x 149", [](ScriptedWindows& w) { w.size = platform::ClientSize { 200, 149 }; }, "VRChat の窓が小さすぎる" },
        { "200 x 150", [](ScriptedWindows& w) { w.size = platform::ClientSize { 200, 150 }; }, "ok" },
    };
    for (auto const& c : cases) {
        ScriptedWindows windows;
        windows.windows = { { 7, "VRChat", "UnityWndClass", 100 } };
        windows.foreground = 7;
        // Applied to a window that passes every check, so the outcome comes from this change
        // alone.
        c.change(windows);
        EXPECT_EQ(check_text(vrchat_window_state(windows, unity_window_class, std::set<std::uint32_t> {})), c.expected)
            << c.name;
    }
    ScriptedWindows windows;
    windows.windows = { { 7, "VRChat", "UnityWndClass", 100 } };
    windows.foreground = 7;
    // Without a requested class and without known processes, Unity's class is enough to accept the
    // window. The result joins the client origin with the client size.
    EXPECT_EQ(*vrchat_window_state(windows, std::nullopt, std::set<std::uint32_t> {}), (VrcWindow { -5, 7, 800, 600 }));
}

// The title must be exactly "VRChat". With a class requested, the window must have that class;
// without one, either Unity's class or a process id from the set is enough. The impostor has class
// "Notepad" and process 300, which is not in { 100 }, so it fails both ways.
TEST(VrchatWindowState, AnotherProgramsWindowTitledVrchatIsNeverTaken)
{
    struct Case {
        char const* name;
        std::optional<std::string_view> window_class;
        std::vector<platform::TopWindow> windows;
        std::set<std::uint32_t> vrchat_pids;
        std::string_view expected;
    };
    platform::TopWindow const impostor { 1, "VRChat", "Notepad", 300 };
    platform::TopWindow const unity { 2, "VRChat", "UnityWndClass", 100 };
    platform::TopWindow const wine { 3, "VRChat", "vrchat.exe", 100 };
    platform::TopWindow const other_title { 4, "VRChat - Notepad", "UnityWndClass", 100 };
    Case const cases[] = {
        { "impostor above Unity's window", std::nullopt, { impostor, unity }, { 100 }, "window 2" },
        { "impostor alone", std::nullopt, { impostor }, { 100 }, "VRChat の窓が見つからない" },
        { "impostor alone, class asked", unity_window_class, { impostor }, { 100 }, "VRChat の窓が見つからない" },
        { "VRChat's own window of another class", std::nullopt, { impostor, wine }, { 100 }, "window 3" },
        { "that window when Unity's class is asked", unity_window_class, { wine }, { 100 }, "VRChat の窓が見つからない" },
        { "Unity's class without a VRChat process", std::nullopt, { unity }, {}, "window 2" },
        { "title must match exactly", std::nullopt, { other_title }, { 100 }, "VRChat の窓が見つからない" },
    };
    for (auto const& c : cases) {
        ScriptedWindows windows;
        windows.windows = c.windows;
        std::string got;
        // Puts each window in front in turn, because only the one the search picked can pass the
        // foreground check. That reveals which handle was chosen, which the result does not
        // contain.
        for (auto const& w : c.windows) {
            windows.foreground = w.handle;
            if (vrchat_window_state(windows, c.window_class, c.vrchat_pids))
                got = "window " + std::to_string(w.handle);
        }
        // When no window passed, asks once more for the reason. "Not found", even with a candidate
        // in front, shows that it was rejected as a match and was not merely behind another.
        if (got.empty())
            got = check_text(vrchat_window_state(windows, c.window_class, c.vrchat_pids));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// VRChat's window: real windows of fake processes on a private X display ----------------

class VrchatWindowOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips only when there is neither a private display nor one from the environment; either
        // is enough to run.
        if (m_display.name().empty() && !std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display: " << m_display.why() << ", and DISPLAY is not set";
    }

    static fakes::FakeVrchatProcessOptions process(std::string name, std::string title, std::string klass, int width,
        int height, int x = 40, int y = 30)
    {
        fakes::FakeVrchatProcessOptions options;
        options.name = std::move(name);
        // The look takes position before size, the reverse of this function's parameters.
        options.window = fakes::FakeX11WindowLook { std::move(title), std::move(klass), x, y, width, height };
        return options;
    }

    // As a fixture member it outlives the processes created inside a test body, so their windows
    // close before the display goes away.
    testing::PrivateDisplay m_display;
};

TEST_F(VrchatWindowOnX, FindsVrchatsWindowInFrontWithItsClientArea)
{
    fakes::FakeVrchatProcess vrchat(process("VRChat.exe", "VRChat", "UnityWndClass", 640, 360, 40, 30));
    // Without the focus the foreground check would fail before size and position are read.
    EXPECT_EQ(vrchat.command("window focus"), "ok");
    auto with_class = vrchat_window_state(unity_window_class);
    ASSERT_TRUE(with_class.has_value()) << with_class.error().text();
    EXPECT_EQ(*with_class, (VrcWindow { 40, 30, 640, 360 }));
    auto any_class = vrchat_window_state(std::nullopt);
    ASSERT_TRUE(any_class.has_value()) << any_class.error().text();
    EXPECT_EQ(*any_class, (VrcWindow { 40, 30, 640, 360 }));
}

TEST_F(VrchatWindowOnX, TooSmallAWindowFails)
{
    fakes::FakeVrchatProcess small(process("VRChat.exe", "VRChat", "UnityWndClass", 199, 150));
    small.command("window focus");
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "VRChat の窓が小さすぎる");
}

TEST_F(VrchatWindowOnX, SmallestUsableWindowPasses)
{
    fakes::FakeVrchatProcess vrchat(process("VRChat.exe", "VRChat", "UnityWndClass", 200, 150, 0, 0));
    vrchat.command("window focus");
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "ok");
}

TEST_F(VrchatWindowOnX, AnotherProgramsVrchatWindowIsIgnored)
{
    fakes::FakeVrchatProcess vrchat(process("VRChat.exe", "VRChat", "UnityWndClass", 640, 360, 10, 20));
    vrchat.command("window focus");
    // Opened later, so it lies above VRChat's window; it even takes the focus below.
    fakes::FakeVrchatProcess impostor(process("impostor.exe", "VRChat", "ImpostorWnd", 500, 300, 300, 200));

    // The position 10, 20 identifies VRChat's window; the impostor lies at 300, 200.
    auto found = vrchat_window_state(std::nullopt);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(*found, (VrcWindow { 10, 20, 640, 360 }));

    impostor.command("window focus");
    // The complaint is about VRChat's window being behind, which shows that the focused impostor
    // was never considered in its place.
    EXPECT_EQ(check_text(vrchat_window_state(std::nullopt)), "VRChat の窓が手前にない");
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "VRChat の窓が手前にない");

    // Only the impostor remains open, and its title alone does not make it a match.
    vrchat.stop();
    EXPECT_EQ(check_text(vrchat_window_state(std::nullopt)), "VRChat の窓が見つからない");
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "VRChat の窓が見つからない");
}

// The process name makes up for the unfamiliar class, but only while no class is requested. Asking
// for Unity's class rules the window out whatever its process.
TEST_F(VrchatWindowOnX, VrchatsOwnWindowOfAnotherClassCountsByItsProcess)
{
    fakes::FakeVrchatProcess vrchat(process("VRChat.exe", "VRChat", "vrchat.exe", 640, 360));
    vrchat.command("window focus");
    EXPECT_EQ(check_text(vrchat_window_state(std::nullopt)), "ok");
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "VRChat の窓が見つからない");
}

TEST_F(VrchatWindowOnX, MinimisedWindowInTheBackgroundIsNotInFront)
{
    fakes::FakeVrchatProcess vrchat(process("VRChat.exe", "VRChat", "UnityWndClass", 640, 360));
    fakes::FakeVrchatProcess other(process("other.exe", "Other", "OtherWnd", 300, 200, 700, 100));
    // The window is now both minimised and in the background, and the background is reported
    // because that check comes first.
    vrchat.command("window minimize");
    other.command("window focus");
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "VRChat の窓が手前にない");

    // Focus alone does not restore the window, so the next check in the order becomes visible;
    // restoring it then clears the last obstacle.
    vrchat.command("window focus");
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "VRChat の窓が最小化されている");
    vrchat.command("window restore");
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "ok");
}

TEST_F(VrchatWindowOnX, NoDisplayMeansNoWindow)
{
    char const* display = std::getenv("DISPLAY");
    // Copied, because the pointer from getenv may no longer be valid once the environment changes.
    std::string const saved = display ? display : "";
    ::unsetenv("DISPLAY");
    auto windows = platform::open_window_system();
    // A display that cannot be opened is reported to the caller as a missing window; the
    // underlying error, which names DISPLAY, shows up only when the window system is opened
    // directly.
    EXPECT_EQ(check_text(vrchat_window_state(unity_window_class)), "VRChat の窓が見つからない");
    // Restored before the ASSERT below, which returns from the test on failure and would leave
    // later tests in this process without a display.
    if (!saved.empty())
        ::setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(windows.has_value());
    EXPECT_NE(windows.error().text().find("DISPLAY"), std::string::npos) << windows.error().text();
}

}
}
