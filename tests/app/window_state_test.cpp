// SPDX-License-Identifier: MIT
#include "app/window_state.h"

#include "core/diag.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// A window and its monitors as a shell would report them; records what is applied.
class FakeWindow final : public GeometryWindow {
public:
    bool minimized { false };
    bool maximized { false };
    // For the size, position and scale fields an empty optional makes the matching query fail, so
    // a test can break one query at a time.
    std::optional<PhysicalSize> inner { PhysicalSize { 1000, 700 } };
    std::optional<PhysicalSize> outer { PhysicalSize { 1000, 700 } };
    std::optional<PhysicalPosition> position { PhysicalPosition { 10, 20 } };
    std::optional<double> scale { 1.0 };
    // Unlike the fields above, an empty value here is a successful answer: the shell knows no
    // primary monitor.
    std::optional<MonitorInfo> primary;
    // Scale, then the left, top, width and height of the work area in physical pixels.
    std::vector<MonitorInfo> monitors { MonitorInfo { 1.0, 0, 0, 1920, 1040 } };
    bool monitors_fail { false };

    // Stays empty until the code under test sets a position, so a test can tell "never set" from
    // any real coordinate.
    std::optional<PhysicalPosition> set_position_to;
    std::optional<PhysicalSize> set_size_to;
    bool maximize_called { false };
    // Filled by on_geometry_event. Tests call it directly to play the shell sending events, which
    // needs a load first.
    std::function<void(WindowGeometryEvent const&)> handler;

    Result<bool> is_minimized() override { return minimized; }
    Result<bool> is_maximized() override { return maximized; }
    Result<PhysicalSize> inner_size() override { return answer(inner); }
    Result<PhysicalSize> outer_size() override { return answer(outer); }
    Result<PhysicalPosition> outer_position() override { return answer(position); }
    Result<double> scale_factor() override { return answer(scale); }
    Result<std::optional<MonitorInfo>> primary_monitor() override { return primary; }
    Result<std::vector<MonitorInfo>> available_monitors() override
    {
        if (monitors_fail)
            return fail("no monitors");
        return monitors;
    }
    Result<void> set_position(PhysicalPosition p) override
    {
        set_position_to = p;
        return {};
    }
    Result<void> set_size(PhysicalSize s) override
    {
        set_size_to = s;
        return {};
    }
    Result<void> maximize() override
    {
        maximize_called = true;
        return {};
    }
    void on_geometry_event(std::function<void(WindowGeometryEvent const&)> h) override { handler = std::move(h); }

private:
    // Turns an empty optional into an error result and a filled one into its value.
    template<typename T>
    static Result<T> answer(std::optional<T> const& value)
    {
        if (!value)
            return fail("query failed");
        return *value;
    }
};

std::string saved_json(double w, double h, int x, int y, bool maximized = false)
{
    // Goes through the program's own writer, so the restore tests read the format that saving
    // produces. Width and height are logical, x and y physical; the 2 is the version field.
    return window_state_text(WindowRecord { w, h, 2, x, y, maximized });
}

class WindowState : public ::testing::Test {
protected:
    // The log goes into the temporary folder. This runs in the constructor body, when dir already
    // exists as a member.
    WindowState() { set_diag_log_path(dir / "log" / "dual-recording.log"); }

    void load() { load_window_state(cache, window, dir.path()); }
    std::string log() { return read_text(dir / "log" / "dual-recording.log"); }

    TempDir dir;
    FakeWindow window;
    std::shared_ptr<WindowStateCache> cache = std::make_shared<WindowStateCache>();
};

}

TEST_F(WindowState, RestoreFitsTheRecordIntoTheWorkArea)
{
    struct Case {
        char const* what;
        std::string file;
        std::vector<MonitorInfo> monitors;
        std::optional<MonitorInfo> primary;
        PhysicalPosition position;
        PhysicalSize size;
    };
    MonitorInfo const main_monitor { 1.0, 0, 0, 1920, 1040 };
    MonitorInfo const side_monitor { 1.0, 1920, 0, 1280, 1000 };
    // Expected values for the 1920x1040 monitor: a window at 1800 with width 400 would end at
    // 2200, so it moves to 1920 - 400 = 1520. Centring 800x600 gives (1920 - 800) / 2 = 560 and
    // (1040 - 600) / 2 = 220. On the side monitor it is 1920 + (1280 - 800) / 2 = 2160 and 200. At
    // x 1700 a width of 800 covers 220 pixels of the main monitor and 580 of the side one, so the
    // side one wins and x becomes 1920. Scale 1.5 turns 1180x600 into 1770x900.
    Case const cases[] = {
        { "pulled in from the right", saved_json(400, 600, 1800, 100), { main_monitor }, std::nullopt, { 1520, 100 }, { 400, 600 } },
        { "pulled in from the left", saved_json(400, 600, -50, 100), { main_monitor }, std::nullopt, { 0, 100 }, { 400, 600 } },
        { "too small grows to the minimum", saved_json(300, 200, 100, 100), { main_monitor }, std::nullopt, { 100, 100 }, { 400, 560 } },
        { "too large is cut to the work area", saved_json(3000, 2000, 0, 0), { main_monitor }, std::nullopt, { 0, 0 }, { 1920, 1040 } },
        { "a gone monitor centres on the primary", saved_json(800, 600, 5000, 5000), { side_monitor, main_monitor }, main_monitor,
            { 560, 220 }, { 800, 600 } },
        { "without a primary the first monitor", saved_json(800, 600, 5000, 5000), { side_monitor, main_monitor }, std::nullopt,
            { 2160, 200 }, { 800, 600 } },
        { "the monitor with more overlap wins", saved_json(800, 600, 1700, 0), { main_monitor, side_monitor }, std::nullopt,
            { 1920, 0 }, { 800, 600 } },
        { "scale 1.5 doubles into physical", saved_json(1180, 600, 0, 0), { MonitorInfo { 1.5, 0, 0, 3840, 2100 } }, std::nullopt,
            { 0, 0 }, { 1770, 900 } },
    };
    for (auto const& c : cases) {
        write_text(dir / "window-state.json", c.file);
        // A new window and, below, a new cache for each case; otherwise a position or size left
        // from the previous case could satisfy the checks.
        window = FakeWindow {};
        window.monitors = c.monitors;
        window.primary = c.primary;
        cache = std::make_shared<WindowStateCache>();
        load();
        EXPECT_EQ(window.set_position_to, c.position) << c.what;
        EXPECT_EQ(window.set_size_to, c.size) << c.what;
        EXPECT_FALSE(window.maximize_called) << c.what;
        // Restoring must also subscribe to geometry events, or later moves would not reach the
        // cache.
        EXPECT_TRUE(window.handler) << c.what;
    }
    // This line comes from the "too small" case, although more loads followed it: the log keeps
    // the entries of earlier loads.
    EXPECT_NE(log().find("[ui] ウィンドウの大きさを戻しました: 論理 400x560（物理 400x560・位置 100,100）"), std::string::npos) << log();
}

TEST_F(WindowState, TheFrameCountsAgainstTheWorkArea)
{
    write_text(dir / "window-state.json", saved_json(3000, 2000, 0, 0));
    window.inner = PhysicalSize { 1000, 700 };
    // The frame adds 10 pixels in width and 40 in height around the inner size.
    window.outer = PhysicalSize { 1010, 740 };
    load();
    // The size that is set is the inner one, so the frame is taken off the work area: 1920 - 10 =
    // 1910 and 1040 - 40 = 1000.
    EXPECT_EQ(window.set_size_to, (PhysicalSize { 1910, 1000 }));
    ASSERT_TRUE(cache->record());
    // The cache holds the fitted width, not the 3000 from the file.
    EXPECT_EQ(cache->record()->width, 1910);
}

TEST_F(WindowState, LegacyFileIsPhysicalAndUsesThePreviousPositionWhenMaximized)
{
    // The older file maps window names to entries in physical pixels. The entry is maximized, so
    // its x of -8 gives way to prev_x; prev_y is null, and y ends up at 0.
    write_text(dir / ".window-state.json",
        R"({"main": {"width": 900, "height": 840, "x": -8, "y": -8, "prev_x": 10, "prev_y": null, "maximized": true}, "other": {"width": 1, "height": 1, "x": 0, "y": 0}})");
    window.monitors = { MonitorInfo { 1.5, 0, 0, 2880, 1560 } };
    load();
    EXPECT_EQ(window.set_position_to, (PhysicalPosition { 10, 0 }));
    // At scale 1.5 the height of 840 is 560 logical, exactly the minimum, so fitting leaves the
    // size as it was.
    EXPECT_EQ(window.set_size_to, (PhysicalSize { 900, 840 })) << "legacy 900 physical is 600 logical";
    // Position and size are applied as well as the maximizing, not replaced by it.
    EXPECT_TRUE(window.maximize_called);
    EXPECT_NE(log().find("論理 600x560（物理 900x840・位置 10,0・古いファイルから・最大化）"), std::string::npos) << log();
}

TEST_F(WindowState, UnusableFilesFallBackInOrder)
{
    struct Case {
        char const* what;
        char const* saved;  // nullptr: no file
        char const* legacy; // nullptr: no file
        bool restored;
        bool from_legacy;
    };
    // A missing "maximized" makes the newer file unusable, while an unknown version or an extra
    // key does not. In the older file one invalid entry, even for another window, discards the
    // valid main entry too.
    Case const cases[] = {
        { "saved without maximized uses the legacy main", R"({"version": 2, "width": 800, "height": 600, "x": 0, "y": 0})",
            R"({"main": {"width": 900, "height": 700, "x": 5, "y": 5}})", true, true },
        { "legacy main with width 0 is ignored", nullptr, R"({"main": {"width": 0, "height": 700, "x": 5, "y": 5}})", false, false },
        { "a bad legacy entry spoils the file", nullptr, R"({"main": {"width": 900, "height": 700, "x": 5, "y": 5}, "x": {"width": -1}})", false, false },
        { "saved with another version still counts", R"({"version": 7, "width": 800.5, "height": 600, "x": 0, "y": 0, "maximized": false, "extra": 1})",
            nullptr, true, false },
        { "garbage", "{", "[", false, false },
    };
    for (auto const& c : cases) {
        // Both files go first, so that a case with nullptr really runs without that file. Removing
        // a file that does not exist is no error here.
        std::filesystem::remove(dir / "window-state.json");
        std::filesystem::remove(dir / ".window-state.json");
        if (c.saved)
            write_text(dir / "window-state.json", c.saved);
        if (c.legacy)
            write_text(dir / ".window-state.json", c.legacy);
        window = FakeWindow {};
        cache = std::make_shared<WindowStateCache>();
        load();
        // A size reaching the window is the sign that a record was restored; capturing the current
        // geometry sets none.
        EXPECT_EQ(window.set_size_to.has_value(), c.restored) << c.what;
        if (!c.restored) {
            // The current geometry is captured instead.
            EXPECT_EQ(cache->record(), (WindowRecord { 1000, 700, 2, 10, 20, false })) << c.what;
        } else if (c.from_legacy) {
            // The saved file in that case says 800x600, so 900x700 can come from the older file
            // alone.
            EXPECT_EQ(window.set_size_to, (PhysicalSize { 900, 700 })) << c.what;
        }
    }
}

TEST_F(WindowState, MovesAndResizesKeepTheCacheCurrent)
{
    // At scale 2.0 the default inner size of 1000x700 is recorded as 500x350, while the position
    // stays in physical pixels.
    window.scale = 2.0;
    load(); // no file: captures 500x350 logical at (10, 20)
    ASSERT_EQ(cache->record(), (WindowRecord { 500, 350, 2, 10, 20, false }));

    window.handler(WindowMoved { { 300, 400 } });
    // A move replaces the position and leaves the size alone.
    EXPECT_EQ(cache->record(), (WindowRecord { 500, 350, 2, 300, 400, false }));
    // The event carries physical pixels: 1600x1200 at scale 2.0 is recorded as 800x600, with the
    // position kept.
    window.handler(WindowResized { { 1600, 1200 } });
    EXPECT_EQ(cache->record(), (WindowRecord { 800, 600, 2, 300, 400, false }));

    // Moves and resizes while minimized, and a resize to nothing, change nothing.
    window.minimized = true;
    window.handler(WindowMoved { { 1, 1 } });
    window.handler(WindowResized { { 2, 2 } });
    // Cleared before the next event, so the zero size is the sole reason left for ignoring it.
    window.minimized = false;
    window.handler(WindowResized { { 0, 0 } });
    window.handler(WindowOtherEvent {});
    EXPECT_EQ(cache->record(), (WindowRecord { 800, 600, 2, 300, 400, false }));

    // A move right before maximizing does not change the saved position.
    window.handler(WindowMoved { { -8, -8 } });
    window.maximized = true;
    // This resize arrives while the window is maximized. Neither 3840x2100 nor the -8,-8 of the
    // move just before it may remain in the record, which would otherwise lose the normal
    // geometry.
    window.handler(WindowResized { { 3840, 2100 } });
    EXPECT_EQ(cache->record(), (WindowRecord { 800, 600, 2, 300, 400, false }));
    window.handler(WindowMoved { { 5, 5 } });
    EXPECT_EQ(cache->record(), (WindowRecord { 800, 600, 2, 300, 400, false })) << "moves while maximized are ignored";

    // The record still says maximized is false, yet the file says true: saving takes the flag from
    // the window and the geometry from the cache.
    save_window_state(cache.get(), &window, dir.path());
    EXPECT_EQ(read_text(dir / "window-state.json"),
        "{\n  \"version\": 2,\n  \"width\": 800.0,\n  \"height\": 600.0,\n  \"x\": 300,\n  \"y\": 400,\n  \"maximized\": true\n}");
}

TEST_F(WindowState, FirstMoveWithoutRecordTakesTheWindowSize)
{
    // With neither monitors nor an inner size, the load has nothing to fit or capture, but it
    // still registers the handler used below.
    window.monitors_fail = true;
    window.inner.reset(); // nothing captured at load
    load();
    EXPECT_FALSE(cache->record());
    window.handler(WindowMoved { { 7, 8 } });
    // The size query still fails during the move, so the record pairs the event's position with
    // the size 1180x780.
    EXPECT_EQ(cache->record(), (WindowRecord { 1180, 780, 2, 7, 8, false }));
}

TEST_F(WindowState, SavingReplacesTheLegacyFile)
{
    write_text(dir / ".window-state.json", R"({"main": {"width": 900, "height": 700, "x": 5, "y": 5}})");
    load();
    // The window may be null: the record cached by the load is enough to write the file.
    save_window_state(cache.get(), nullptr, dir.path());
    // The older file goes once the new one is written, so it cannot be picked up again as a
    // fallback.
    EXPECT_FALSE(std::filesystem::exists(dir / ".window-state.json"));
    EXPECT_NE(read_text(dir / "window-state.json").find("\"width\": 900.0"), std::string::npos);

    // A window never moved and without a saved record is saved from its captured geometry.
    TempDir fresh;
    // A separate cache and window, so the 900x700 record from above cannot leak into this part.
    auto other = std::make_shared<WindowStateCache>();
    FakeWindow untouched;
    load_window_state(other, untouched, fresh.path());
    save_window_state(other.get(), &untouched, fresh.path());
    EXPECT_NE(read_text(fresh / "window-state.json").find("\"width\": 1000.0"), std::string::npos);

    // A failed write keeps the legacy file.
    TempDir blocked;
    write_text(blocked / ".window-state.json", "{}");
    // A non-empty folder takes the place of the target file, so no file can be written there or
    // renamed over it.
    std::filesystem::create_directories(blocked / "window-state.json" / "x");
    // The cache still holds the record captured above, so there is something to write and the
    // attempt really fails at the file.
    save_window_state(other.get(), nullptr, blocked.path());
    EXPECT_TRUE(std::filesystem::exists(blocked / ".window-state.json"));

    // Nothing without a cache or a folder.
    save_window_state(nullptr, nullptr, dir.path());
    // These two calls have no checks after them; they pass by returning normally.
    save_window_state(other.get(), nullptr, std::nullopt);
}
