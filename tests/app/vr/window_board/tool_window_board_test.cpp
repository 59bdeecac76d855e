// SPDX-License-Identifier: MIT
// The tool-window board and the web panel's mirror: their arithmetic as tables, then both
// against the fake runtime with a real graphics device, mirroring a real X window that
// openbox frames on a private display.
#include "app/vr/panel_step/web_panel_mirror.h"
#include "app/vr/thread/vr_thread.h"
#include "app/vr/window_board/tool_window_board.h"

#include "app/vr/vr_loop_fixture.h"
#include "platform/window_capture.h"
#include "platform/window_tools.h"
#include "support/eventually.h"
#include "support/framed_window.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmarin {
namespace tool_window_board_tests {

using platform::window_command::show_minimised_no_activate;
using testing::eventually;

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();

TEST(BoardPagePoint, PicturePointsBecomeCssPixelsOfThePage)
{
    struct Case {
        float x, y;
        std::uint32_t w, h, cw, ch;
        double scale;
        std::optional<PagePoint> page;
    } const cases[] = {
        { 640, 400, 1280, 800, 1280, 800, 1.0, PagePoint { 640, 400 } },
        { 0, 0, 1280, 800, 1280, 800, 1.0, PagePoint { 0, 0 } },
        // The far edges are the last pixel of the client area.
        { 1280, 800, 1280, 800, 1280, 800, 1.0, PagePoint { 1279, 799 } },
        // Physical pixels of the client area are divided by the desktop's scale.
        { 300, 150, 1280, 800, 1280, 800, 1.5, PagePoint { 200, 100 } },
        { 300, 150, 1280, 800, 1280, 800, 0.05, PagePoint { 300, 150 } },
        { 300, 150, 1280, 800, 1280, 800, nan_d, PagePoint { 300, 150 } },
        // A frame of another size than the client area.
        { 640, 400, 1280, 800, 640, 400, 1.0, PagePoint { 320, 200 } },
        // Two decimals.
        { 1, 1, 300, 300, 100, 100, 1.0, PagePoint { 0.33, 0.33 } },
        { 10, 10, 1280, 800, 1280, 800, 3.0, PagePoint { 3.33, 3.33 } },
        // Nothing to point at.
        { 10, 10, 0, 800, 1280, 800, 1.0, std::nullopt },
        { 10, 10, 1280, 800, 1280, 0, 1.0, std::nullopt },
        { -1, 10, 1280, 800, 1280, 800, 1.0, std::nullopt },
        { 1281, 10, 1280, 800, 1280, 800, 1.0, std::nullopt },
        { 10, 801, 1280, 800, 1280, 800, 1.0, std::nullopt },
        { 10, -0.5F, 1280, 800, 1280, 800, 1.0, std::nullopt },
        { nan_f, 10, 1280, 800, 1280, 800, 1.0, std::nullopt },
        { 10, inf_f, 1280, 800, 1280, 800, 1.0, std::nullopt },
    };
    for (auto const& c : cases) {
        auto const page = vr::board_page_point(c.x, c.y, c.w, c.h, c.cw, c.ch, c.scale);
        ASSERT_EQ(page.has_value(), c.page.has_value()) << c.x << "," << c.y;
        if (page) {
            EXPECT_DOUBLE_EQ(page->x, c.page->x) << c.x << "," << c.y;
            EXPECT_DOUBLE_EQ(page->y, c.page->y) << c.x << "," << c.y;
        }
    }
}

TEST(BoardPagePoint, DragStepsBecomeWheelTurnsWithinSixHundred)
{
    struct Case {
        float step;
        std::uint32_t ch, h;
        double scale;
        double delta;
    } const cases[] = {
        { 100, 1280, 1280, 1.5, -100.0 / 1.5 },
        { -100, 1280, 1280, 1.5, 100.0 / 1.5 },
        { 30, 1600, 800, 1.0, -60 },
        { 1000, 1280, 800, 1.0, -600 },
        { -1000, 1280, 800, 1.0, 600 },
        // A client height of 0 counts as 1, a scale that is no positive number as 1.
        { 100, 0, 800, 1.0, -0.125 },
        { 100, 800, 800, 0.0, -100 },
        { 100, 800, 800, nan_d, -100 },
        { 100, 800, 800, -2.0, -100 },
        { 100, 800, 800, std::numeric_limits<double>::denorm_min(), -100 },
        // No frame yet, or no step.
        { 100, 800, 0, 1.0, 0 },
        { nan_f, 800, 800, 1.0, 0 },
    };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(vr::board_wheel_delta(c.step, c.ch, c.h, c.scale), c.delta) << c.step << " " << c.ch << "/" << c.h << " " << c.scale;
}

TEST(BoardPagePoint, TheWindowStateIsLoggedInItsDebugForm)
{
    EXPECT_EQ(vr::host_was_text({ true, false, true }), "HostWas { visible: true, minimized: false, topmost: true }");
    EXPECT_EQ(vr::host_was_text({}), "HostWas { visible: false, minimized: false, topmost: false }");
}

// An R, G, B, A picture whose pixel (x, y) is (x, y, x + y, 200), modulo 256.
std::vector<std::uint8_t> rgba_picture(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> pixels(std::size_t { width } * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = pixels.data() + (std::size_t { y } * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 200;
        }
    }
    return pixels;
}

TEST(WebPanelCopy, TheClientAreaFitsThePanelFromItsCorner)
{
    struct Case {
        std::uint32_t width, height;
        std::uint32_t copied_width, copied_height;
    } const cases[] = {
        { 1600, 1000, 1440, 900 },
        { 1440, 900, 1440, 900 },
        { 320, 180, 320, 180 },
        { 2000, 100, 1440, 100 },
        { 0, 900, 0, 0 },
    };
    std::vector<std::uint8_t> out;
    for (auto const& c : cases) {
        auto const picture = rgba_picture(c.width, c.height);
        auto const size = vr::panel_copy_bgra(picture, c.width, c.height, out);
        EXPECT_EQ(size.width, c.copied_width) << c.width << "x" << c.height;
        EXPECT_EQ(size.height, c.copied_height) << c.width << "x" << c.height;
        ASSERT_EQ(out.size(), std::size_t { c.copied_width } * c.copied_height * 4);
        if (out.empty())
            continue;
        // The last pixel copied, swapped to B, G, R, A.
        std::uint32_t const x = c.copied_width - 1;
        std::uint32_t const y = c.copied_height - 1;
        auto const* p = out.data() + (std::size_t { y } * c.copied_width + x) * 4;
        EXPECT_EQ(p[0], static_cast<std::uint8_t>(x + y));
        EXPECT_EQ(p[1], static_cast<std::uint8_t>(y));
        EXPECT_EQ(p[2], static_cast<std::uint8_t>(x));
        EXPECT_EQ(p[3], 200);
    }
    // A picture shorter than its size says copies nothing.
    auto picture = rgba_picture(20, 20);
    picture.pop_back();
    EXPECT_EQ(vr::panel_copy_bgra(picture, 20, 20, out).width, 0U);
    EXPECT_TRUE(out.empty());
}

TEST(WebPanelCopy, TheStatisticsLineAveragesThePeriod)
{
    EXPECT_EQ(vr::webpanel_stats_text({}, 5'000),
        "0.0 fps（届いたコマ 0・中身が変わったときだけ届く）・写しの遅れ（DWM が組み立ててから板の土台へ写すまで）平均 0.0 ms・最大 0.0 ms・GPU の写し 0.00 "
        "ms・SteamVR に渡すまで 平均 0.0 ms（0 回）・0x0");
    WebPanelStats stats;
    stats.frames = 150;
    stats.latency_sum_us = 300'000;
    stats.latency_max_us = 9'040;
    stats.copy_sum_us = 150 * 1'500;
    stats.handovers = 2;
    stats.handover_sum_us = 3'000;
    stats.client_width = 1600;
    stats.client_height = 1000;
    EXPECT_EQ(vr::webpanel_stats_text(stats, 5'000),
        "30.0 fps（届いたコマ 150・中身が変わったときだけ届く）・写しの遅れ（DWM が組み立ててから板の土台へ写すまで）平均 2.0 ms・最大 9.0 ms・GPU の写し 1.50 "
        "ms・SteamVR に渡すまで 平均 1.5 ms（2 回）・1600x1000");
}

// A connection with a graphics device against the fake runtime, and a 640 × 400 window that
// openbox frames on the test's own display, with a second window that keeps the focus.
class MirrorTest : public ::testing::Test {
protected:
    void set_up(bool board)
    {
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
        ASSERT_EQ(framed.start(fakes::FakeX11WindowLook { "Velmarin", "velmarin", 40, 30, 640, 400 }), "");
        other.emplace(fakes::FakeX11WindowLook { "Other", "other", 900, 300, 200, 200 });
        // It can take the focus once the window manager has framed and shown it.
        auto windows = platform::open_window_system();
        ASSERT_TRUE(windows);
        ASSERT_TRUE(eventually(
            [&] {
                auto frame = (*windows)->frame_bounds(other->id());
                return frame && frame->right - frame->left > 200 && platform::window_state_flags(other->id()).visible;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(10)));
        other->focus();
        loop.adjust_system = [board](vr::VrSessionSystem& system) {
            system.spatial = !board;
            system.capture_supported = [] { return true; };
            system.create_gpu = [](std::optional<std::int32_t> adapter) -> vr::VrGpuResult { return openvr::create_vr_gpu(adapter); };
        };
        loop.open();
        ASSERT_TRUE(loop.c().gpu) << "no OpenGL device";
        // The shell's handle: the window is found under `label`; jobs for its page are
        // counted and dropped (no web view runs here).
        loop.c().web_app = app_with(label);
        loop.tick();
        ASSERT_TRUE(loop.loop().head_valid);
    }

    WebPanelApp app_with(std::string_view found_label)
    {
        WebPanelApp app;
        app.on_main = [jobs = jobs](std::function<void(platform::shell::Shell&)>) { ++*jobs; };
        app.snapshot = [this, found = std::string(found_label)](std::string_view asked) -> std::optional<platform::shell::WindowSnapshot> {
            if (asked != found || !window_found)
                return std::nullopt;
            return platform::shell::WindowSnapshot { .url = std::nullopt, .visible = true, .minimised = false, .native_window = window() };
        };
        return app;
    }

    std::uint64_t window() const { return found_window ? *found_window : framed.window->id(); }
    platform::WindowFlags flags() const { return platform::window_state_flags(window()); }
    ::testing::AssertionResult eventually_flags(std::function<bool(platform::WindowFlags)> const& wanted)
    {
        if (eventually([&] { return wanted(flags()); }, std::chrono::seconds(10), std::chrono::milliseconds(10)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window stayed " << vr::host_was_text(flags());
    }

    testing::PrivateDisplay display;
    testing::FramedWindow framed;
    std::optional<fakes::FakeX11Window> other;
    testing::VrLoopFixture loop;
    testing::LogCapture log;
    std::shared_ptr<int> jobs = std::make_shared<int>(0);
    std::string label { "main" };
    bool window_found { true };
    /// The window found instead of the framed one.
    std::optional<std::uint64_t> found_window;
};

class BoardTest : public MirrorTest {
protected:
    void SetUp() override { set_up(true); }

    VrWindowBoard& board() { return *loop.c().board; }
    std::optional<vr::Mat34> head() { return vr::mat34_from(loop.loop().head); }
    void show(std::string_view reason, std::optional<BoardPlace> place = std::nullopt)
    {
        vr::show_window_board(loop.c(), loop.engine(), head(), place, loop.now(), reason);
    }
    std::array<float, 12> transform_of(std::string_view key) { return std::to_array(loop.fake.overlay_settings(std::string(key))->transform); }
    std::size_t calls(std::string const& what, std::string_view key)
    {
        return loop.fake.calls_of(what + " " + std::to_string(loop.fake.overlay_handle(std::string(key)))).size();
    }
    // Ticks (the manual clock standing) until the board shows its first picture.
    bool until_visible()
    {
        return eventually(
            [&] {
                loop.tick_after(vr::board_poll_ms);
                return board().visible;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(10));
    }
};

TEST_F(BoardTest, ShowsTheWindowOnTheBoardWithItsFirstPictureAndGivesItsStateBack)
{
    show("撮り終えた");
    EXPECT_EQ(log.count("[vr] ツールの窓の板を出します（撮り終えた。窓の状態 HostWas { visible: true, minimized: false, topmost: false }）"), 1U);
    EXPECT_TRUE(board().shown);
    EXPECT_FALSE(board().visible);
    EXPECT_EQ(calls("ShowOverlay", vr::board_key), 0U) << "shown with the first picture";
    // Kept above the other windows, without taking the focus.
    EXPECT_TRUE(eventually_flags([](auto f) { return f.topmost; }));
    EXPECT_TRUE(flags().visible);

    ASSERT_TRUE(until_visible());
    EXPECT_EQ(log.count("[vr] ツールの窓の板を出しました（640x400）"), 1U);
    EXPECT_EQ(calls("ShowOverlay", vr::board_key), 1U);
    EXPECT_EQ(calls("ShowOverlay", vr::board_bar_key), 1U);
    auto const picture = loop.fake.shown(std::string(vr::board_key));
    EXPECT_EQ(picture.kind, fakes::FakeOpenVr::Shown::Kind::Texture);
    EXPECT_EQ(picture.width, 640U);
    EXPECT_EQ(picture.height, 400U);
    auto const bar = loop.fake.shown(std::string(vr::board_bar_key));
    EXPECT_EQ(bar.width, 1024U);
    EXPECT_EQ(bar.height, 112U);
    EXPECT_EQ(board().bar_zones.size(), 2U);
    // The bar hangs under the board's lower edge.
    auto const at = transform_of(vr::board_key);
    auto const bar_at = transform_of(vr::board_bar_key);
    EXPECT_LT(bar_at[7], at[7] - 0.25F);
    EXPECT_NEAR(bar_at[3], at[3], 1e-4);
    EXPECT_EQ(loop.loop().view.board_shown, std::optional<bool>(true));

    // Showing again while shown changes nothing.
    show("ダッシュボード");
    EXPECT_EQ(log.count("[vr] ツールの窓の板を出します"), 1U);

    vr::hide_window_board(loop.c(), "［閉じる］");
    EXPECT_EQ(log.count("[vr] ツールの窓の板を隠しました（［閉じる］）"), 1U);
    EXPECT_EQ(calls("HideOverlay", vr::board_key), 1U);
    EXPECT_EQ(calls("HideOverlay", vr::board_bar_key), 1U);
    EXPECT_FALSE(board().shown);
    EXPECT_FALSE(board().capture);
    EXPECT_FALSE(board().transform);
    // Not topmost again; it was shown before and stays so.
    EXPECT_TRUE(eventually_flags([](auto f) { return !f.topmost; }));
    EXPECT_TRUE(flags().visible);
    vr::hide_window_board(loop.c(), "［閉じる］");
    EXPECT_EQ(log.count("[vr] ツールの窓の板を隠しました"), 1U);
}

TEST_F(BoardTest, PlacesTheBoardAheadOrAtTheStoredPlaceAboveAnOpenDashboard)
{
    struct Case {
        bool dashboard;
        std::optional<BoardPlace> place;
        float x, y, z;
        bool ahead; // placed ahead of the head, leaning 5 degrees (a stored place faces the head)
    } const cases[] = {
        // 0.75 m ahead, 12 cm below the eyes (1.6 m).
        { false, std::nullopt, 0, 1.48F, -0.75F, true },
        { false, BoardPlace { 100, -200, -600 }, 0.1F, 1.4F, -0.6F, false },
        // Above an open dashboard: 5 cm above the eyes, a stored place raised to 5 cm.
        { true, std::nullopt, 0, 1.65F, -0.75F, true },
        { true, BoardPlace { 0, -300, -700 }, 0, 1.65F, -0.7F, false },
        { true, BoardPlace { 0, 200, -700 }, 0, 1.8F, -0.7F, false },
        // A stored place 3 m away is not taken.
        { false, BoardPlace { 0, 0, -3000 }, 0, 1.48F, -0.75F, true },
    };
    for (auto const& c : cases) {
        loop.fake.set_dashboard_visible(c.dashboard);
        loop.tick();
        show("ダッシュボード", c.place);
        ASSERT_TRUE(board().shown);
        auto const m = transform_of(vr::board_key);
        EXPECT_NEAR(m[3], c.x, 1e-3) << c.dashboard;
        EXPECT_NEAR(m[7], c.y, 1e-3) << c.dashboard;
        EXPECT_NEAR(m[11], c.z, 1e-3) << c.dashboard;
        if (c.ahead) {
            // The picture's upward axis leans 5 degrees.
            EXPECT_NEAR(m[5], std::cos(5.0 * M_PI / 180.0), 1e-3);
            EXPECT_NEAR(std::fabs(m[9]), std::sin(5.0 * M_PI / 180.0), 1e-3);
        }
        ASSERT_TRUE(board().transform);
        vr::hide_window_board(loop.c(), "［閉じる］");
    }
}

TEST_F(BoardTest, StaysClosedWithoutHeadWindowDeviceOrCapture)
{
    vr::show_window_board(loop.c(), loop.engine(), std::nullopt, std::nullopt, loop.now(), "撮り終えた");
    EXPECT_EQ(log.count("[vr] ツールの窓の板を置けません（頭の位置が分からない）"), 1U);
    EXPECT_FALSE(board().shown);

    window_found = false;
    show("撮り終えた");
    EXPECT_EQ(log.count("[vr] ツールの窓がまだありません"), 1U);
    EXPECT_FALSE(board().shown);
    window_found = true;

    // The window is refused by the capture: it gets its state back (not topmost).
    platform::testing_hooks::fail_capture_items(100);
    show("撮り終えた");
    platform::testing_hooks::fail_capture_items(0);
    EXPECT_EQ(log.count("[vr] ツールの窓を写せません: CreateForWindow: "), 1U);
    EXPECT_EQ(log.count("（タスクバーに出しても写せません）"), 1U);
    EXPECT_FALSE(board().shown);
    EXPECT_TRUE(eventually_flags([](auto f) { return !f.topmost; }));

    // Without a graphics device nothing happens at all.
    loop.c().gpu.reset();
    auto const before = log.lines().size();
    show("撮り終えた");
    EXPECT_FALSE(board().shown);
    EXPECT_EQ(log.lines().size(), before);
}

TEST_F(BoardTest, AWindowMinimisedAfterTheSettlingTimeClosesTheBoardAndStaysMinimised)
{
    show("撮り終えた");
    ASSERT_TRUE(eventually_flags([](auto f) { return f.topmost; }));
    ASSERT_TRUE(until_visible());
    std::uint8_t const minimise[] = { show_minimised_no_activate };
    platform::window_apply_commands(window(), minimise);
    ASSERT_TRUE(eventually_flags([](auto f) { return f.minimised; }));

    // The shown time counts from the show; until 1,500 ms the state is not judged.
    auto const shown_at = board().shown_at;
    ASSERT_LT(loop.now(), shown_at + vr::board_settle_ms - 1);
    loop.clock().advance(shown_at + vr::board_settle_ms - 1 - loop.now());
    loop.tick();
    EXPECT_TRUE(board().shown);
    loop.tick_after(1);
    EXPECT_FALSE(board().shown);
    EXPECT_EQ(log.count("[vr] ツールの窓の板を隠しました（利用者が窓を隠した）"), 1U);
    EXPECT_TRUE(board().user_hid);
    // Given back without its topmost, and left minimised where the player put it.
    EXPECT_TRUE(eventually_flags([](auto f) { return !f.topmost; }));
    EXPECT_TRUE(flags().visible);
    EXPECT_TRUE(flags().minimised);
}

TEST_F(BoardTest, AHiddenWindowIsShownForTheBoardAndHiddenAgainAfterIt)
{
    framed.window->unmap();
    ASSERT_TRUE(eventually_flags([](auto f) { return !f.visible; }));
    show("札の［画面で選ぶ］");
    EXPECT_EQ(log.count("窓の状態 HostWas { visible: false, minimized: false, topmost: false }）"), 1U);
    // (Whether the window manager keeps the topmost it is asked for at once after it let
    // the window go is its own affair: only the showing is waited for.)
    ASSERT_TRUE(eventually_flags([](auto f) { return f.visible && !f.minimised; }));
    other->focus();
    ASSERT_TRUE(until_visible());

    vr::hide_window_board(loop.c(), "［閉じる］");
    EXPECT_TRUE(eventually_flags([](auto f) { return !f.visible && !f.topmost; }));
}

TEST_F(BoardTest, TheBoardClosesWhenTheWindowGoesAndWhenTheConnectionEnds)
{
    show("撮り終えた");
    ASSERT_TRUE(until_visible());
    framed.window->close();
    loop.tick();
    EXPECT_EQ(log.count("[vr] ツールの窓の板を隠しました（窓が無くなった）"), 1U);
    EXPECT_FALSE(board().shown);

    // A board still open when the connection is let go closes with it.
    fakes::FakeX11Window next(fakes::FakeX11WindowLook { "Velmarin", "velmarin", 40, 30, 320, 200 });
    found_window = next.id();
    ASSERT_TRUE(eventually_flags([](auto f) { return f.visible; }));
    show("撮り終えた");
    ASSERT_TRUE(board().shown);
    basic_vr_session().release(loop.c());
    EXPECT_EQ(log.count("[vr] ツールの窓の板を隠しました（切断）"), 1U);
}

class MirrorPanelTest : public MirrorTest {
protected:
    void SetUp() override
    {
        label = std::string(vrpanel_label);
        set_up(false);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(loop.c().panel);
        session.emplace(app_with(label));
        session->mirror.started_at = loop.now();
        panel().shown = true;
    }
    void TearDown() override { session.reset(); }

    vr::SpatialPanel& panel() { return *loop.c().panel; }
    void step(std::int64_t now)
    {
        if (loop.c().gpu)
            openvr::pump_overlay_textures(*loop.c().gpu, loop.c().overlay_table);
        vr::web_panel_step(loop.c(), *session, panel(), now);
    }

    std::optional<WebPanelSession> session;
};

TEST_F(MirrorPanelTest, CapturesTheWindowIntoThePanelAndCountsFiveSecondPeriods)
{
    step(0);
    EXPECT_EQ(log.count("[vr] webpanel: 写し始めました（X11・GPU のまま）"), 1U);
    EXPECT_EQ(log.count("[vr] webpanel: 最初のコマ（640x400・作ってから 0 ms・写しの遅れ "), 1U);
    EXPECT_EQ(*jobs, 1) << "the page heard once that it is seen";
    // The hand-over reaches the runtime within some ticks.
    EXPECT_TRUE(eventually(
        [&] {
            step(10);
            return panel().frame_handed_over;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5)));
    auto const shown = loop.fake.shown(std::string(vr::panel_key));
    EXPECT_EQ(shown.kind, fakes::FakeOpenVr::Shown::Kind::Texture);
    EXPECT_EQ(shown.width, 1440U);
    EXPECT_EQ(shown.height, 900U);

    step(4'999);
    EXPECT_EQ(log.count(" fps（"), 0U);
    step(5'000);
    ASSERT_EQ(log.count(" fps（届いたコマ 1・"), 1U);
    EXPECT_EQ(log.count("・640x400"), 1U);
    // A still window sends no picture: the next period counts none.
    step(10'000);
    EXPECT_EQ(log.count("[vr] webpanel: 0.0 fps（届いたコマ 0・"), 1U);
    EXPECT_EQ(*jobs, 1);

    // Hidden: the page hears it; a capture without a taskbar button keeps running.
    panel().shown = false;
    step(10'010);
    EXPECT_EQ(*jobs, 2);
    EXPECT_TRUE(session->mirror.capture);
    EXPECT_EQ(session->mirror.capture_attempts, 0U);
}

TEST_F(MirrorPanelTest, ThreeFailuresEndTheStartsOfASessionAndOneErrorIsLoggedPerConnection)
{
    platform::testing_hooks::fail_capture_items(1'000);
    for (std::int64_t now : { 0, 20, 40, 60, 80 })
        step(now);
    platform::testing_hooks::fail_capture_items(0);
    EXPECT_EQ(log.count("[vr] webpanel: 写し始められません（CreateForWindow: "), 3U);
    EXPECT_EQ(log.count("。3 回目）"), 1U);
    EXPECT_EQ(session->mirror.capture_attempts, 3U);
    step(100);
    EXPECT_FALSE(session->mirror.capture);

    // A capture that ends in a frame error counts too, and is the connection's first
    // logged error; a later error of the connection is not logged.
    session.emplace(app_with(label));
    step(200);
    ASSERT_TRUE(session->mirror.capture);
    framed.window->close();
    step(220);
    EXPECT_FALSE(session->mirror.capture);
    EXPECT_EQ(session->mirror.capture_attempts, 1U);
    EXPECT_EQ(log.count("[vr] webpanel: コマを取れません（ContentSize: "), 1U);
    // Without a device the next session's error is not logged again.
    loop.c().gpu.reset();
    session.emplace(app_with(label));
    step(300);
    EXPECT_EQ(session->mirror.capture_attempts, 0U);
    EXPECT_EQ(log.count("OpenGL が無いので"), 0U);
}

TEST_F(MirrorPanelTest, AHandOverThatCannotBeMadeIsAFailureOfTheStep)
{
    // The runtime's table has no SetOverlayTexture: every hand-over of the panel's picture
    // is skipped (-1), and the panel never counts a picture as handed over.
    loop.fake.set_slot_null("FnTable:IVROverlay_028", 60);
    std::int64_t now = 0;
    EXPECT_TRUE(eventually(
        [&] {
            step(now += 10);
            return log.count("[vr] webpanel: SetOverlayTexture が失敗しました（-1）") == 1;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5)));
    step(now += 10);
    EXPECT_FALSE(panel().frame_handed_over);
    EXPECT_EQ(log.count("[vr] webpanel: "), 3U) << "the start, the first frame and one error: " << ::testing::PrintToString(log.lines());
}

TEST_F(MirrorPanelTest, HidingDropsOnlyACaptureThatNeededATaskbarButton)
{
    platform::testing_hooks::fail_capture_items(2);
    step(0);
    platform::testing_hooks::fail_capture_items(0);
    ASSERT_TRUE(session->mirror.capture);
    EXPECT_TRUE(session->mirror.capture->in_taskbar());
    panel().shown = false;
    step(20);
    EXPECT_FALSE(session->mirror.capture);
    // Shown again, it starts anew; the start that works is no attempt.
    panel().shown = true;
    step(40);
    EXPECT_TRUE(session->mirror.capture);
    EXPECT_EQ(session->mirror.capture_attempts, 0U);
    EXPECT_EQ(log.count("[vr] webpanel: 写し始めました"), 2U);
}

}
}
