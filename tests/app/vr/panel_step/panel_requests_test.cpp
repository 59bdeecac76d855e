// SPDX-License-Identifier: MIT
// The spatial panel in the VR loop against the fake runtime under the engine's manual
// clock: showing and hiding it (the dashboard's button and tab, a pending show while the
// dashboard is open), the first-picture watchdog, the headset taken off and put on again,
// the head follow's dead zone and delay, the placement's widths and its step clear of a
// CanTalkVox board, the grab by the bar, the pointer's swipes and scrolling, and the
// requests' local heart.
#include "app/vr/panel_step/panel_requests.h"

#include "app/engine/engine_state.h"
#include "app/engine/status.h"
#include "app/settings.h"
#include "app/vr/spatial/panel_dispatch.h"
#include "app/vr/spatial/panel_feed_upkeep.h"
#include "app/vr/spatial/panel_pose.h"
#include "app/vr/thread/vr_session.h"
#include "app/vr/vr_loop_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace velmarin;
using namespace velmarin::testing;
using velmarin::vr::PanelAction;
using velmarin::vr::PanelHover;
using velmarin::vr::SpatialPanel;

namespace {

// The keys are copied into strings because the tests pass them to the fake runtime's lookups again
// and again.
std::string const panel_overlay_key(vr::panel_key);
std::string const bar_overlay_key(vr::panel_bar_key);

/// A pose at (x, y, z) turned `yaw_deg` about the vertical axis.
std::array<float, 12> turned_pose(float x, float y, float z, float yaw_deg)
{
    // A positive yaw turns the forward axis (minus the third column) towards negative x, which is
    // to the left. For 30 degrees forward becomes about (-0.5, 0, -0.87), so tests that expect a
    // panel in front of a turned head look for a negative x.
    float const a = yaw_deg * std::numbers::pi_v<float> / 180.0F;
    float const c = std::cos(a);
    float const s = std::sin(a);
    // Row by row, three rows of four, with the position in the last column. The tests therefore
    // read x, y and z from indexes 3, 7 and 11 of a flat transform.
    return { c, 0, s, x, 0, 1, 0, y, -s, 0, c, z };
}

// Keeps the row order of the flat array, so element row * 4 + col becomes [row][col]. The loop
// tests hand flat poses to the fake, while direct calls to the panel's functions take the nested
// form.
vr::Pose34 pose34(std::array<float, 12> const& m)
{
    return { { { m[0], m[1], m[2], m[3] }, { m[4], m[5], m[6], m[7] }, { m[8], m[9], m[10], m[11] } } };
}

float metres(vr::Vec3 const& a, vr::Vec3 const& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// Drives the whole VR loop tick by tick. Tests set a request flag, a setting or a device pose, let
// ticks pass, and then check three things: the panel's state, what the fake runtime was told, and
// the log.
class PanelLoopTest : public ::testing::Test, public VrLoopFixture {
protected:
    // As a member it is built after the VrLoopFixture base, so whatever that base logs during its
    // own construction comes before this capture.
    LogCapture log;

    PanelLoopTest()
    {
        // The drawing thread starts, but makes no drawer: the tests hand the first picture
        // over themselves.
        c().panel_drawing.make = [] { return std::optional<vr::SpatialDrawer> {}; };
        // The drawn panel, as VELMARIN_VR_WEBPANEL=0 gives it.
        panel().web_panel_enabled = false;
    }

    // Looked up afresh on each call instead of being kept as a reference, because a test may call
    // open() again and go on with the panel that the connection holds then.
    SpatialPanel& panel() { return *c().panel; }

    // Moves the manual clock on by `step` ms before every tick, so ticks(200) covers 2,200 ms. A
    // failed assertion leaves this helper alone; the calling test runs on, which is why later
    // failures can be mere consequences of the first one.
    void ticks(int n, std::int64_t step = 11)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(tick_after(step).kind, VrTickKind::Continue);
    }

    // The request is a flag that the loop takes on its next tick, so the button has been handled
    // when this returns, at a cost of 11 ms. With the headset off the flag stays set instead, and
    // tests of that case set it by hand.
    void press_dashboard_button()
    {
        panel().dashboard_toggle_request = true;
        ticks(1);
    }

    /// Shown through the dashboard's button, its first picture handed over, and placed.
    void show_and_place()
    {
        press_dashboard_button();
        panel().frame_handed_over = true;
        ticks(1);
        ASSERT_TRUE(panel().placed);
    }

    // Device 0 is the headset. The new pose and activity reach the panel on the next tick, not at
    // once; an activity of 0 means unused, as take_off() relies on.
    void set_head(std::array<float, 12> const& pose, std::int32_t activity = 1) { fake.set_device(0, true, pose.data(), activity, 0); }

    /// The headset unused long enough to count as taken off.
    void take_off()
    {
        // The head is put back at the origin before the headset comes off, so this is the pose
        // that a later putting on is compared with.
        set_head(pose_at(0, 1.6F, 0), 0);
        ticks(1);
        // One tick sees the headset unused, and a second tick 2,500 ms later makes it count as
        // taken off. A single tick would not let any unused time build up.
        ticks(1, 2'500);
        ASSERT_FALSE(shared().headset_worn.load());
    }
};

}

// Follows one panel through a full round: asked for, waiting for its picture, placed, checked a
// second later, hidden and shown again. The log texts are part of what is tested, down to the
// words for a first and a repeated show.
TEST_F(PanelLoopTest, TheDashboardButtonShowsThePanelAndHidesItAgain)
{
    ticks(2);
    EXPECT_FALSE(panel().shown);
    // The fallback is true, so a status that was never written fails here as well as one that says
    // the panel is shown.
    EXPECT_FALSE(lock_vr_status(shared())->panel.value_or(true));

    press_dashboard_button();
    EXPECT_TRUE(panel().shown);
    EXPECT_EQ(log.count("[vr] パネルを出します（ダッシュボードの［パネルを出す／閉じる］。初めて・描くスレッド あり・絵 まだ・ダッシュボード 閉じている）"), 1U);
    EXPECT_EQ(log.count("[vr] パネル: 最初の絵を待っています（描くスレッド 動いている・届いた絵 0 枚・渡し方 OpenGL 無し）"), 1U);
    EXPECT_FALSE(panel().placed) << "no picture reached SteamVR yet";
    EXPECT_TRUE(fake.calls_of("ShowOverlay " + std::to_string(panel().overlay)).empty());

    // Setting the flag stands for the drawing thread's delivery. No picture was counted, which is
    // why the log line expected below speaks of picture number 0.
    panel().frame_handed_over = true;
    ticks(1);
    EXPECT_TRUE(panel().placed);
    EXPECT_EQ(log.count("[vr] パネル: 最初の絵を SteamVR に渡せました（0 枚目）。置きます"), 1U);
    EXPECT_EQ(log.count("[vr] パネルを出しました（追従 fixed・幅 1.20 m・頭から 1.10 m・ShowOverlay 0・透明 false）"), 1U);
    auto const settings = fake.overlay_settings(panel_overlay_key);
    ASSERT_TRUE(settings);
    EXPECT_FLOAT_EQ(settings->width, 1.2F);
    EXPECT_FLOAT_EQ(settings->alpha, 1.0F);
    // The head looks along negative z, so a panel 1.1 m ahead has a z of about -1.1.
    EXPECT_NEAR(settings->transform[11], -1.1F, 0.02F) << "1.1 m in front of the head";
    EXPECT_TRUE(*lock_vr_status(shared())->panel);

    // A second later SteamVR is asked whether it shows the panel.
    ticks(1, 1'000);
    // Either answer about the overlay's visibility is accepted; the sum checks that exactly one of
    // the two lines was logged.
    EXPECT_EQ(log.count("[vr] パネル: SteamVR で見えています（透明 false）") + log.count("見えていません（IsOverlayVisible が false）"), 1U);

    press_dashboard_button();
    EXPECT_FALSE(panel().shown);
    EXPECT_FALSE(panel().placed);
    EXPECT_EQ(log.count("[vr] パネルを隠しました（ダッシュボードの［パネルを出す／閉じる］）"), 1U);
    EXPECT_FALSE(*lock_vr_status(shared())->panel);

    // Shown again: the drawing thread of the first show is reused.
    press_dashboard_button();
    EXPECT_EQ(log.count("[vr] パネルを出します（ダッシュボードの［パネルを出す／閉じる］。2 回目から・描くスレッド あり・絵 渡したことがある・ダッシュボード 閉じている）"), 1U);
}

// A show asked for while the dashboard is open is kept as pending and carried out when the
// dashboard closes. A panel already placed is not hidden but made see-through, so closing the
// dashboard needs no new show.
TEST_F(PanelLoopTest, WhileTheDashboardIsOpenAShowWaitsForItToClose)
{
    ticks(1);
    fake.set_dashboard_visible(true);
    press_dashboard_button();
    EXPECT_TRUE(panel().show_pending);
    EXPECT_FALSE(panel().shown);
    EXPECT_EQ(log.count("[vr] パネル: ダッシュボードを閉じたら出します（ダッシュボードの［パネルを出す／閉じる］）"), 1U);

    // The same button again changes nothing.
    press_dashboard_button();
    EXPECT_TRUE(panel().show_pending);
    EXPECT_EQ(log.count("[vr] パネル: もう出す予定です（ダッシュボードを閉じると出ます）"), 1U);

    // The tab opened while a show is pending: nothing more.
    panel().tab_opened = true;
    ticks(1);
    EXPECT_EQ(log.count("ダッシュボードのヴェルマのタブを開いたので"), 0U);

    fake.set_dashboard_visible(false);
    ticks(1);
    EXPECT_TRUE(panel().shown);
    EXPECT_FALSE(panel().show_pending);
    EXPECT_EQ(log.count("[vr] パネルを出します（ダッシュボードを閉じた。初めて・"), 1U);

    // Open again while placed: see-through, and visible again when it closes.
    panel().frame_handed_over = true;
    ticks(1);
    ASSERT_TRUE(panel().placed);
    fake.set_dashboard_visible(true);
    ticks(1);
    EXPECT_EQ(log.count("[vr] パネル: ダッシュボードが開いたので隠します"), 1U);
    // The panel and its bar are two overlays, so both have to turn see-through; a bar left visible
    // would hang alone in front of the dashboard.
    EXPECT_FLOAT_EQ(fake.overlay_settings(panel_overlay_key)->alpha, 0.0F);
    EXPECT_FLOAT_EQ(fake.overlay_settings(bar_overlay_key)->alpha, 0.0F);
    fake.set_dashboard_visible(false);
    ticks(1);
    EXPECT_FLOAT_EQ(fake.overlay_settings(panel_overlay_key)->alpha, 1.0F);
}

// The wait is measured from the tick that showed the panel. After 1,999 ms nothing happens, and
// the next 11 ms bring it to 2,010, past the limit of 2,000.
TEST_F(PanelLoopTest, AMissingFirstPictureRestartsTheDrawingOnceLoggedPerConnection)
{
    constexpr char const* line = "[vr] パネルの最初の絵が 2000 ms 届きません（描くスレッド 動いている）。中身の状態を送り直します";
    ticks(1);
    press_dashboard_button();
    ticks(1, 1'999);
    EXPECT_EQ(log.count(line), 0U) << "1,999 ms is still waiting";
    ticks(1);
    EXPECT_EQ(log.count(line), 1U);
    // The watch starts over; a later delay is not logged again.
    ticks(1, 2'100);
    EXPECT_EQ(log.count(line), 1U);
}

// Compares the head before and after the headset was off. A move of 0.3 m or a turn of 30 degrees
// is enough to place the panel anew; below both, it comes back where it was.
TEST_F(PanelLoopTest, TheHeadsetOffMakesThePanelSeeThroughAndPuttingItOnReplacesItOnlyAfterAMove)
{
    constexpr char const* stays = "[vr] パネル: 被り直しました（頭がほとんど動いていないので、置き直しません）";
    constexpr char const* replaced = "[vr] パネル: 被り直したので目の前に置き直します";
    struct Case {
        char const* name;
        std::array<float, 12> head;
        bool replace;
    };
    std::vector<Case> const cases {
        { "moved 0.29 m", pose_at(0.29F, 1.6F, 0), false },
        { "turned 29 degrees", turned_pose(0, 1.6F, 0, 29), false },
        { "moved 0.3 m", pose_at(0.3F, 1.6F, 0), true },
        { "turned 30 degrees", turned_pose(0, 1.6F, 0, 30.2F), true },
    };
    show_and_place();
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        // Every round starts from the same pose with the headset worn, whatever the round before
        // left behind. Emptying the log afterwards leaves the next take() with lines of this round
        // alone.
        set_head(pose_at(0, 1.6F, 0));
        ticks(2);
        (void)log.take();
        take_off();
        EXPECT_TRUE(panel().headset_removed);
        EXPECT_TRUE(panel().shown) << "the panel stays shown";
        EXPECT_FLOAT_EQ(fake.overlay_settings(panel_overlay_key)->alpha, 0.0F);
        auto const off = log.take();
        EXPECT_EQ(std::ranges::count(off, std::string("[vr] パネル: ヘッドセットを外したので透明にします（出したまま）")), 1);

        // A show or hide request waits for the headset; it is logged once a connection.
        panel().dashboard_toggle_request = true;
        ticks(1);
        EXPECT_TRUE(panel().dashboard_toggle_request);
        panel().dashboard_toggle_request = false;

        set_head(one.head);
        ticks(1);
        EXPECT_FALSE(panel().headset_removed);
        EXPECT_FLOAT_EQ(fake.overlay_settings(panel_overlay_key)->alpha, 1.0F);
        auto const taken = log.take();
        // Searches the lines taken in this round for a part of a line, so that a replacement in
        // one case cannot be mistaken for one in the next.
        auto const has = [&](char const* text) { return std::ranges::any_of(taken, [&](auto const& l) { return l.find(text) != std::string::npos; }); };
        EXPECT_EQ(has(replaced), one.replace);
        EXPECT_EQ(has(stays), !one.replace);
    }
    // count() still sees lines that take() has already handed out, so this covers all four rounds:
    // the waiting request was logged in one of them and kept quiet in the others.
    EXPECT_EQ(log.count("被ったら片づけます"), 1U);
}

// Two conditions guard the follow: the turn must be large enough, and it must last. 24 degrees
// held for 2,200 ms moves nothing, while 25.2 degrees starts the follow once 400 ms have passed.
TEST_F(PanelLoopTest, TheHeadFollowWaitsOutSmallTurnsAndFollowsA25DegreeTurnAfter400ms)
{
    // Changed before the show, so that the panel is placed with the head as its target; the count
    // of the log line below checks that the setting had arrived.
    lock_state(engine())->settings.vr_panel_follow = "head";
    ticks(1, 200);
    show_and_place();
    EXPECT_EQ(log.count("追従 head"), 1U);
    // The x position is kept because a turn of the head on the spot would carry the panel
    // sideways, which shows up in this number first.
    auto const start = fake.overlay_settings(panel_overlay_key)->transform[3];

    set_head(turned_pose(0, 1.6F, 0, 24));
    ticks(200);
    EXPECT_EQ(log.count("[vr] パネル（頭）: 付いていきます"), 0U);
    EXPECT_FLOAT_EQ(fake.overlay_settings(panel_overlay_key)->transform[3], start) << "24 degrees: the panel stays";

    set_head(turned_pose(0, 1.6F, 0, 25.2F));
    ticks(37); // the first of them starts the wait; the last is 396 ms later
    EXPECT_EQ(log.count("[vr] パネル（頭）: 付いていきます"), 0U);
    // The 38th tick is 37 steps after the one that started the wait, or 407 ms, the first tick
    // past 400.
    ticks(1);
    EXPECT_EQ(log.count("[vr] パネル（頭）: 付いていきます"), 1U);
    // 2,200 ms are enough for the panel to glide to its new place and stop, so the position
    // checked next is the resting one.
    ticks(200);
    EXPECT_EQ(log.count("[vr] パネル（頭）: 止まりました"), 1U);
    // Settled in front of the turned head: 1.1 m along its forward, to the left.
    EXPECT_NEAR(fake.overlay_settings(panel_overlay_key)->transform[3], -1.1F * std::sin(25.2F * std::numbers::pi_v<float> / 180), 0.02F);
}

namespace {

/// The panel's outside world for direct calls: the fake runtime's tables, and records of
/// what reaches the engine.
class RecordingHost final : public vr::PanelHost {
public:
    explicit RecordingHost(VrConnection& connection)
        : c(connection)
    {
    }
    // A reference to the fixture's connection, which has to outlive the host; the fixtures below
    // hold the host as a member of a class derived from the connection's owner.
    VrConnection& c;
    std::vector<std::pair<PanelFollow, PanelSlot>> slots;
    std::vector<std::uint8_t> pulses;
    std::vector<vr::PanelRequests> requests;
    std::vector<PanelAction> actions;

    openvr::FnTable const& overlays() override { return c.overlay_table; }
    openvr::FnTable const& system() override { return c.system_table; }
    vr::ForeignOverlays& foreign() override { return c.foreign_overlays; }
    std::span<openvr::Handle const> other_overlays() override { return {}; }
    void forget_overlay_handle(openvr::Handle) override { }
    void pulse_haptic(std::uint8_t hand, float, float) override { pulses.push_back(hand); }
    bool has_texture_cache() override { return false; }
    void mark_textures_stale(openvr::Handle) override { }
    // No drawer is ever given, so nothing draws in the background while a test steps the panel by
    // hand.
    std::optional<vr::PanelDrawerHandle> spawn_drawer() override { return std::nullopt; }
    void update_grab_bar(SpatialPanel&, std::uint8_t) override { }
    void set_panel_slot(PanelFollow target, PanelSlot slot) override { slots.emplace_back(target, slot); }
    void store_follow(PanelFollow) override { }
    void drop_status_view() override { }
    void count_panel_toggle() override { }
    std::string shortcut_label_ja(CaptureShortcut) override { return "右スティック上"; }
    void log_shortcut_binding(CaptureShortcut, std::uint8_t) override { }
    // Requests are recorded and not carried out. A test that wants their effect calls
    // panel_request_dispatch itself.
    void dispatch(SpatialPanel&, vr::PanelRequests list) override { requests.push_back(std::move(list)); }
    void run_panel_action(PanelAction action) override { actions.push_back(action); }
    void apply_panel_action(PanelAction) override { }
    std::uint64_t connection_ms() override { return 100'000; }
    /// What reached the web page, one line a call: "down 1 245.26,100.04" (the hook's kind,
    /// the hand, the point), "mouse 1,2", "wheel 1,2 -12.50", "click 1,2", "script ...".
    std::vector<std::string> web;
    void web_pointer(VrPointerKind kind, PagePoint at, std::uint8_t hand) override
    {
        // Coordinates are printed without a fixed precision, so expected strings show the very
        // value the hook received: 460 stays "460", and a value not rounded beforehand would print
        // all its digits.
        web.push_back(fmt::format("{} {} {},{}", vr_pointer_word(kind), hand, at.x, at.y));
    }
    void web_mouse_move(PagePoint at) override { web.push_back(fmt::format("mouse {},{}", at.x, at.y)); }
    // The wheel's distance, unlike the point, is printed with two decimals, which hides rounding
    // noise such as that of 13.2 * 0.6389 * 1.5.
    void web_wheel(PagePoint at, double delta) override { web.push_back(fmt::format("wheel {},{} {:.2f}", at.x, at.y, delta)); }
    void web_click(PagePoint at) override { web.push_back(fmt::format("click {},{}", at.x, at.y)); }
    void web_script(std::string script) override { web.push_back("script " + script); }
};

// Starts with a panel that already counts as shown and placed, so that a single step (placing,
// grabbing, pointing) can be called with a hand-made tick and a clock of the test's choice.
class PanelPlaceTest : public PanelLoopTest {
protected:
    RecordingHost host { c() };
    // Each tick holds a pointer to this member, so a place changed here is seen even by a tick
    // that was made earlier.
    PanelSlots slots {};

    PanelPlaceTest()
    {
        // One real tick comes first so that the connection is up and the loop holds device poses,
        // which base_tick() copies.
        ticks(1);
        // The flags are set by hand, skipping the show request and the wait for a picture. Several
        // tests call place_panel first, because these flags alone give the overlays no pose.
        panel().shown = true;
        panel().placed = true;
        panel().overlays_shown = true;
        panel().last_transparent = false;
    }

    // A worn headset at 1.6 m with both controllers 0.4 m below it and 0.3 m ahead. Index 0 is the
    // left hand and index 1 the right. Time stands still unless a test passes another value or
    // adds to now_ms, so limits in milliseconds can be hit exactly.
    vr::PanelTick base_tick(std::uint64_t now = 10'000)
    {
        vr::PanelTick tick;
        tick.slots = &slots;
        tick.head = pose34(pose_at(0, 1.6F, 0));
        tick.device_poses = c().loop.poses;
        tick.hands[0].device = 1;
        tick.hands[1].device = 2;
        tick.hands[0].pose = pose34(pose_at(-0.2F, 1.2F, -0.3F));
        tick.hands[1].pose = pose34(pose_at(0.2F, 1.2F, -0.3F));
        tick.now_ms = now;
        return tick;
    }
};

}

// Widths are stored in millimetres and used in metres. A value slightly outside a target's range
// is pulled to the nearest limit, so 1401 gives 1.4 m, while one far outside discards the stored
// place and uses the default.
TEST_F(PanelPlaceTest, TheStoredWidthIsKeptWithinTheTargetsLimits)
{
    struct Case {
        PanelFollow follow;
        std::int32_t width_mm;
        float expected;
    };
    for (auto const& one : std::vector<Case> {
             { PanelFollow::Fixed, 1401, 1.4F },
             { PanelFollow::Fixed, 299, 0.3F },
             { PanelFollow::Head, 800, 0.8F },
             { PanelFollow::Right, 199, 0.2F },
             { PanelFollow::Left, 551, 0.55F },
             // Widths the settings' reader does not take: the target's default slot.
             { PanelFollow::Fixed, 2000, 1.2F },
             { PanelFollow::Right, 100, 0.36F },
         }) {
        SCOPED_TRACE(static_cast<int>(one.follow));
        // Clearing the places leaves the target under test as the only one with a stored place, so
        // a width read from the wrong target would show.
        slots = {};
        auto slot = default_panel_slot(static_cast<std::uint8_t>(one.follow));
        slot.width = one.width_mm;
        // The order must match the numbers of PanelFollow, because the follow value is used as the
        // index. A reordered list would store the width for another target.
        std::array<std::optional<PanelSlot>*, 4> const by_target { &slots.fixed, &slots.head, &slots.right, &slots.left };
        *by_target[static_cast<std::size_t>(one.follow)] = slot;
        panel().follow = one.follow;
        ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
        EXPECT_FLOAT_EQ(fake.overlay_settings(panel_overlay_key)->width, one.expected);
        // Transform type 0 is a pose in the room and type 1 a pose relative to a tracked device.
        EXPECT_EQ(fake.overlay_settings(panel_overlay_key)->transform_type == 0, one.follow == PanelFollow::Fixed || one.follow == PanelFollow::Head)
            << "before the head in the room, on a hand relative to its controller";
    }
    // Without the hand's controller or the head nothing is placed; each is logged once.
    panel().follow = PanelFollow::Right;
    auto tick = base_tick();
    // A device index equal to the maximum lies just past the last valid one and means that this
    // hand has no controller.
    tick.hands[1].device = openvr::max_tracked_devices;
    EXPECT_FALSE(vr::place_panel(host, panel(), tick));
    EXPECT_FALSE(vr::place_panel(host, panel(), tick));
    EXPECT_EQ(log.count("[vr] パネルを手に付けられません（コントローラーが無い）"), 1U);
    panel().follow = PanelFollow::Fixed;
    tick.head.reset();
    EXPECT_FALSE(vr::place_panel(host, panel(), tick));
    EXPECT_EQ(log.count("[vr] パネルを置けません（頭の位置が分からない）"), 1U);
}

// First a narrow board overlaps the panel's lower edge a little and a raise clears it. Then a
// board of the panel's own size covers it entirely; no raise helps, and the panel stays at its
// normal height.
TEST_F(PanelPlaceTest, APanelOverACanTalkVoxBoardIsRaisedByTheFirstFreeStep)
{
    // Where the panel goes: 1.2 m wide, 0.75 m tall, its bottom edge 0.375 m below its centre.
    // A board as wide, 0.1 m tall, in the panel's plane and reaching 3 cm over its bottom edge.
    auto const at = vr::mat34_mul(pose34(pose_at(0, 1.6F, 0)), vr::slot_pose(default_panel_slot(0)));
    auto board_below = [&](float overlap) {
        auto board = at;
        // The distance between the two centres is half the panel's height plus half the board's,
        // less the overlap. An overlap of 0.03 gives 0.395 m, and 0.425 gives 0, which puts the
        // board's centre on the panel's.
        float const down = 0.375F + 0.05F - overlap;
        for (int row = 0; row < 3; ++row)
            board[row][3] -= board[row][1] * down;
        std::array<float, 12> flat {};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                flat[row * 4 + col] = board[row][col];
        return flat;
    };
    float transform[12];
    auto const small = board_below(0.03F);
    std::copy(small.begin(), small.end(), transform);
    fake.add_foreign_overlay("com.cantalkvox.cantalkvox.keyboard", "keyboard");
    // The height follows from the width and the picture size: 1.2 m * 100 / 1200 is 0.1 m. The
    // larger board further down gets 1.2 * 900 / 1440, or 0.75 m, the panel's own height.
    fake.place_overlay("com.cantalkvox.cantalkvox.keyboard", true, 1.2F, 1200, 100, -1, transform);
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    EXPECT_EQ(log.count("[vr] パネル: CanTalkVox の板と重ならないよう 4 cm 上げました"), 1U) << "3 cm of overlap: the second step";
    EXPECT_NEAR(panel().raise_m, 0.04F, 1e-4F);

    // A board as large as the panel, where the panel would be: no step frees it.
    fake.remove_overlay("com.cantalkvox.cantalkvox.keyboard");
    auto const large = board_below(0.425F);
    std::copy(large.begin(), large.end(), transform);
    fake.add_foreign_overlay("com.cantalkvox.cantalkvox.quick", "quick");
    fake.place_overlay("com.cantalkvox.cantalkvox.quick", true, 1.2F, 1440, 900, -1, transform);
    // The clock has not moved since the first placement, so the time of the last scan is cleared
    // to have the overlays looked up again; otherwise the new board could go unnoticed.
    c().foreign_overlays.last_scan_ms = 0;
    (void)log.take();
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    EXPECT_FLOAT_EQ(panel().raise_m, 0.0F);
    // The one line found is that of the first board, as count() includes lines already taken.
    EXPECT_EQ(log.count("上げました"), 1U) << "no new line";
}

// The bar can still be grabbed shortly after the laser has slipped off it. The hover state is left
// unset in the loop, so the time since the bar was last pointed at decides alone: 150 ms grabs,
// 151 does not.
TEST_F(PanelPlaceTest, TheGripGrabsTheBarWithin150msOfPointingAtIt)
{
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    for (std::uint64_t const ago : { 150U, 151U }) {
        SCOPED_TRACE(ago);
        // Without the reset the grab of the first round would still be there in the second, and
        // the check for 151 ms would fail for the wrong reason.
        panel().grab.reset();
        auto tick = base_tick();
        panel().bar_pointed_at[1] = tick.now_ms - ago;
        tick.hands[1].grip_pressed = true;
        tick.hands[1].grip_held = true;
        vr::panel_grab_step(host, panel(), tick);
        EXPECT_EQ(panel().grab.has_value(), ago == 150);
    }
    EXPECT_EQ(log.count("[vr] パネルを掴みました（右手・グリップ）"), 1U);
    EXPECT_EQ(fake.overlay_settings(panel_overlay_key)->transform_type, 1) << "it hangs on the hand";

    // The hand the panel follows cannot grab it.
    panel().grab.reset();
    panel().follow = PanelFollow::Right;
    auto tick = base_tick();
    tick.hands[1].grip_pressed = true;
    // The laser is on the bar at this very moment, so the refusal comes from the follow target and
    // not from the time limit.
    panel().hover[1] = PanelHover::Bar;
    vr::panel_grab_step(host, panel(), tick);
    EXPECT_FALSE(panel().grab);
}

// Takes one grab through its stages in order: start, push, resize and release. Each stage builds
// on the state the one before left in the panel, so the calls cannot be reordered.
TEST_F(PanelPlaceTest, MovingTheGrabbingHandTowardThePanelPushesItFurther)
{
    slots.fixed = default_panel_slot(0);
    // Starting at 0.6 m leaves room to grow: times e^0.5 it becomes about 0.99 m. From the default
    // of 1.2 m the result would run into the limit of 1.4 m and hide the formula.
    slots.fixed->width = 600;
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    auto tick = base_tick();
    panel().hover[1] = PanelHover::Bar;
    tick.hands[1].grip_pressed = true;
    tick.hands[1].grip_held = true;
    vr::panel_grab_step(host, panel(), tick);
    ASSERT_TRUE(panel().grab);
    vr::Vec3 const head { 0, 1.6F, 0 };
    float const before = metres(head, vr::pose_position(*panel().world_pose));

    // 0.1 m along the head-to-panel direction.
    auto const direction = panel().grab->head_to_panel;
    auto moved = *tick.hands[1].pose;
    for (int row = 0; row < 3; ++row)
        moved[row][3] += direction[row] * 0.1F;
    tick.hands[1].pose = moved;
    // The press belongs to the first tick alone; from here on it is the held grip that keeps the
    // grab alive.
    tick.hands[1].grip_pressed = false;
    tick.now_ms += 11;
    vr::panel_grab_step(host, panel(), tick);
    float const after = metres(head, vr::pose_position(*panel().world_pose));
    // The panel moves with the hand and is pushed on by an extra share that grows with the
    // distance: 0.1 + 2 * 0.1 * 1.33 is about 0.37 m for 0.1 m of hand movement.
    EXPECT_NEAR(after - before, 0.1F + 2 * 0.1F * (1 + 0.1F / 0.3F), 0.02F);

    // The trigger held: the panel stands still and widens by e^(2.5 s).
    float const width = panel().width_m;
    tick.hands[1].trigger_held = true;
    tick.hands[1].ray = { true, vr::pose_position(moved), direction };
    // The first step with the trigger held switches to resizing and takes the hand's present
    // position as its start, so the earlier push does not count towards the width.
    vr::panel_grab_step(host, panel(), tick);
    EXPECT_EQ(log.count("[vr] パネルの大きさを変えます（右手）"), 1U);
    // 0.2 m towards the panel gives an exponent of 2.5 * 0.2 = 0.5, so the width grows by a factor
    // of about 1.65. The clock stands still here, which shows that the distance sets the width and
    // not the time.
    for (int row = 0; row < 3; ++row)
        moved[row][3] += direction[row] * 0.2F;
    tick.hands[1].pose = moved;
    vr::panel_grab_step(host, panel(), tick);
    EXPECT_NEAR(panel().width_m, width * std::exp(0.5F), 1e-3F);

    // Released: the place is remembered for fixed with its width.
    tick.hands[1].grip_held = false;
    vr::panel_grab_step(host, panel(), tick);
    EXPECT_FALSE(panel().grab);
    ASSERT_EQ(host.slots.size(), 1U);
    EXPECT_EQ(host.slots[0].first, PanelFollow::Fixed);
    // The place is stored in whole millimetres, so the width in metres is rounded to the nearest
    // one before comparing.
    EXPECT_EQ(host.slots[0].second.width, static_cast<std::int32_t>(std::lround(panel().width_m * 1000)));
}

// Letting go always leaves the panel where it is, but a place 5 m from the head is not stored, so
// the next show does not open the panel out there. Its width is raised to the limit of 1.4 m
// instead.
TEST_F(PanelPlaceTest, AReleaseFarFromTheHeadKeepsThePlaceButRemembersNothing)
{
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    auto far = pose34(pose_at(0, 1.6F, -5));
    // The grab is written by hand as a resize, whose held pose is the one the release uses. That
    // puts the panel 5 m away without having to simulate the hand's way there.
    panel().grab = vr::PanelGrab { .kind = vr::PanelGrabKind::Resize, .hand = 1, .resize_pose = far };
    vr::release_panel_grab(host, panel(), base_tick(), "離した");
    EXPECT_TRUE(host.slots.empty());
    EXPECT_EQ(log.count("覚えない"), 1U);
    EXPECT_NEAR(fake.overlay_settings(panel_overlay_key)->transform[11], -5.0F, 1e-4F) << "the panel stays where it was let go";
    EXPECT_EQ(log.count("[vr] パネル: 遠いので文字が読めるよう幅を 1.40 m にします"), 1U);
}

// A new follow target would move the panel out of the grabbing hand, so the change is held back
// until the grip is let go.
TEST_F(PanelPlaceTest, AFollowChangeDuringAGrabIsAppliedWhenTheGrabEnds)
{
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    auto tick = base_tick();
    tick.follow_setting = PanelFollow::Fixed;
    // This first update makes the panel know the setting as fixed, so that the later switch to the
    // head counts as a change.
    vr::spatial_panel_update(host, panel(), tick);
    panel().grab = vr::PanelGrab { .kind = vr::PanelGrabKind::Move, .hand = 1, .started_at = tick.now_ms };
    tick.follow_setting = PanelFollow::Head;
    tick.hands[1].grip_held = true;
    vr::spatial_panel_update(host, panel(), tick);
    EXPECT_EQ(panel().follow, PanelFollow::Fixed) << "not during the grab";
    tick.hands[1].grip_held = false;
    vr::spatial_panel_update(host, panel(), tick);
    EXPECT_FALSE(panel().grab);
    // The target is checked after one more update, because the update that ends the grab need not
    // yet apply the waiting change.
    vr::spatial_panel_update(host, panel(), tick);
    EXPECT_EQ(panel().follow, PanelFollow::Head);
    EXPECT_EQ(log.count("[vr] パネルの追従先: head"), 1U);
}

// Each press scales the width by a fixed ratio. At a limit nothing is stored, so a press there
// cannot overwrite the remembered place with an identical one.
TEST_F(PanelPlaceTest, TheWidthButtonsStopAtTheLimits)
{
    slots.fixed = default_panel_slot(0);
    slots.fixed->width = 1400;
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    vr::panel_place_button(host, panel(), base_tick(), PanelAction::resize_panel(true));
    EXPECT_TRUE(host.slots.empty()) << "bigger at 1.4 m";
    vr::panel_place_button(host, panel(), base_tick(), PanelAction::resize_panel(false));
    ASSERT_EQ(host.slots.size(), 1U);
    // 1400 mm shrinks to 1217, a division by about 1.15. The log line rounds the same width to
    // 1.22 m.
    EXPECT_EQ(host.slots[0].second.width, 1217);
    EXPECT_EQ(log.count("[vr] パネルの幅: 1.22 m"), 1U);

    slots.fixed->width = 300;
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    auto near = base_tick();
    // With the head's position unknown the refusal still has to come, so the limit is checked on
    // the width alone and does not depend on being able to place the panel.
    near.head.reset();
    vr::panel_place_button(host, panel(), near, PanelAction::resize_panel(false));
    EXPECT_EQ(log.count("[vr] パネル: これより小さくすると文字が読めないので、幅はそのまま（0.30 m）"), 1U);
}

// A sideways drag counts as a swipe from 160 picture pixels on. Starting at x = 700, a release at
// 859 is 159 pixels and does nothing, and one at 860 turns to the day before.
TEST_F(PanelPlaceTest, ASideSwipeTurnsTheDayOnlyPast160px)
{
    panel().show_requested_at = 0;
    panel().frame_handed_over = true;
    // Sends one gesture in two calls, so it also shows that the press is remembered from one tick
    // to the next. `pressed` is false when the press itself is expected to be dropped, since there
    // is no drag to check then.
    auto swipe = [&](float to_x, bool pressed = true) {
        std::vector<vr::PanelPointerEvent> const events {
            { 1, vr::PanelPointerKind::Press, true, 700, 500 },
            { 1, vr::PanelPointerKind::Move, true, 739, 500 },
            { 1, vr::PanelPointerKind::Move, true, to_x, 500 },
            { 1, vr::PanelPointerKind::Release, true, to_x, 500 },
        };
        auto tick = base_tick();
        tick.events = events;
        auto const swiping_after_39 = [&] {
            auto partial = tick;
            // Press and first move go in alone, so the swipe state can be read at 39 pixels,
            // before the long move arrives.
            partial.events = std::span(events).first(2);
            vr::panel_pointer_step(host, panel(), partial);
            return panel().swipe[1];
        }();
        if (pressed) {
            EXPECT_EQ(swiping_after_39, 0) << "39 px: still a click or a drag";
        }
        tick.events = std::span(events).subspan(2);
        vr::panel_pointer_step(host, panel(), tick);
    };
    swipe(859);
    EXPECT_EQ(log.count("横に払いました"), 0U) << "159 px";
    swipe(860);
    EXPECT_EQ(log.count("[vr] パネル: 横に払いました（160 px → DayPrev）"), 1U);
    EXPECT_EQ(log.count("[vr] パネル: 押しました Panel(DayPrev)"), 1U);

    // A press in the first 300 ms after the show is dropped.
    panel().show_requested_at = 9'800;
    swipe(860, false);
    EXPECT_EQ(log.count("横に払いました"), 1U);
}

// The tilt has a dead zone: 0.14 does nothing. At full tilt the content moves 1,200 pixels a
// second, which is 13.2 for a step of 11 ms, and pulling the stick back scrolls down.
TEST_F(PanelPlaceTest, TheStickScrollsTheAreaUnderTheLaser)
{
    // A large limit keeps the end of the content out of the way, so the scroll distances are those
    // of the stick alone.
    panel().content_max = 10'000;
    auto tick = base_tick();
    tick.hands[1].on_panel = true;
    tick.hands[1].x = 800;
    tick.hands[1].y = 500;
    tick.stick = 0.14F;
    vr::panel_pointer_step(host, panel(), tick);
    EXPECT_FLOAT_EQ(panel().home.content_scroll, 0.0F);
    tick.stick = -1.0F;
    vr::panel_pointer_step(host, panel(), tick);
    // No time has passed since the call before, yet the position moves: the first step of a scroll
    // counts as 11 ms instead of zero.
    EXPECT_NEAR(panel().home.content_scroll, 13.2F, 1e-3F) << "11 ms on the first step";
    tick.now_ms += 11;
    vr::panel_pointer_step(host, panel(), tick);
    EXPECT_NEAR(panel().home.content_scroll, 26.4F, 1e-3F);
    EXPECT_EQ(log.count("[vr] パネル: スティックでスクロールしました（倒し具合 -1.00）"), 1U);
}

// The nearest thing under the laser wins. The bar is hit at 0.9 m and takes the hover, until a
// board appears 0.3 m in front of the hand and the panel gives way to it.
TEST_F(PanelPlaceTest, ALaserOnACanTalkVoxBoardYieldsAndOnTheBarHovers)
{
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    auto tick = base_tick();
    tick.hands[1].ray = { true, { 0.2F, 1.2F, -0.3F }, { 0, 0, -1 } };
    fake.set_overlay_hit(bar_overlay_key, true, 0.5F, 0.5F, 0.9F);
    vr::panel_pointer_step(host, panel(), tick);
    EXPECT_EQ(panel().hover[1], PanelHover::Bar);
    EXPECT_EQ(log.count("[vr] パネルのバーを指しました（右手）"), 1U);
    // A single pulse for the right hand marks the laser's arrival on the bar.
    EXPECT_EQ(host.pulses, std::vector<std::uint8_t> { 1 });
    EXPECT_EQ(panel().bar_distance[1], 0.9F);

    float transform[12];
    // The hand is at z = -0.3 and points along negative z, so a board at -0.6 lies straight in its
    // way, 0.3 m off, matching the hit distance set for it below.
    auto const board = pose_at(0.2F, 1.2F, -0.6F);
    std::copy(board.begin(), board.end(), transform);
    fake.add_foreign_overlay("com.cantalkvox.cantalkvox.keyboard", "keyboard");
    fake.place_overlay("com.cantalkvox.cantalkvox.keyboard", true, 0.5F, 500, 250, -1, transform);
    fake.set_overlay_hit("com.cantalkvox.cantalkvox.keyboard", true, 0.5F, 0.5F, 0.3F);
    // The board was added after the first step had looked the overlays up, so the last scan's time
    // is cleared to have it found on the next step.
    c().foreign_overlays.last_scan_ms = 0;
    tick.now_ms += 11;
    vr::panel_pointer_step(host, panel(), tick);
    EXPECT_EQ(panel().hover[1], PanelHover::Yield);
    EXPECT_EQ(log.count("[vr] パネル: CanTalkVox の板に当たっているので譲ります（右手）"), 1U);
}

// The same clip can be cached in several day logs, here under a group and under the player's own.
// The reaction has to change in all of them at once, or two views of one clip would disagree.
TEST(PanelRequestsHeart, TheHeartShowsAtOnceInEveryCachedCopy)
{
    struct Case {
        char const* name;
        // 0 is the heart, 1 the laugh and 255 no reaction. Choosing the heart over a laugh moves
        // one count across: hearts 2 to 3, laughs 3 to 2.
        std::uint8_t own;
        bool on;
        std::array<std::uint32_t, 2> counts; // heart, laugh before
        std::array<std::uint32_t, 2> expected;
        std::uint8_t own_after;
    };
    for (auto const& one : std::vector<Case> {
             { "heart over laugh", 1, true, { 2, 3 }, { 3, 2 }, 0 },
             { "heart again", 0, true, { 2, 3 }, { 2, 3 }, 0 },
             { "taken back", 0, false, { 2, 3 }, { 1, 3 }, 255 },
             { "nothing to take back", 255, false, { 2, 3 }, { 2, 3 }, 255 },
             { "a code past fire counts as the heart", 9, false, { 0, 3 }, { 0, 3 }, 255 },
         }) {
        SCOPED_TRACE(one.name);
        vr::FeedData data;
        vr::ClipRow row;
        row.id = "c1";
        row.my_reaction = one.own;
        row.reaction_counts[0] = one.counts[0];
        row.reaction_counts[1] = one.counts[1];
        vr::ClipRow other;
        other.id = "c2";
        other.reaction_counts[0] = 7;
        // The stored entries are shared and constant, so a change means replacing an entry with an
        // altered copy; anyone still holding the old one keeps reading it undisturbed.
        data.day_logs.change([&](auto& logs) {
            logs[{ "g1", "2026-12-18" }] = std::make_shared<vr::DayLogEntry const>(vr::DayLogEntry { {}, { row, other } });
            logs[{ "me", "2026-12-18" }] = std::make_shared<vr::DayLogEntry const>(vr::DayLogEntry { {}, { row } });
        });
        vr::react_locally(data, "c1", one.on);
        // The counter goes up once per call, not once per changed copy, and it does so even in the
        // cases where no count moves.
        EXPECT_EQ(data.change_counter, 1U);
        for (auto const& [key, entry] : *data.day_logs) {
            auto const& changed = entry->rows[0];
            EXPECT_EQ(changed.reaction_counts[0], one.expected[0]) << key.first;
            EXPECT_EQ(changed.reaction_counts[1], one.expected[1]) << key.first;
            EXPECT_EQ(changed.my_reaction, one.own_after) << key.first;
        }
        // The other clip in the same log is copied along with its neighbour and has to keep its
        // counts.
        EXPECT_EQ(data.day_logs->at({ "g1", "2026-12-18" })->rows[1].reaction_counts[0], 7U) << "another clip";
    }
}

namespace {

/// Counts a request kind in the host's dispatched lists.
std::size_t count_kind(std::vector<vr::PanelRequests> const& lists, std::uint8_t kind)
{
    std::size_t n = 0;
    for (auto const& list : lists)
        n += static_cast<std::size_t>(std::ranges::count_if(list, [&](auto const& r) { return vr::panel_request_kind(r) == kind; }));
    return n;
}

// Adds a feed to the placed panel. Tests write what the server would have sent into the feed's
// state, run the upkeep at times they choose, and look at the requests it hands to the host.
class PanelFeedTest : public PanelPlaceTest {
protected:
    PanelFeedTest() { panel().feed = vr::make_panel_feed(); }

    // Replaces the whole log of one group and day with the given clips, and raises the change
    // counter so that the upkeep notices. The lock is released on return, before the test runs the
    // upkeep.
    void put_day_log(std::vector<std::pair<std::string, std::string>> const& clips)
    {
        auto state = vr::lock_feed_state(*panel().feed);
        vr::DayLogEntry entry;
        for (auto const& [id, user] : clips) {
            vr::ClipRow row;
            row.id = id;
            row.user_id = user;
            entry.rows.push_back(row);
        }
        state->data.day_logs.change([&](auto& logs) { logs[{ "g1", "2026-12-18" }] = std::make_shared<vr::DayLogEntry const>(entry); });
        state->data.self_id = "me-id";
        ++state->data.change_counter;
    }
};

}

// Reads of the logs are spaced by 120 s while the live stream is up and by 30 s without it. A
// signal on the stream skips the wait for the kind of data it names and leaves the others alone.
TEST_F(PanelFeedTest, ReadsAreThrottledAndALiveSignalAsksAgainAtOnce)
{
    // These are the request numbers that panel_request_kind() gives; 0 stands for the basics,
    // which are read a single time in this test.
    constexpr std::uint8_t logs_kind = 3;
    constexpr std::uint8_t groups_kind = 1;
    vr::PanelLiveTake live { .present = true, .connected = true };
    vr::panel_feed_upkeep(host, panel(), live, 10'000);
    EXPECT_EQ(count_kind(host.requests, 0), 1U) << "the basics, once";
    EXPECT_EQ(count_kind(host.requests, logs_kind), 1U);
    vr::panel_feed_upkeep(host, panel(), live, 10'000 + 119'999);
    EXPECT_EQ(count_kind(host.requests, logs_kind), 1U) << "with the live stream up: 120 s";
    vr::panel_feed_upkeep(host, panel(), live, 10'000 + 120'000);
    EXPECT_EQ(count_kind(host.requests, logs_kind), 2U);

    vr::note_live_signal(live, "clips");
    vr::panel_feed_upkeep(host, panel(), live, 10'000 + 120'001);
    EXPECT_EQ(count_kind(host.requests, logs_kind), 3U) << "a clips signal asks at once";
    EXPECT_EQ(count_kind(host.requests, groups_kind), 0U);
    EXPECT_EQ(count_kind(host.requests, 0), 1U);

    // A members signal asks for the groups even while the panel is see-through; the
    // throttled reads wait.
    panel().dashboard_open = true;
    vr::PanelLiveTake members { .present = true, .connected = true };
    vr::note_live_signal(members, "members");
    // The second signal adds no request for groups or logs, as the two counts below show.
    vr::note_live_signal(members, "weather");
    vr::panel_feed_upkeep(host, panel(), members, 10'000 + 120'002);
    EXPECT_EQ(count_kind(host.requests, groups_kind), 1U);
    EXPECT_EQ(count_kind(host.requests, logs_kind), 3U);

    // Without the live stream the wait is 30 s.
    panel().dashboard_open = false;
    // The last read was the one the clips signal caused at 130,001, so 160,001 is exactly 30,000
    // ms later: the wait counts from the latest read, whatever its cause.
    vr::panel_feed_upkeep(host, panel(), {}, 10'000 + 120'001 + 30'000);
    EXPECT_EQ(count_kind(host.requests, logs_kind), 4U);
}

// Opening an unread log sends one mark with the log's read time. The second upkeep finds the same
// log and must not send it again.
TEST_F(PanelFeedTest, AnUnreadLogIsMarkedSeenOnceWithItsReadMarkAndAMarkBelowZeroIsSentAsZero)
{
    for (std::int64_t const mark : { std::int64_t { 1'000 }, std::int64_t { -5 } }) {
        SCOPED_TRACE(mark);
        // What has been sent is remembered per panel, so the memory is cleared between rounds;
        // otherwise the second mark could be held back as a repeat.
        panel().home.seen_sent.clear();
        host.requests.clear();
        {
            auto state = vr::lock_feed_state(*panel().feed);
            state->data.groups = std::make_shared<std::vector<vr::FeedGroup> const>(std::vector<vr::FeedGroup> { { "g1", "A", {} } });
            state->data.logs_day = "2026-12-18";
            Logs logs;
            logs.day = "2026-12-18";
            logs.today = true;
            logs.read_at = mark;
            logs.logs = { LogRow { "g1", "A", 2, 3, 1 } };
            state->data.logs_by_day.change([&](auto& all) { all["2026-12-18"] = std::make_shared<Logs const>(logs); });
            ++state->data.change_counter;
        }
        vr::panel_feed_upkeep(host, panel(), {}, 1'000);
        vr::panel_feed_upkeep(host, panel(), {}, 2'000);
        std::vector<vr::request::MarkSeen> seen;
        for (auto const& list : host.requests)
            for (auto const& r : list)
                if (auto const* one = std::get_if<vr::request::MarkSeen>(&r))
                    seen.push_back(*one);
        // The mark is signed in the log and unsigned in the request. It is raised to 0 before the
        // conversion, since -5 would otherwise turn into a number near 2^64.
        EXPECT_EQ(seen, (std::vector<vr::request::MarkSeen> { { "g1", static_cast<std::uint64_t>(std::max<std::int64_t>(mark, 0)) } }));
    }
}

// The first sight of a log serves as the base for comparison. Later clips that were not in it mark
// their sender until ten seconds after they were noticed, unless the sender is the player.
TEST_F(PanelFeedTest, AnotherMembersNewClipMarksThemFor10Seconds)
{
    put_day_log({ { "c1", "u1" } });
    vr::panel_feed_upkeep(host, panel(), {}, 1'000);
    EXPECT_TRUE(panel().home.new_until.empty()) << "a log seen the first time marks nobody";

    put_day_log({ { "c1", "u1" }, { "c2", "u2" }, { "c3", "me-id" } });
    vr::panel_feed_upkeep(host, panel(), {}, 2'000);
    // Noticed at 2,000, the mark runs until 12,000. It is still there at 11,999 and is dropped at
    // 12,000 itself.
    EXPECT_EQ(panel().home.new_until, (std::map<std::string, std::uint64_t> { { "u2", 12'000 } })) << "not the player's own clip";
    vr::panel_feed_upkeep(host, panel(), {}, 11'999);
    EXPECT_TRUE(panel().home.new_until.contains("u2"));
    vr::panel_feed_upkeep(host, panel(), {}, 12'000);
    EXPECT_TRUE(panel().home.new_until.empty());
}

// Both outcomes take the sheet out of its sending stage: 1 becomes 2 on success and 3 on failure.
// A success closes the sheet 1,500 ms later, while a failure leaves it open for the player to
// read.
TEST_F(PanelFeedTest, ASendNoticeEndsTheSheetsSendingAndOnlySuccessClosesIt)
{
    for (std::uint8_t const value : { 1, 0 }) {
        SCOPED_TRACE(static_cast<int>(value));
        panel().home.sheet.emplace();
        panel().home.sheet->stage = 1;
        panel().home.sheet->hide_after = true;
        // The lock lives for this statement alone, so it is free again when the upkeep starts.
        vr::lock_feed_state(*panel().feed)->notices.push_back({ 2, value });
        vr::panel_feed_upkeep(host, panel(), {}, 20'000);
        ASSERT_TRUE(panel().home.sheet);
        EXPECT_EQ(panel().home.sheet->stage, value == 1 ? 2 : 3);
        host.requests.clear();
        vr::panel_feed_upkeep(host, panel(), {}, 21'499);
        EXPECT_TRUE(panel().home.sheet);
        // The notice was handled at 20,000, so this is exactly 1,500 ms later, and the call before
        // it was one millisecond short.
        vr::panel_feed_upkeep(host, panel(), {}, 21'500);
        EXPECT_EQ(panel().home.sheet.has_value(), value == 0) << "a failed send stays on screen";
        EXPECT_EQ(count_kind(host.requests, 8), value == 1 ? 1U : 0U) << "the sheet asked to hide the panel";
    }
}

// Uses a fixture of its own in place of PanelLoopTest, whose drawing thread gets no drawer. Here
// the thread really draws, so the way from the stick to the finished picture is tested as a whole.
TEST(PanelWholeWay, TheStickTiltShowsThePanelAndItsFirstWholePictureReachesTheHeadset)
{
    VrLoopFixture f;
    LogCapture log;
    auto& panel = *f.c().panel;
    // The drawn panel, as VELMARIN_VR_WEBPANEL=0 gives it.
    panel.web_panel_enabled = false;
    ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    // The default shortcut: the right stick held away from the player.
    f.fake.set_action("/actions/velmarin/in/panel_scroll", true, false, 0.0F, 0.9F, nullptr);
    // Up to 60 ticks give the long press 660 ms to be recognised, and the loop ends as soon as the
    // panel is shown.
    for (int i = 0; i < 60 && !panel.shown; ++i)
        ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    // The stick goes back to the middle so that the held tilt cannot count as another long press
    // or scroll during the wait for the picture.
    f.fake.set_action("/actions/velmarin/in/panel_scroll", true, false, 0.0F, 0.0F, nullptr);
    ASSERT_TRUE(panel.shown);
    EXPECT_EQ(log.count("[vr] パネルを出します（右手のスティックを奥に倒して長押し。初めて・描くスレッド あり"), 1U);
    EXPECT_EQ(lock_vr_status(f.shared())->panel_button_toggles, 1U);

    // The drawing thread draws the home; its first picture goes whole through SetOverlayRaw.
    ASSERT_TRUE(eventually(
        [&] {
            (void)f.tick_after(1);
            return panel.placed;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(5)));
    auto const shown = f.fake.shown(std::string(vr::panel_key));
    EXPECT_EQ(shown.kind, fakes::FakeOpenVr::Shown::Kind::Raw);
    EXPECT_EQ(shown.width, 1440U);
    EXPECT_EQ(shown.height, 900U);
    EXPECT_EQ(log.count("[vr] パネルを出しました（追従 fixed"), 1U);
}

// Requests in a list are carried out in order until an end mark, and what follows the mark is left
// undone. Here `hourly` is switched while `now`, placed after the mark, keeps its value.
TEST_F(PanelPlaceTest, TheNotificationToggleChangesTheSettingAndAListStopsAtItsEnd)
{
    panel().engine = &engine();
    panel().feed = vr::make_panel_feed();
    lock_state(engine())->settings.hourly = true;
    lock_state(engine())->settings.now = true;
    vr::PanelRequests list;
    list.emplace_back(vr::request::ToggleNotify { 0 });
    list.emplace_back(vr::request::End {});
    list.emplace_back(vr::request::ToggleNotify { 1 });
    vr::panel_request_dispatch(host, panel(), std::move(list));
    EXPECT_FALSE(lock_state(engine())->settings.hourly);
    EXPECT_TRUE(lock_state(engine())->settings.now) << "nothing after the end mark";
    EXPECT_EQ(log.count("[vr] 通知を切り替えました: hourly=false now=true"), 1U);

    // Without the engine the whole list is dropped.
    panel().engine = nullptr;
    vr::PanelRequests dropped;
    dropped.emplace_back(vr::request::ToggleNotify { 1 });
    vr::panel_request_dispatch(host, panel(), std::move(dropped));
    EXPECT_TRUE(lock_state(engine())->settings.now);

    // The panel's own hide request.
    panel().engine = &engine();
    vr::PanelRequests hide;
    hide.emplace_back(vr::request::HidePanel {});
    vr::panel_request_dispatch(host, panel(), std::move(hide));
    EXPECT_FALSE(panel().shown);
    EXPECT_EQ(log.count("[vr] パネルを隠しました（送りました）"), 1U);
}

// Taking the headset off breaks a grab off rather than completing it: the panel is left in the
// room at its present place, and that place is not stored.
TEST_F(PanelPlaceTest, TheHeadsetTakenOffMidGrabEndsItWhereThePanelIsAndRemembersNothing)
{
    ASSERT_TRUE(vr::place_panel(host, panel(), base_tick()));
    auto tick = base_tick();
    panel().hover[1] = PanelHover::Bar;
    tick.hands[1].grip_pressed = true;
    tick.hands[1].grip_held = true;
    vr::panel_grab_step(host, panel(), tick);
    ASSERT_TRUE(panel().grab);
    // While held, the panel hangs on the controller, so its place in the room is worked out from
    // the device poses. It is read before the grab ends, to be compared with the place it is left
    // at.
    auto const held_at = vr::panel_world_pose(panel(), tick.device_poses);
    ASSERT_TRUE(held_at);

    // The grip is still held in this tick, so the grab can end through the headset alone and not
    // through an ordinary release.
    tick.worn = false;
    tick.hands[1].grip_pressed = false;
    vr::spatial_panel_update(host, panel(), tick);
    EXPECT_FALSE(panel().grab);
    EXPECT_TRUE(host.slots.empty());
    EXPECT_EQ(log.count("[vr] パネル: 掴んでいたのを取りやめます（外した。置き場所は覚えません）"), 1U);
    EXPECT_EQ(fake.overlay_settings(panel_overlay_key)->transform_type, 0) << "fixed in the room where it was";
    EXPECT_NEAR(fake.overlay_settings(panel_overlay_key)->transform[11], (*held_at)[2][3], 1e-4F);
    EXPECT_FLOAT_EQ(fake.overlay_settings(panel_overlay_key)->alpha, 0.0F);
}

// The web panel: the switch between the drawn panel and the mirror of the hidden web view,
// the send sheet on it, and the lasers' input to its page.

TEST_F(PanelLoopTest, TheSwitchMakesTheWebPanelTheDefaultUnlessItIsExactlyZero)
{
    struct Case {
        char const* value;
        bool web;
    } const cases[] = { { nullptr, true }, { "0", false }, { "00", true }, { "", true } };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.value ? each.value : "unset");
        // The variable has to be set before open(), which starts the connection that reads it. It
        // is removed right after, so that it does not reach later tests.
        set_env("VELMARIN_VR_WEBPANEL", each.value);
        open();
        set_env("VELMARIN_VR_WEBPANEL", nullptr);
        // open() starts over with a new connection state, so the hook that the constructor set has
        // to be set once more.
        c().panel_drawing.make = [] { return std::optional<vr::SpatialDrawer> {}; };
        constexpr char const* entered = "[vr] webpanel: 中身を試作（見えない WebView の Web の画面）にします";
        // The log runs through all four cases, so each one compares the count with what was there
        // before it.
        auto const before = log.count(entered);
        ticks(1);
        EXPECT_FALSE(c().web_session) << "nothing before the panel is shown";
        press_dashboard_button();
        ticks(1);
        EXPECT_EQ(c().web_session.has_value(), each.web);
        EXPECT_EQ(panel().web_pointer.has_value(), each.web);
        EXPECT_EQ(log.count(entered) - before, each.web ? 1U : 0U);
        ticks(1);
        EXPECT_EQ(loop().view.web_panel_in_use, std::optional<bool>(each.web)) << "the dashboard's page knows";
        EXPECT_FALSE(panel().web_panel_enabled) << "it acts once";
    }
}

// One request switches both ways and depends on whether the panel is visible: shown, the content
// is exchanged in place; hidden, the panel is shown as well. Hiding it keeps the web session, so a
// later show need not build it again.
TEST_F(PanelLoopTest, TheDashboardButtonSwitchesBetweenTheDrawnAndTheWebPanel)
{
    ticks(1);
    press_dashboard_button();
    ticks(1);
    ASSERT_FALSE(c().web_session);

    // Shown: the web panel takes over; without windows its session mirrors nothing.
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    ticks(1);
    ASSERT_TRUE(c().web_session);
    EXPECT_TRUE(c().web_session->empty());
    EXPECT_EQ(log.count("[vr] webpanel: 見えない WebView を作れません（窓の仕組みがありません）"), 1U);
    EXPECT_EQ(log.count("[vr] webpanel: 中身を試作（見えない WebView の Web の画面）にします"), 1U);
    EXPECT_EQ(c().web_session->mirror.visibility_sent, 1U) << "the mirror runs each tick";
    EXPECT_EQ(c().web_session->mirror.started_at, now());
    EXPECT_TRUE(panel().shown);

    // Back: the drawn panel starts from a whole picture.
    panel().full_picture.emplace(16);
    panel().frame_rects.push_back({ 0, 0, 1, 1 });
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    ticks(1);
    EXPECT_FALSE(c().web_session);
    EXPECT_FALSE(panel().web_pointer);
    EXPECT_FALSE(panel().full_picture);
    EXPECT_EQ(log.count("[vr] webpanel: 中身をいつもの描いた中身に戻しました"), 1U);
    EXPECT_TRUE(panel().shown);
    // The dashboard's view is refreshed one tick after the switch.
    ticks(1);
    EXPECT_EQ(loop().view.web_panel_in_use, std::optional<bool>(false));

    // Hidden, the button shows the panel as the web panel, through the panel's show request.
    press_dashboard_button();
    ASSERT_FALSE(panel().shown);
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    ticks(1);
    EXPECT_TRUE(c().web_session);
    EXPECT_TRUE(panel().shown);
    // The panel was shown before, so the line says that this is a repeated show, and it gives the
    // dashboard's tab as the reason.
    EXPECT_EQ(log.count("[vr] パネルを出します（ダッシュボードのヴェルマのタブ。2 回目から・"), 1U);

    // Hiding keeps the session: the page only hears that it is not seen.
    press_dashboard_button();
    EXPECT_FALSE(panel().shown);
    ASSERT_TRUE(c().web_session);
    EXPECT_EQ(c().web_session->mirror.visibility_sent, 0U);
}

// The web session starts at once in both cases, but the showing of the panel follows the usual
// rules: it waits for an open dashboard to close and for a headset that is off to be put on.
TEST_F(PanelLoopTest, TheWebPanelStartedOnAHiddenPanelWaitsForTheDashboardAndTheHeadsetAsAShowRequestDoes)
{
    ticks(1);
    // The dashboard open (where its button is): the panel shows once the dashboard closes.
    fake.set_dashboard_visible(true);
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    ticks(1);
    ASSERT_TRUE(c().web_session);
    EXPECT_FALSE(panel().shown);
    EXPECT_TRUE(panel().show_pending);
    EXPECT_EQ(log.count("[vr] パネル: ダッシュボードのヴェルマのタブを開いたので、ダッシュボードを閉じたら出します"), 1U);
    fake.set_dashboard_visible(false);
    ticks(1);
    EXPECT_TRUE(panel().shown);
    EXPECT_EQ(log.count("[vr] パネルを出します（ダッシュボードを閉じた。初めて・"), 1U);

    // Back to the drawn panel and hidden; the headset off: the web panel's show waits.
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    ticks(1);
    press_dashboard_button();
    ASSERT_FALSE(panel().shown);
    take_off();
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    // Two ticks with the request still waiting, and the log line must appear once, not on each of
    // them.
    ticks(2);
    ASSERT_TRUE(c().web_session);
    EXPECT_FALSE(panel().shown);
    EXPECT_EQ(log.count("被ったら片づけます"), 1U);
    set_head(pose_at(0, 1.6F, 0));
    ticks(1);
    EXPECT_TRUE(panel().shown);
    EXPECT_EQ(log.count("[vr] パネルを出します（ダッシュボードのヴェルマのタブ。2 回目から・"), 1U);
}

// A sheet asked for with the headset off is remembered and opens together with the panel when the
// headset is worn again. The sheet also notes whether the panel was brought up just for it, which
// decides whether the panel goes when the sheet does.
TEST_F(PanelLoopTest, TheDrawnPanelsSendSheetOpensOnItAndWaitsForTheHeadset)
{
    ticks(1);
    // Asked for with the headset off: it waits, however long, and opens on the first worn tick.
    take_off();
    shared().main.lock()->spatial_send_requested = true;
    // Three ticks show that the request is neither lost nor logged again while it waits.
    ticks(3);
    EXPECT_EQ(log.count("[vr] パネル: 送り先のシートの頼みが来ましたが、被っていないので、被ったら開きます"), 1U);
    EXPECT_TRUE(panel().sheet_pending);
    EXPECT_FALSE(panel().shown);
    EXPECT_FALSE(panel().home.sheet);
    set_head(pose_at(0, 1.6F, 0));
    ticks(1);
    EXPECT_FALSE(panel().sheet_pending);
    EXPECT_TRUE(panel().shown);
    EXPECT_EQ(log.count("[vr] パネルを出します（送り先のシート。初めて・"), 1U);
    EXPECT_EQ(log.count("[vr] パネル: 送り先のシートを開きます（隠していたので出す）"), 1U);
    ASSERT_TRUE(panel().home.sheet);
    EXPECT_TRUE(panel().home.sheet->hide_after) << "the panel shown for the sheet goes with it";
    EXPECT_TRUE(c().panel_services.engine) << "the sheet's videos and posters are read";

    // Over a panel the player shows: the sheet opens on it and stays the player's.
    panel().home.sheet.reset();
    shared().main.lock()->spatial_send_requested = true;
    ticks(1);
    EXPECT_EQ(log.count("[vr] パネル: 送り先のシートを開きます（出している中身の上に）"), 1U);
    ASSERT_TRUE(panel().home.sheet);
    EXPECT_FALSE(panel().home.sheet->hide_after);
    EXPECT_EQ(log.count("送り先: パネルの Web の画面"), 0U) << "not the web panel's sheet";
}

// A reset has to win over the place stored in the settings, even while the loop still holds an
// older copy of them. The copy is dropped at the same time, so it is read anew.
TEST_F(PanelLoopTest, APositionResetPutsAPlacedPanelAtItsDefaultPlaceAndDropsTheStatusView)
{
    constexpr char const* line = "[vr] パネル: 位置を既定に戻しました";
    // Not placed: only the status view goes.
    ticks(1);
    ASSERT_TRUE(loop().has_view);
    shared().main.lock()->panel_place_reset_requested = true;
    ticks(1);
    EXPECT_FALSE(loop().has_view);
    EXPECT_EQ(log.count(line), 0U);

    // Placed at a stored place 0.4 m to the right: the reset places it at the default
    // place, whatever the view still holds.
    auto slot = default_panel_slot(0);
    // Places are stored in millimetres, so 400 is the 0.4 m to the right that the x check below
    // expects.
    slot.x += 400;
    lock_state(engine())->settings.vr_panel_slots.fixed = slot;
    // Announces the changed settings, so that the loop's view has the new place before the panel
    // is shown.
    emit_status(engine());
    ticks(1);
    show_and_place();
    EXPECT_NEAR(fake.overlay_settings(panel_overlay_key)->transform[3], 0.4F, 0.01F);
    shared().main.lock()->panel_place_reset_requested = true;
    ticks(1);
    EXPECT_EQ(log.count(line), 1U);
    EXPECT_NEAR(fake.overlay_settings(panel_overlay_key)->transform[3], 0.0F, 0.01F);
    EXPECT_NEAR(fake.overlay_settings(panel_overlay_key)->transform[11], -1.1F, 0.02F);
    EXPECT_FALSE(loop().has_view);
    EXPECT_FALSE(shared().main.lock()->panel_place_reset_requested) << "taken";
}

// A panel brought up for the sheet goes away when the sheet closes, while one the player brought
// up stays. The closing request is the same in both halves; the panel's own flag makes the
// difference.
TEST_F(PanelLoopTest, TheSendSheetOnTheWebPanelShowsItForTheSheetOnly)
{
    // Undoes what the fixture's constructor set, so the first show of this test leads to the web
    // panel.
    panel().web_panel_enabled = true;
    ticks(1);
    // Asked for while the panel is hidden: shown for the sheet, and the web panel made.
    shared().main.lock()->spatial_send_requested = true;
    ticks(1);
    EXPECT_EQ(log.count("[vr] 送り先: パネルの Web の画面で送り先のシートを開きます（隠していたので出す・これから Web の画面を作る）"), 1U);
    EXPECT_EQ(log.count("[vr] 送り先: 窓の仕組みが無いので、パネルで送り先のシートを開けません"), 1U);
    EXPECT_EQ(log.count("[vr] パネルを出します（送り先のシート。"), 1U);
    EXPECT_TRUE(panel().shown_for_sheet);
    EXPECT_TRUE(c().web_session) << "the same tick switches to the web panel";
    EXPECT_EQ(log.count("送り先のシートを開きます（出している中身の上に"), 0U) << "not the drawn panel's sheet";

    // The sheet closed: a panel shown for it goes.
    shared().main.lock()->hide_request = HideRequest::OnlyAuto;
    ticks(1);
    EXPECT_FALSE(panel().shown);
    EXPECT_EQ(log.count("[vr] パネルを隠しました（送り先のシートを閉じた（撮り終えて自動で出していた））"), 1U);

    // Shown by the player, the panel stays when the sheet closes.
    press_dashboard_button();
    shared().main.lock()->spatial_send_requested = true;
    ticks(1);
    EXPECT_EQ(log.count("[vr] 送り先: パネルの Web の画面で送り先のシートを開きます（出している・Web の画面あり）"), 1U);
    EXPECT_FALSE(panel().shown_for_sheet);
    shared().main.lock()->hide_request = HideRequest::OnlyAuto;
    ticks(1);
    EXPECT_TRUE(panel().shown);
    EXPECT_EQ(log.count("[vr] パネル: 送り先のシートを閉じましたが、利用者が出したパネルなので出したままにします"), 1U);
}

// The page is 920 pixels wide and the picture 1440, so positions are multiplied by about 0.6389.
// Clicks, drags and swipes are told apart in page pixels, and the table lists for each gesture
// everything the page receives, in order.
TEST_F(PanelPlaceTest, OnTheWebPanelTheLasersReachThePageInItsCssPixels)
{
    // Picture pixels 720, 360 are the page's 460, 230; 72 picture pixels are 46 of the page.
    using Kind = vr::PanelPointerKind;
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* name;
        std::vector<vr::PanelPointerEvent> events;
        std::vector<std::string> web;
        std::size_t pulses;
    } const cases[] = {
        { "a press released where it went down clicks there",
            { { 1, Kind::Press, true, 720, 360 }, { 1, Kind::Move, true, 720.5F, 360 }, { 1, Kind::Release, true, 720.5F, 360 } },
            { "down 1 460,230", "up 1 460.32,230", "click 460,230" }, 1 },
        { "a move of a page pixel or more is sent",
            { { 0, Kind::Press, true, 720, 360 }, { 0, Kind::Move, true, 722, 360 }, { 0, Kind::Release, false, 722, 360 } },
            { "down 0 460,230", "move 0 461.28,230", "up 0 461.28,230" }, 0 },
        { "a vertical drag turns the wheel and clicks nothing",
            { { 0, Kind::Press, true, 720, 360 }, { 0, Kind::Move, true, 720, 396 }, { 0, Kind::Move, true, 720, 432 },
                { 0, Kind::Release, true, 720, 432 } },
            { "down 0 460,230", "move 0 460,253", "wheel 460,253 -23.00", "move 0 460,276", "wheel 460,276 -23.00", "up 0 460,276" }, 0 },
        { "92 page pixels to the right turn to the day before",
            { { 1, Kind::Press, true, 720, 360 }, { 1, Kind::Release, true, 864, 360 } },
            { "down 1 460,230", "up 1 552,230", "script document.querySelector('.day-edge.prev')?.click()" }, 0 },
        { "to the left, to the day after",
            { { 1, Kind::Press, true, 720, 360 }, { 1, Kind::Release, true, 576, 360 } },
            { "down 1 460,230", "up 1 368,230", "script document.querySelector('.day-edge.next')?.click()" }, 0 },
        { "89 page pixels is still a click",
            { { 1, Kind::Press, true, 720, 360 }, { 1, Kind::Release, true, 859, 360 } },
            { "down 1 460,230", "up 1 548.81,230", "click 460,230" }, 1 },
        { "a cancel goes where the pointer was last",
            { { 1, Kind::Press, true, 720, 360 }, { 1, Kind::Cancel, true, 0, 0 }, { 1, Kind::Release, true, 720, 360 } },
            { "down 1 460,230", "cancel 1 460,230" }, 0 },
        { "a press that is not a number is dropped",
            { { 1, Kind::Press, true, nan, 360 }, { 1, Kind::Release, true, 720, 360 } }, {}, 0 },
    };
    // An existing web pointer is what makes the pointer step send its input to the page and not to
    // the drawn buttons.
    panel().web_pointer.emplace();
    panel().show_requested_at = 0;
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        host.web.clear();
        host.pulses.clear();
        auto tick = base_tick();
        tick.events = each.events;
        vr::panel_pointer_step(host, panel(), tick);
        EXPECT_EQ(host.web, each.web);
        EXPECT_EQ(host.pulses.size(), each.pulses);
    }
    EXPECT_EQ(log.count("[vr] webpanel: 横に払いました（前の日）"), 1U);
    EXPECT_EQ(log.count("[vr] webpanel: 横に払いました（次の日）"), 1U);
    EXPECT_EQ(log.count("[vr] パネル: 押しました"), 0U) << "the drawn buttons are not under the lasers";

    // A press in the first 300 ms after the show is dropped.
    host.web.clear();
    panel().show_requested_at = 9'800;
    auto early = base_tick();
    std::vector<vr::PanelPointerEvent> const press { { 1, Kind::Press, true, 720, 360 }, { 1, Kind::Release, true, 720, 360 } };
    early.events = press;
    vr::panel_pointer_step(host, panel(), early);
    EXPECT_TRUE(host.web.empty()) << ::testing::PrintToString(host.web);

    // A press still held when the panel goes is taken back from the page.
    panel().show_requested_at = 0;
    // Sends the press without its release, so that the panel is hidden with a button still down on
    // the page; without the cancel the page would wait for a release that never comes.
    early.events = std::span(press).first(1);
    vr::panel_pointer_step(host, panel(), early);
    vr::hide_panel(host, panel(), "［閉じる］");
    EXPECT_EQ(host.web, (std::vector<std::string> { "down 1 460,230", "cancel 1 460,230" }));
}

// Covers the two inputs that need no trigger: pointing, which moves the page's mouse, and the
// stick, which turns its wheel.
TEST_F(PanelPlaceTest, OnTheWebPanelTheLaserMovesThePagesMouseAndTheStickTurnsItsWheel)
{
    panel().web_pointer.emplace();
    auto tick = base_tick();
    tick.hands[1].on_panel = true;
    tick.hands[1].x = 720;
    tick.hands[1].y = 360;
    for (int i = 0; i < 2; ++i) {
        vr::panel_pointer_step(host, panel(), tick);
        tick.now_ms += 11;
    }
    EXPECT_EQ(host.web, (std::vector<std::string> { "mouse 460,230" })) << "moved once while it stays";
    // Leaving the panel makes it forget the last point, so coming back to the very same spot sends
    // the mouse position again.
    tick.hands[1].on_panel = false;
    vr::panel_pointer_step(host, panel(), tick);
    tick.hands[1].on_panel = true;
    vr::panel_pointer_step(host, panel(), tick);
    EXPECT_EQ(host.web.size(), 2U) << "back on the panel it moves again";

    // The stick turns the wheel where the pointer was last: 13.2 picture pixels of the first
    // step at full tilt, times 0.6389 and 1.5.
    host.web.clear();
    // The same dead zone as on the drawn panel applies: a tilt of 0.14 sends nothing.
    tick.stick = 0.14F;
    vr::panel_pointer_step(host, panel(), tick);
    EXPECT_TRUE(host.web.empty());
    tick.stick = -1.0F;
    vr::panel_pointer_step(host, panel(), tick);
    // 13.2 * 0.6389 * 1.5 is 12.65. Pulling the stick back gives a positive distance, which
    // scrolls the page down, in the same direction as on the drawn panel.
    EXPECT_EQ(host.web, (std::vector<std::string> { "wheel 460,230 12.65" }));
    EXPECT_FLOAT_EQ(panel().home.content_scroll, 0.0F) << "the drawn content does not scroll";
}
