// SPDX-License-Identifier: MIT
#include "app/desk_cue/cue_desk.h"

#include "app/engine/engine_fixture.h"
#include "app/engine/status.h"

#include "fakes/fake_x11_window.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/private_display.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Status) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace velmarin;
using velmarin::testing::LogCapture;

namespace {

TEST(DeskCuePlaces, CentreCornerAndBirdFollowTheWindowAndScale)
{
    using platform::ScreenBox;
    struct Case {
        char const* what;
        ScreenBox got;
        ScreenBox expected;
    };
    Case const cases[] = {
        { "centre of a 1920 × 1080 client at 96 DPI", centre_cue_box({ 100, 50, 1920, 1080 }, 1.0), { 947, 525, 225, 130 } },
        { "centre of a tall narrow client keeps the aspect", centre_cue_box({ 0, 0, 200, 1000 }, 1.0), { 10, 448, 180, 104 } },
        { "centre at 192 DPI is at least 128 px high", centre_cue_box({ 0, 0, 800, 600 }, cue_scale(192)), { 289, 236, 222, 128 } },
        { "centre below 96 DPI counts as 96", centre_cue_box({ 0, 0, 800, 600 }, cue_scale(72)), { 337, 264, 125, 72 } },
        { "corner badge at 96 DPI", corner_badge_box({ 0, 0, 1280, 800 }, 1.0), { 1004, 720, 260, 64 } },
        { "corner badge at 144 DPI in a work area below a panel", corner_badge_box({ 0, 30, 1280, 770 }, cue_scale(144)),
            { 866, 680, 390, 96 } },
        { "bird beside the camera panel, capped at 0.4 of the height", place_bird_nav({ 0, 0, 1920, 1080 }, 300, 600, true, 1.0),
            { 1666, 270, 216, 432 } },
        { "bird wide along the top", place_bird_nav({ 10, 20, 1920, 1080 }, 1000, 200, false, 1.0), { 810, 58, 320, 64 } },
        { "bird wide on a small client keeps its least scale", place_bird_nav({ 0, 0, 400, 300 }, 1000, 200, false, 1.0),
            { 83, 11, 233, 47 } },
        { "a picture without size counts as 1 × 1", place_bird_nav({ 0, 0, 1000, 1000 }, 0, 0, false, 1.0), { 499, 35, 1, 1 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.expected);
    }
    EXPECT_EQ(bird_nav_width_limit(1920, 1.0), 2688U);
    EXPECT_EQ(bird_nav_width_limit(640, 1.0), 1792U);
    EXPECT_EQ(bird_nav_width_limit(640, 2.0), 896U);
    EXPECT_TRUE(bird_nav_beside(true, 1920, 1.0));
    EXPECT_FALSE(bird_nav_beside(true, 1280, 1.0));
    EXPECT_FALSE(bird_nav_beside(false, 1920, 1.0));
}

// The VR thread runs from the program's start and waits for SteamVR there: the desktop keeps
// its cues until the headset is connected and worn.
TEST(DeskCueView, TheHeadsetTakesTheCuesOnlyWhileItIsWorn)
{
    struct Case {
        char const* name;
        bool thread_runs;
        bool worn;
        bool in_vr;
    };
    velmarin::testing::EngineFixture f;
    for (auto const& c : { Case { "no VR thread", false, false, false }, Case { "waiting for SteamVR", true, false, false },
             Case { "connected and worn", true, true, true } }) {
        f.engine->vr->vr_finished = !c.thread_runs;
        f.engine->vr->headset_worn = c.worn;
        EXPECT_EQ(read_desk_cue_view(*f.engine).vr_running, c.in_vr) << c.name;
    }
    f.engine->vr->vr_finished = true;
    f.engine->vr->headset_worn = false;
}

TEST(DeskCuePictures, GlowWidensThenBlursWithinItsReach)
{
    // One opaque dot in the middle: the glow reaches 3 + 4 + 4 pixels each way, evenly.
    constexpr std::uint32_t side = 31;
    std::vector<std::uint8_t> dot(side * side, 0);
    dot[15 * side + 15] = 255;
    auto const glow = cue_glow(dot, side, side);
    auto at = [&](std::uint32_t x, std::uint32_t y) { return glow[y * side + x]; };
    EXPECT_GT(at(15 + 11, 15), 0);
    EXPECT_EQ(at(15 + 12, 15), 0);
    EXPECT_GT(at(15, 15 - 11), 0);
    EXPECT_EQ(at(15, 15 - 12), 0);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            ASSERT_EQ(at(x, y), at(side - 1 - x, y)) << x << "," << y;
            ASSERT_EQ(at(x, y), at(x, side - 1 - y)) << x << "," << y;
            ASSERT_LE(at(x, y), at(15, 15));
        }

    // A filled picture stays full inside and fades at its edges (outside counts as 0).
    std::vector<std::uint8_t> full(side * side, 255);
    auto const filled = cue_glow(full, side, side);
    EXPECT_EQ(filled[15 * side + 15], 255);
    EXPECT_LT(filled[0], filled[side + 1]);
    EXPECT_LT(filled[side + 1], 255);
}

TEST(DeskCuePictures, CentrePictureHasLogoTextAndGlow)
{
    auto const picture = centre_cue_picture("Capture now", Lang::En, centre_cue_logo());
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 520U);
    ASSERT_EQ(picture->height, 300U);
    auto alpha = [&](std::uint32_t x, std::uint32_t y) { return picture->pixels[(y * 520 + x) * 4 + 3]; };
    // The logo's middle is opaque; the corners are far from everything and stay clear.
    EXPECT_EQ(alpha(260, 107), 255);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(519, 299), 0);
    // The glow around the text is dark and at most 217 / 255 opaque.
    std::uint32_t text_pixels = 0;
    std::uint8_t darkest_glow = 0;
    for (std::uint32_t y = 190; y < 290; ++y)
        for (std::uint32_t x = 0; x < 520; ++x) {
            auto const* p = &picture->pixels[(y * 520 + x) * 4];
            if (p[0] > 200 && p[3] > 200)
                ++text_pixels;
            if (p[0] == 0 && p[3] > 0)
                darkest_glow = std::max(darkest_glow, p[3]);
        }
    EXPECT_GT(text_pixels, 200U);
    EXPECT_GT(darkest_glow, 0);
    EXPECT_LE(darkest_glow, 217);
}

TEST(DeskCuePictures, PremultipliesIntoBlueGreenRedAlpha)
{
    RgbaPicture const picture { { 200, 100, 50, 128, 10, 20, 30, 255 }, 2, 1 };
    auto const out = premultiplied_bgra(picture, 2, 1);
    std::vector<std::uint8_t> const expected { 25, 50, 100, 128, 30, 20, 10, 255 };
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(premultiplied_bgra({ { 1, 2, 3 }, 1, 1 }, 1, 1).empty());
    EXPECT_EQ(premultiplied_bgra(picture, 4, 2).size(), 32U);
}

// A compositing manager on the test's display, so translucent windows blend with what is
// below them.
class Compositor {
public:
    explicit Compositor(Display* display)
    {
        std::vector<std::string> args { "xcompmgr" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "xcompmgr", nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        Atom const selection = XInternAtom(display, "_NET_WM_CM_S0", False);
        m_running = m_pid > 0 && velmarin::testing::eventually([&] { return XGetSelectionOwner(display, selection) != None; });
    }
    ~Compositor()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Compositor(Compositor const&) = delete;
    Compositor& operator=(Compositor const&) = delete;
    bool running() const { return m_running; }

private:
    pid_t m_pid { -1 };
    bool m_running { false };
};

struct Geometry {
    bool viewable { false };
    bool override_redirect { false };
    int depth { 0 };
    platform::ScreenBox box;
    int input_rectangles { -1 };
};

class DeskCueScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_display.name().empty()) << m_display.why();
        m_x.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(m_x);
        set_dpi(96);
        auto desktop = platform::open_cue_desktop();
        ASSERT_TRUE(desktop) << desktop.error().text();
        m_desktop = std::move(*desktop);
        auto windows = platform::open_window_system();
        ASSERT_TRUE(windows);
        m_windows = std::move(*windows);
        make_cue();
    }

    void make_cue(BirdCardDrawer bird = {}, bool animations = true)
    {
        m_cue.reset();
        // The program's own look at VRChat's window, with the test's cards and animations.
        auto windows = desk_cue_windows(*m_windows);
        windows.bird_card = std::move(bird);
        windows.animations = [animations] { return animations; };
        m_cue = std::make_unique<DeskCue>(*m_desktop, std::move(windows));
    }

    void TearDown() override
    {
        m_cue.reset();
        m_vrchat.reset();
    }

    void open_vrchat(std::int32_t width = 1000, std::int32_t height = 600, std::int32_t x = 40)
    {
        m_vrchat = std::make_unique<fakes::FakeX11Window>(fakes::FakeX11WindowLook { "VRChat", "UnityWndClass", x, 30, width, height });
        m_vrchat->focus();
    }

    void set_dpi(int dpi)
    {
        std::string const resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        XChangeProperty(m_x.get(), DefaultRootWindow(m_x.get()), XInternAtom(m_x.get(), "RESOURCE_MANAGER", False), XA_STRING, 8,
            PropModeReplace, reinterpret_cast<unsigned char const*>(resources.data()), static_cast<int>(resources.size()));
        XSync(m_x.get(), False);
    }

    Geometry geometry(platform::CueWindow const* window)
    {
        Geometry out;
        if (window == nullptr)
            return out;
        XSync(m_x.get(), False);
        auto const id = static_cast<Window>(window->handle());
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(m_x.get(), id, &attributes))
            return out;
        out.viewable = attributes.map_state == IsViewable;
        out.override_redirect = attributes.override_redirect != 0;
        out.depth = attributes.depth;
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(m_x.get(), id, DefaultRootWindow(m_x.get()), 0, 0, &x, &y, &child);
        out.box = { x, y, attributes.width, attributes.height };
        int count = 0;
        int ordering = 0;
        XRectangle* rects = XShapeGetRectangles(m_x.get(), id, ShapeInput, &count, &ordering);
        if (rects != nullptr)
            XFree(rects);
        out.input_rectangles = count;
        return out;
    }

    // The screen's pixel at (x, y) as 0xRRGGBB.
    unsigned long screen_pixel(int x, int y)
    {
        XSync(m_x.get(), False);
        XImage* image = XGetImage(m_x.get(), DefaultRootWindow(m_x.get()), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xFFFFFFFF;
        auto const pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    DeskCueView at_desk() const
    {
        DeskCueView view;
        view.vrchat_running = true;
        view.language = Lang::En;
        return view;
    }

    void text(DeskCueView const& view, std::string text, std::uint64_t now) { m_cue->pass(view, { DeskCueText { std::move(text) } }, now); }

    struct XCloser {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    velmarin::testing::PrivateDisplay m_display;
    std::unique_ptr<Display, XCloser> m_x;
    std::unique_ptr<platform::CueDesktop> m_desktop;
    std::unique_ptr<platform::WindowSystem> m_windows;
    std::unique_ptr<fakes::FakeX11Window> m_vrchat;
    std::unique_ptr<DeskCue> m_cue;
    LogCapture m_log;
};

TEST_F(DeskCueScreen, CentreCueShowsOverVrchatForItsTimeAndLetsClicksThrough)
{
    open_vrchat(1920, 1080);
    auto const view = at_desk();
    text(view, "Capture now", 0);
    EXPECT_EQ(m_log.count("[desk-cue] 真ん中の合図の窓を作りました"), 1U);
    EXPECT_EQ(m_log.count("[desk-cue] 通知が来たので、VRChat の窓（1920×1080）の真ん中にロゴと「Capture now」を出します（0.2 秒で出し、1 秒置いて、0.4 秒で消す）"), 1U);

    auto const shown = geometry(m_cue->centre_window());
    EXPECT_TRUE(shown.viewable);
    EXPECT_TRUE(shown.override_redirect);
    EXPECT_EQ(shown.depth, 32);
    EXPECT_EQ(shown.box, (platform::ScreenBox { 40 + 847, 30 + 475, 225, 130 }));
    EXPECT_EQ(shown.input_rectangles, 0) << "the mouse must pass through";
    EXPECT_EQ(m_cue->wait_limit_ms(), 33U);

    for (std::uint64_t now : { 100, 700, 1599 }) {
        m_cue->pass(view, {}, now);
        EXPECT_TRUE(geometry(m_cue->centre_window()).viewable) << now;
    }
    m_cue->pass(view, {}, 1600);
    EXPECT_FALSE(geometry(m_cue->centre_window()).viewable);
    EXPECT_EQ(m_cue->wait_limit_ms(), std::nullopt) << "nothing shows: sleep until a request or a wake-up";

    // A later text starts the timing again, in the same window.
    auto const* window = m_cue->centre_window();
    text(view, "Again", 5000);
    m_cue->pass(view, {}, 6000);
    EXPECT_TRUE(geometry(m_cue->centre_window()).viewable);
    EXPECT_EQ(m_cue->centre_window(), window);
}

TEST_F(DeskCueScreen, CentreCueIsRefusedWithItsReason)
{
    struct Case {
        char const* what;
        std::function<void(DeskCueView&)> change;
        std::string reason;
    };
    std::vector<Case> const cases {
        { "switched off", [](DeskCueView& v) { v.centre_cue_on = false; }, "設定でオフ" },
        { "in the headset", [](DeskCueView& v) { v.vr_running = true; }, "ヘッドセットを被っている" },
        { "VRChat not running", [](DeskCueView& v) { v.vrchat_running = false; }, "VRChat が動いていない" },
        { "recording", [](DeskCueView& v) { v.recording = true; }, "撮影中" },
        { "camera wait", [](DeskCueView& v) { v.camera_wait = true; }, "撮影中" },
        { "armed with its prompt", [](DeskCueView& v) { v.armed_prompt = true; }, "撮影中" },
    };
    open_vrchat();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto view = at_desk();
        view.corner_cue_on = false;
        c.change(view);
        text(view, "Capture now", 0);
        EXPECT_EQ(m_log.take(), std::vector<std::string> { "[desk-cue] 真ん中の合図は出しません（" + c.reason + "）" });
        EXPECT_EQ(m_cue->centre_window(), nullptr);
    }

    struct WindowCase {
        char const* what;
        std::function<void(fakes::FakeX11Window&)> change;
        std::string reason;
    };
    std::vector<WindowCase> const window_cases {
        { "minimised", [](fakes::FakeX11Window& w) { w.minimize(); }, "VRChat の窓が最小化されている" },
        { "199 × 150", [](fakes::FakeX11Window& w) { w.resize(199, 150); }, "VRChat の窓が小さすぎる" },
        { "closed", [](fakes::FakeX11Window& w) { w.close(); }, "VRChat の窓が見つからない" },
    };
    for (auto const& c : window_cases) {
        SCOPED_TRACE(c.what);
        open_vrchat();
        c.change(*m_vrchat);
        text(at_desk(), "Capture now", 0);
        EXPECT_EQ(m_log.take(), std::vector<std::string> { "[desk-cue] 真ん中の合図は出しません（" + c.reason + "）" });
    }
}

TEST_F(DeskCueScreen, CentreCueEndsEarlyWhenVrchatGoesAway)
{
    struct Case {
        char const* what;
        std::function<void()> change;
        std::string reason;
    };
    std::vector<Case> const cases {
        { "the focus goes elsewhere",
            [this] {
                XSetInputFocus(m_x.get(), DefaultRootWindow(m_x.get()), RevertToNone, CurrentTime);
                XSync(m_x.get(), False);
            },
            "VRChat の窓が手前にない" },
        { "minimised", [this] { m_vrchat->minimize(); }, "VRChat の窓が最小化されている" },
        { "closed", [this] { m_vrchat->close(); }, "VRChat の窓が見つからない" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        open_vrchat();
        text(at_desk(), "Capture now", 0);
        m_cue->pass(at_desk(), {}, 300);
        ASSERT_TRUE(geometry(m_cue->centre_window()).viewable);
        (void)m_log.take();
        c.change();
        m_cue->pass(at_desk(), {}, 400);
        EXPECT_EQ(m_log.take(), std::vector<std::string> { "[desk-cue] 真ん中の合図を途中で消します（" + c.reason + "）" });
        EXPECT_FALSE(geometry(m_cue->centre_window()).viewable);
    }
}

TEST_F(DeskCueScreen, CentreCueBlendsOverVrchatUnderACompositor)
{
    Compositor compositor(m_x.get());
    ASSERT_TRUE(compositor.running()) << "xcompmgr did not start";
    open_vrchat(1000, 600);
    XSetWindowBackground(m_x.get(), static_cast<Window>(m_vrchat->id()), 0xFFFFFF);
    XClearWindow(m_x.get(), static_cast<Window>(m_vrchat->id()));
    auto const view = at_desk();
    text(view, "Capture now", 0);
    m_cue->pass(view, {}, 600);
    auto const box = geometry(m_cue->centre_window()).box;
    ASSERT_GT(box.width, 10);
    // At full strength the window's clear corner shows VRChat's white through it, and the
    // glow under the text darkens it without hiding it.
    ASSERT_TRUE(velmarin::testing::eventually([&] { return screen_pixel(box.x + 1, box.y + 1) == 0xFFFFFF; }, std::chrono::seconds(5),
        std::chrono::milliseconds(20)));
    bool saw_glow = false;
    for (int x = box.x; x < box.x + box.width && !saw_glow; ++x) {
        for (int y = box.y + box.height * 2 / 3; y < box.y + box.height && !saw_glow; ++y) {
            auto const p = screen_pixel(x, y);
            auto const grey = p & 0xFF;
            saw_glow = grey > 20 && grey < 200 && p == grey * 0x010101;
        }
    }
    EXPECT_TRUE(saw_glow);
}

TEST_F(DeskCueScreen, CornerBadgeFollowsTheCueMachine)
{
    open_vrchat();
    auto view = at_desk();
    m_cue->pass(view, { VrCue { 0, 3 } }, 0);
    EXPECT_EQ(m_log.count("[desk-cue] 画面の隅の小窓を作りました"), 1U);
    auto const badge = geometry(m_cue->corner_window());
    EXPECT_TRUE(badge.viewable);
    EXPECT_EQ(badge.box, (platform::ScreenBox { 1280 - 16 - 260, 800 - 64 - 16, 260, 64 }));
    EXPECT_EQ(badge.input_rectangles, 0);

    view.recording = true;
    m_cue->pass(view, {}, 500);
    EXPECT_EQ(m_log.count("[desk-cue] 録画中の合図を出します（● REC 1・2・3）"), 1U);
    // The badge's red dot is on the screen, behind its constant opacity.
    bool red = false;
    for (int x = badge.box.x; x < badge.box.x + badge.box.width / 2 && !red; ++x) {
        auto const p = screen_pixel(x, badge.box.y + badge.box.height / 2);
        red = ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 100;
    }
    EXPECT_TRUE(red);

    view.recording = false;
    m_cue->pass(view, {}, 4000);
    EXPECT_EQ(m_log.count("[desk-cue] 録り終えたので合図を消します"), 1U);
    m_cue->pass(view, {}, 4300);
    EXPECT_FALSE(geometry(m_cue->corner_window()).viewable);

    // The OSC-off cue is left to the guide while it is busy.
    view.guide_busy = true;
    m_cue->pass(view, { VrCue { 4, 0 } }, 5000);
    EXPECT_FALSE(geometry(m_cue->corner_window()).viewable);
    view.guide_busy = false;
    m_cue->pass(view, { VrCue { 4, 0 } }, 5100);
    EXPECT_EQ(m_log.count("[desk-cue] OSC がオフ"), 1U);
    EXPECT_TRUE(geometry(m_cue->corner_window()).viewable);

    // Switched off: the cue machine forgets and the badge goes.
    view.corner_cue_on = false;
    m_cue->pass(view, {}, 5200);
    EXPECT_FALSE(geometry(m_cue->corner_window()).viewable);
    view.corner_cue_on = true;
    m_cue->pass(view, {}, 5300);
    EXPECT_FALSE(geometry(m_cue->corner_window()).viewable);
}

TEST_F(DeskCueScreen, CornerBadgeGoesOnVrchatsMonitorAndNeverOnAnotherProgramsVrchatWindow)
{
    // The screen split into a primary monitor on the left and one on the right, each
    // 640 × 800 (the display's output goes with the left one).
    Window const root = DefaultRootWindow(m_x.get());
    int count = 0;
    XRRMonitorInfo* before = XRRGetMonitors(m_x.get(), root, True, &count);
    ASSERT_TRUE(before != nullptr && count == 1 && before[0].noutput == 1);
    RROutput const output = before[0].outputs[0];
    XRRFreeMonitors(before);
    auto const add_monitor = [&](char const* name, int x, bool primary, bool with_output) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(m_x.get(), with_output ? 1 : 0);
        monitor->name = XInternAtom(m_x.get(), name, False);
        monitor->x = x;
        monitor->width = 640;
        monitor->height = 800;
        monitor->mwidth = 169;
        monitor->mheight = 211;
        monitor->primary = primary ? True : False;
        if (with_output)
            monitor->outputs[0] = output;
        XRRSetMonitor(m_x.get(), root, monitor);
        XRRFreeMonitors(monitor);
    };
    add_monitor("LEFT", 0, true, true);
    add_monitor("RIGHT", 640, false, false);
    XSync(m_x.get(), False);
    XRRMonitorInfo* after = XRRGetMonitors(m_x.get(), root, True, &count);
    XRRFreeMonitors(after);
    ASSERT_EQ(count, 2);

    platform::ScreenBox const on_left { 640 - 16 - 260, 800 - 64 - 16, 260, 64 };
    platform::ScreenBox const on_right { 1280 - 16 - 260, 800 - 64 - 16, 260, 64 };
    using Look = fakes::FakeX11WindowLook;
    struct Case {
        char const* what;
        std::vector<Look> windows;
        platform::ScreenBox badge;
    };
    Case const cases[] = {
        { "VRChat on the right", { Look { "VRChat", "UnityWndClass", 700, 30, 400, 300 } }, on_right },
        { "only a file browser titled VRChat, on the right: the primary monitor",
            { Look { "VRChat", "org.gnome.Nautilus", 700, 30, 400, 300 } }, on_left },
        { "the file browser first, VRChat after it",
            { Look { "VRChat", "org.gnome.Nautilus", 40, 30, 400, 300 }, Look { "VRChat", "UnityWndClass", 700, 30, 400, 300 } },
            on_right },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::unique_ptr<fakes::FakeX11Window>> windows;
        for (auto const& look : test.windows)
            windows.push_back(std::make_unique<fakes::FakeX11Window>(look));
        make_cue();
        m_cue->pass(at_desk(), { VrCue { 0, 3 } }, 0);
        EXPECT_EQ(geometry(m_cue->corner_window()).box, test.badge);
        m_cue.reset();
    }
}

TEST_F(DeskCueScreen, CameraWaitIsLoggedWhenItStartsAndStops)
{
    open_vrchat();
    auto view = at_desk();
    view.camera_wait = true;
    for (std::uint64_t now : { 0, 33, 66 })
        m_cue->pass(view, {}, now);
    view.camera_wait = false;
    m_cue->pass(view, {}, 100);
    EXPECT_EQ(m_log.count("[desk-cue] カメラの待ちの合図を消します"), 0U) << "the cue fades out first";
    m_cue->pass(view, {}, 400);
    auto const lines = m_log.lines();
    EXPECT_EQ(std::ranges::count(lines, "[desk-cue] カメラを開くのを待っています"), 1);
    EXPECT_EQ(std::ranges::count(lines, "[desk-cue] カメラの待ちの合図を消します"), 1);
}

}

namespace {

// Plain cards of the guide: wide 600 × 120 or upright 120 × 240, the first frame red and the
// second blue, so the screen tells which frame shows.
std::optional<RgbaPicture> plain_card(GuideCue, Lang, float phase, bool beside, std::uint32_t, bool)
{
    std::uint32_t const w = beside ? 120 : 600;
    std::uint32_t const h = beside ? 240 : 120;
    RgbaPicture picture { std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h };
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
        picture.pixels[i * 4] = phase == 0 ? 255 : 0;
        picture.pixels[i * 4 + 2] = phase == 0 ? 0 : 255;
        picture.pixels[i * 4 + 3] = 255;
    }
    return picture;
}

GuideCue guide_step(GuideStep step, std::uint8_t emphasis = 0) { return { emphasis, true, GuideOsc::On, step }; }

}

TEST_F(DeskCueScreen, BirdCardStandsOverVrchatAndAlternatesItsFrames)
{
    struct Case {
        bool animations;
        std::vector<std::pair<std::uint64_t, std::size_t>> frames;
    };
    Case const cases[] = {
        { true, { { 0, 0 }, { 3679, 0 }, { 3680, 1 }, { 3999, 1 }, { 4000, 0 }, { 7680, 1 } } },
        { false, { { 0, 0 }, { 3680, 0 }, { 7680, 0 } } },
    };
    open_vrchat(1000, 600);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.animations);
        make_cue(plain_card, c.animations);
        auto view = at_desk();
        view.guide = guide_step(GuideStep::Camera);
        for (auto const& [now, frame] : c.frames) {
            m_cue->pass(view, {}, now);
            EXPECT_EQ(m_cue->bird_frame(), frame) << now;
        }
        auto const seen = geometry(m_cue->bird_window());
        EXPECT_TRUE(seen.viewable);
        EXPECT_EQ(seen.input_rectangles, 0);
        EXPECT_EQ(seen.box, (place_bird_nav({ 40, 30, 1000, 600 }, 600, 120, false, 1.0)));
        EXPECT_EQ(m_cue->wait_limit_ms(), 100U);
    }
    EXPECT_EQ(m_log.count("[desk-cue] 鳥のナビ: ③ カメラを開く（上寄りに横長に）"), 2U);
    EXPECT_EQ(m_log.count("[desk-cue] 鳥のナビを VRChat の窓の上に出します"), 2U);

    // Asked for beside the camera panel on a window too narrow for it: still wide.
    make_cue(plain_card);
    auto view = at_desk();
    view.guide = guide_step(GuideStep::Shutter, 1);
    m_cue->pass(view, {}, 0);
    EXPECT_EQ(m_log.count("[desk-cue] 鳥のナビ: ④ シャッター（上寄りに横長に）"), 1U);
}

TEST_F(DeskCueScreen, BirdCardGivesWayToTheCentreCueAndLeavesAfterTheDoneStep)
{
    open_vrchat(1920, 1080);
    make_cue(plain_card);
    auto view = at_desk();
    view.guide = guide_step(GuideStep::Shutter, 1);
    m_cue->pass(view, {}, 0);
    EXPECT_EQ(m_log.count("[desk-cue] 鳥のナビ: ④ シャッター（カメラのパネルの右に縦に）"), 1U);
    m_cue->pass(view, {}, 300);
    ASSERT_TRUE(geometry(m_cue->bird_window()).viewable);

    // The centre cue shows: the bird fades out over 400 ms, then comes back after it.
    text(view, "Capture now", 400);
    m_cue->pass(view, {}, 500);
    EXPECT_EQ(m_log.count("[desk-cue] 鳥のナビを隠します（通知の合図を出している）"), 1U);
    EXPECT_TRUE(geometry(m_cue->bird_window()).viewable) << "still fading";
    m_cue->pass(view, {}, 900);
    EXPECT_FALSE(geometry(m_cue->bird_window()).viewable);
    m_cue->pass(view, {}, 2000);
    m_cue->pass(view, {}, 2100);
    EXPECT_TRUE(geometry(m_cue->bird_window()).viewable);

    // The done card counts the passes it shows (the first from the pass before) and goes
    // for good once that passes 4,999 ms.
    view.guide = guide_step(GuideStep::Done);
    (void)m_log.take();
    std::uint64_t now = 2200;
    for (; now <= 2100 + 5000; now += 100)
        m_cue->pass(view, {}, now);
    EXPECT_EQ(m_log.count("[desk-cue] 鳥のナビを隠します（「できた！」を見せ終えた）"), 0U);
    m_cue->pass(view, {}, now);
    EXPECT_EQ(m_log.count("[desk-cue] 鳥のナビを隠します（「できた！」を見せ終えた）"), 1U);
    m_cue->pass(view, {}, now + 500);
    EXPECT_FALSE(geometry(m_cue->bird_window()).viewable);

    // No guide at all: nothing more to say while it is hidden, and nothing to look for.
    view.guide.reset();
    m_cue->pass(view, {}, now + 600);
    EXPECT_EQ(m_log.count("[desk-cue] 鳥のナビを隠します（案内が無い"), 0U);
    EXPECT_EQ(m_cue->wait_limit_ms(), std::nullopt);
}

TEST_F(DeskCueScreen, AGuideCueKeptBackByVrchatsWindowIsLookedForAgain)
{
    make_cue(plain_card);
    auto view = at_desk();
    view.guide = guide_step(GuideStep::Camera);
    m_cue->pass(view, {}, 0);
    EXPECT_EQ(m_cue->bird_window(), nullptr);
    EXPECT_EQ(m_cue->wait_limit_ms(), 250U) << "no VRChat window yet: the next pass looks again";

    // The window appears with no state change and no request: a timed pass finds it.
    open_vrchat(1000, 600);
    m_cue->pass(view, {}, 250);
    ASSERT_NE(m_cue->bird_window(), nullptr);
    EXPECT_TRUE(geometry(m_cue->bird_window()).viewable);
}

TEST_F(DeskCueScreen, BirdCardShowsTheGuidesCardOverVrchat)
{
    struct Case {
        char const* what;
        std::int32_t client_x;
        std::int32_t client_width;
        std::int32_t client_height;
        GuideCue cue;
        bool beside;
        char const* line;
    };
    Case const cases[] = {
        // Wide enough for the place beside the camera panel, reaching left off the screen.
        { "small card beside the camera panel", -400, 1600, 760, guide_step(GuideStep::Shutter, 1), true,
            "[desk-cue] 鳥のナビ: ④ シャッター（カメラのパネルの右に縦に）" },
        { "wide card along the top", 40, 1000, 600, guide_step(GuideStep::Camera), false, "[desk-cue] 鳥のナビ: ③ カメラを開く（上寄りに横長に）" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        open_vrchat(c.client_width, c.client_height, c.client_x);
        make_cue(guide_bird_cards(), false);
        auto view = at_desk();
        view.guide = c.cue;
        m_cue->pass(view, {}, 0);
        m_cue->pass(view, {}, 300);
        EXPECT_EQ(m_log.count(c.line), 1U);

        // The card the desk cue draws for this step, drawn again here after it (a card drawn
        // on a thread that drew other texts before comes out the same).
        auto const width_limit = c.beside ? 0 : bird_nav_width_limit(c.client_width, 1.0);
        auto const card = guide_bird_cards()(c.cue, Lang::En, 0.0F, c.beside, width_limit, false);
        ASSERT_TRUE(card);
        auto const client = vrchat_window_state(*m_windows, "UnityWndClass");
        ASSERT_TRUE(client);
        EXPECT_EQ(client->width, c.client_width);
        auto const box = place_bird_nav({ client->left, client->top, client->width, client->height }, card->width, card->height, c.beside, 1.0);
        auto const seen = geometry(m_cue->bird_window());
        ASSERT_TRUE(seen.viewable);
        EXPECT_EQ(seen.box, box);
        ASSERT_GT(box.width, 0);
        ASSERT_GT(box.height, 0);
        ASSERT_GE(box.x, 0);
        ASSERT_GE(box.y, 0);
        ASSERT_LE(box.x + box.width, DisplayWidth(m_x.get(), DefaultScreen(m_x.get())));
        ASSERT_LE(box.y + box.height, DisplayHeight(m_x.get(), DefaultScreen(m_x.get())));

        // Without a compositor the screen shows the premultiplied pixels at the window's
        // opacity of 0.97: the card's paper, text and mascot land where the card has them.
        auto const expected = premultiplied_bgra(*card, static_cast<std::uint32_t>(box.width), static_cast<std::uint32_t>(box.height));
        auto const opacity = static_cast<std::uint32_t>(std::lround(0.97 * 255));
        XSync(m_x.get(), False);
        XImage* image = XGetImage(m_x.get(), DefaultRootWindow(m_x.get()), box.x, box.y, static_cast<unsigned>(box.width),
            static_cast<unsigned>(box.height), AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        std::size_t compared = 0;
        std::size_t differing = 0;
        std::vector<unsigned long> colours;
        for (int y = 0; y < box.height; y += 3) {
            for (int x = 0; x < box.width; x += 3) {
                auto const at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(box.width) + static_cast<std::size_t>(x)) * 4;
                if (expected[at + 3] != 255)
                    continue;
                auto const shown = XGetPixel(image, x, y) & 0xFFFFFF;
                auto const channel = [&](std::size_t i) { return (expected[at + i] * opacity + 127) / 255; };
                unsigned long const want = (channel(2) << 16) | (channel(1) << 8) | channel(0);
                bool const close = std::abs(static_cast<long>((shown >> 16) & 0xFF) - static_cast<long>((want >> 16) & 0xFF)) <= 2
                    && std::abs(static_cast<long>((shown >> 8) & 0xFF) - static_cast<long>((want >> 8) & 0xFF)) <= 2
                    && std::abs(static_cast<long>(shown & 0xFF) - static_cast<long>(want & 0xFF)) <= 2;
                ++compared;
                differing += close ? 0 : 1;
                if (std::ranges::find(colours, want) == colours.end() && colours.size() < 64)
                    colours.push_back(want);
            }
        }
        XDestroyImage(image);
        EXPECT_GT(compared, 100U);
        EXPECT_EQ(differing, 0U) << "of " << compared;
        EXPECT_GE(colours.size(), 8U) << "a drawn card, not a plain fill";
        m_cue.reset();
    }
}

namespace {

using namespace std::chrono_literals;

// Whether a cue window of the program is mapped on `display`'s screen.
bool cue_window_shown(Display* display)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool shown = false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes {};
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            shown = std::string_view(name) == "Velmarin status" && XGetWindowAttributes(display, children[i], &attributes)
                && attributes.map_state == IsViewable;
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return shown;
}

// The thread itself: with nothing on screen it sleeps until a request or the engine's
// wake-up, and a stop request ends its sleep.
TEST(DeskCueThread, SleepsUntilTheEnginesStateChangesAndEndsOnStop)
{
    velmarin::testing::PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.why();
    LogCapture log;
    fakes::FakeX11Window vrchat(fakes::FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 800, 600 });
    vrchat.focus();
    velmarin::testing::EngineFixture f;
    lock_state(*f.engine)->session.vrchat_running = true;
    // A recording already runs when the thread starts: its first pass looks without a wake.
    lock_state(*f.engine)->capture = CaptureMachine(CaptureRecording {});
    auto [sender, receiver] = make_channel<DeskCueRequest>();
    *f.engine->desk_cue_tx.lock() = std::move(sender);
    std::promise<void> ended;
    auto ended_seen = ended.get_future();
    std::jthread thread([&, rx = std::move(receiver)](std::stop_token stop) mutable {
        desk_cue_loop(std::move(rx), f.engine, stop);
        ended.set_value();
    });
    auto const logged = [&](std::string_view line, std::size_t times) {
        return velmarin::testing::eventually([&] { return log.count(line) == times; }, 10s);
    };
    EXPECT_TRUE(logged("[desk-cue] 録画中の合図を出します（● REC 1・2・3）", 1));

    // While the badge shows, the thread looks by itself: the recording's end needs no wake.
    lock_state(*f.engine)->capture = CaptureMachine(CaptureIdle {});
    EXPECT_TRUE(logged("[desk-cue] 録り終えたので合図を消します", 1));

    // Once the badge has faded and gone nothing shows and the thread sleeps; the status push
    // of the next recording, which tells the pages, wakes it too.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(nullptr), &XCloseDisplay);
    ASSERT_TRUE(x);
    EXPECT_TRUE(velmarin::testing::eventually([&] { return !cue_window_shown(x.get()); }, 10s));
    lock_state(*f.engine)->capture = CaptureMachine(CaptureRecording {});
    emit_status(*f.engine);
    EXPECT_TRUE(logged("[desk-cue] 録画中の合図を出します（● REC 1・2・3）", 2));

    thread.request_stop();
    EXPECT_EQ(ended_seen.wait_for(10s), std::future_status::ready) << "the stop request must end the thread's sleep";
    *f.engine->desk_cue_tx.lock() = std::nullopt;
}

}
