// SPDX-License-Identifier: MIT
// Grabbing the small window and the tool-window board through the VR loop's tick against
// the fake runtime under the manual clock: which hand and picture a grip takes, the
// refusals, the picture following the hand (and the board's bar following the board), the
// move button's move with its trigger and its minute, the ends of a grab, and the place
// stored in settings.json when a picture is let go.
#include "app/vr/tick/grab.h"

#include "app/engine/engine_settings.h"
#include "app/engine/engine_state.h"
#include "app/vr/pointing/pointing.h"
#include "app/vr/thread/vr_session.h"
#include "app/vr/tick/vr_loop_steps.h"
#include "app/vr/vr_loop_fixture.h"
#include "app/vr/window_board/window_board.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

using namespace velmarin;
using namespace velmarin::testing;
using vr::GrabKind;
using vr::GrabMode;
using vr::Mat34;

namespace {

constexpr std::uint8_t hand_left = 0;
constexpr std::uint8_t hand_right = 1;

Mat34 as_mat34(std::array<float, 12> const& pose)
{
    Mat34 m {};
    for (std::size_t i = 0; i < 12; ++i)
        m[i / 4][i % 4] = pose[i];
    return m;
}

Mat34 placed_at(float x, float y, float z) { return as_mat34(pose_at(x, y, z)); }

/// A pose at (x, y, z) turned `degrees` to the left about the vertical axis.
std::array<float, 12> turned_pose(float x, float y, float z, float degrees)
{
    float const a = degrees * 3.14159265F / 180.0F;
    float const c = std::cos(a);
    float const s = std::sin(a);
    return { c, 0, s, x, 0, 1, 0, y, -s, 0, c, z };
}

/// The translation of a transform as the fake holds it.
std::array<float, 3> position_of(float const (&m)[12]) { return { m[3], m[7], m[11] }; }

void expect_near_transform(float const (&actual)[12], Mat34 const& expected, char const* what)
{
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(actual[r * 4 + c], expected[r][c], 1e-4F) << what << " [" << r << "][" << c << "]";
    }
}

class GrabTest : public ::testing::Test, public VrLoopFixture {
public:
    LogCapture log;

    GrabTest() { hands_ready(); }

    /// A fresh connection whose grips and triggers read released.
    void reopen()
    {
        open();
        hands_ready();
    }
    /// Grips and triggers readable and released, so that their first press is a press.
    void hands_ready()
    {
        for (std::uint8_t hand : { hand_left, hand_right }) {
            grip(hand, false);
            trigger(hand, 0);
        }
    }

    /// The small window shown at `at`, as the small window's step leaves it; the runtime's
    /// intersection answers every ray with a hit `distance` metres away.
    void show_small_window(Mat34 const& at, float distance = 0.8F)
    {
        // The loop shows the small window while its popup model holds a capture prompt
        // (no wrist card, VRChat running); it is then put where the test wants it.
        if (!c().small_window.shown) {
            c().wrist.reset();
            lock_state(engine())->session.vrchat_running = true;
            shared().main.lock()->notice_queue.push_back({ "いまの瞬間", "撮りましょう" });
            ASSERT_EQ(tick().kind, VrTickKind::Continue);
            ASSERT_TRUE(c().small_window.shown);
        }
        c().small_window.placement = at;
        auto const matrix = vr::to_matrix34(at);
        openvr::call(c().overlay_table, openvr::overlay::set_overlay_transform_absolute, openvr::skipped, c().popup,
            openvr::standing_universe, &matrix);
        fake.set_overlay_hit(std::string(vr::popup_key), true, 0.5F, 0.5F, distance);
    }

    /// The board and its bar made in the runtime and shown at `at` with a picture of
    /// `width` x `height` pixels (taller than wide: hit on its own plane).
    void show_board(Mat34 const& at, std::uint32_t width = 600, std::uint32_t height = 900)
    {
        if (!c().board) {
            auto const board = openvr::create_overlay(c().overlay_table, vr::board_key, "Velmarin window");
            auto const bar = openvr::create_overlay(c().overlay_table, vr::board_bar_key, "Velmarin window bar");
            ASSERT_EQ(board.error, 0);
            ASSERT_EQ(bar.error, 0);
            c().board = VrWindowBoard { .overlay = board.handle, .bar_overlay = bar.handle };
        }
        auto& b = *c().board;
        b.shown = true;
        b.width_px = width;
        b.height_px = height;
        b.transform = at;
    }

    void grip(std::uint8_t hand, bool held, bool readable = true)
    {
        digital(hand == hand_left ? "grab_left" : "grab_right", held, readable);
    }
    void trigger(std::uint8_t hand, float value) { analog(hand == hand_left ? "trigger_left_value" : "trigger_right_value", value); }
    void controller(std::uint8_t hand, std::array<float, 12> const& pose, bool valid = true)
    {
        fake.set_device(hand == hand_left ? 1 : 2, valid, pose.data(), 1, hand == hand_left ? 1 : 2);
    }

    /// The transform the runtime holds for the overlay `key`.
    std::array<float, 12> transform_of(std::string_view key)
    {
        auto const settings = fake.overlay_settings(std::string(key));
        EXPECT_TRUE(settings.has_value()) << key;
        std::array<float, 12> out {};
        if (settings)
            std::copy(std::begin(settings->transform), std::end(settings->transform), out.begin());
        return out;
    }
    std::size_t vibrations() { return fake.calls_of("TriggerHapticVibrationAction").size(); }
    std::size_t absolute_sets() { return fake.calls_of("SetOverlayTransformAbsolute").size(); }

    nlohmann::json settings_file() { return nlohmann::json::parse(read_text(engine_fixture.settings_path())); }
    vr::GrabState const& grab() { return c().grab; }
    std::optional<Mat34> head() { return placed_at(0, 1.6F, 0); }

    /// The hands' steps of one tick in the loop's order (input, pointing, grab, button
    /// delivery) on the poses of the last whole tick; gives the tick's button actions.
    std::vector<vr::ButtonAction> hands_tick()
    {
        clock().advance(11);
        auto const at = now();
        vr::read_hands(c(), loop().poses, loop().dashboard_open, at);
        vr::update_pointing(c(), at);
        vr::VrTick step { c(), engine(), shared(), at, loop().view };
        vr::grab_and_move(step);
        vr::deliver_pointer_buttons(c());
        auto actions = c().pointing.actions;
        vr::clear_tick_pointing(c().pointing);
        return actions;
    }

    /// The left hand's grip pressed and held for one tick.
    void grip_press(std::uint8_t hand)
    {
        grip(hand, true);
        tick_after(11);
    }
};

}

// Both hands pressing in the same tick on two pictures: the left hand is examined first and
// takes its picture; the right hand is not examined at all.
TEST_F(GrabTest, BothHandsPressingInOneTickOnlyTheLeftGrabs)
{
    show_small_window(placed_at(-0.2F, 1.3F, -0.9F));
    // The board stands in front of the right controller only.
    show_board(placed_at(0.5F, 1.2F, -1.0F));
    tick();
    auto const before = vibrations();
    grip(hand_left, true);
    grip(hand_right, true);
    tick_after(11);
    EXPECT_EQ(grab().mode, GrabMode::Grip);
    EXPECT_EQ(grab().kind, GrabKind::SmallWindow);
    EXPECT_EQ(grab().hand, hand_left);
    EXPECT_EQ(log.count("[vr] 小窓を掴みました（左手）"), 1U);
    EXPECT_EQ(log.count("掴みました（右手）"), 0U) << "the right hand, on the board, is not examined";
    EXPECT_EQ(vibrations(), before + 1) << "one buzz";
}

TEST_F(GrabTest, AGripOnNothingIsRefusedAndTheOtherHandStillGrabs)
{
    show_board(placed_at(0.5F, 1.2F, -1.0F));
    tick();
    grip(hand_left, true);
    grip(hand_right, true);
    tick_after(11);
    EXPECT_EQ(log.count("[vr] グリップ（左手）: レーザーが板に当たっていません"), 1U);
    EXPECT_EQ(log.count("[vr] ツールの窓の板を掴みました（右手）"), 1U);
    EXPECT_EQ(grab().kind, GrabKind::WindowBoard);
    EXPECT_EQ(grab().hand, hand_right);
}

// The nearest of our pictures is taken; at the same distance the one first in order.
TEST_F(GrabTest, TheNearestPictureIsTaken)
{
    struct Case {
        char const* what;
        float window_distance;
        GrabKind taken;
    };
    // The right ray meets the board 0.7 m away.
    Case const cases[] = {
        { "the small window nearer", 0.5F, GrabKind::SmallWindow },
        { "the board nearer", 0.9F, GrabKind::WindowBoard },
        { "the same distance", 0.7F, GrabKind::SmallWindow },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        show_small_window(placed_at(0, 1.3F, -0.9F), c.window_distance);
        show_board(placed_at(0.5F, 1.2F, -1.0F));
        tick();
        grip_press(hand_right);
        EXPECT_EQ(grab().mode, GrabMode::Grip);
        EXPECT_EQ(grab().kind, c.taken);
    }
}

TEST_F(GrabTest, GripPressesThatStartNothing)
{
    struct Case {
        char const* what;
        std::function<void(GrabTest&)> set_up;
        char const* line;
    };
    Case const cases[] = {
        { "nothing to grab", [](GrabTest&) {}, nullptr },
        { "the laser on nothing", [](GrabTest& t) { t.show_board(placed_at(-2.0F, 1.2F, -1.0F)); },
            "[vr] グリップ（左手）: レーザーが板に当たっていません" },
        { "the board without a picture", [](GrabTest& t) { t.show_board(placed_at(-0.2F, 1.2F, -1.0F), 0, 0); },
            "[vr] グリップ（左手）: レーザーが板に当たっていません" },
        { "the board hidden", [](GrabTest& t) {
             t.show_board(placed_at(-0.2F, 1.2F, -1.0F));
             t.c().board->shown = false;
         },
            nullptr },
        { "the small window without a place", [](GrabTest& t) {
             t.show_small_window(placed_at(-0.2F, 1.3F, -0.9F));
             t.c().small_window.placement.reset();
         },
            nullptr },
        { "a hand without tracking", [](GrabTest& t) {
             t.show_small_window(placed_at(-0.2F, 1.3F, -0.9F));
             t.controller(hand_left, pose_at(-0.2F, 1.2F, -0.3F), false);
         },
            "[vr] グリップ（左手）: 手の向きが分かりません" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        c.set_up(*this);
        tick();
        log.take();
        grip_press(hand_left);
        EXPECT_EQ(grab().mode, GrabMode::None);
        auto const lines = log.take();
        auto const grips = std::ranges::count_if(lines, [](std::string const& l) { return l.find("[vr] グリップ（左手）: ") == 0 && l.find("握") == std::string::npos; });
        if (c.line == nullptr) {
            EXPECT_EQ(grips, 0) << "silent";
        } else {
            EXPECT_EQ(std::ranges::count(lines, std::string(c.line)), 1);
        }
    }
}

// Another program's overlay in front of ours, or less than 2 mm behind it, covers ours.
TEST_F(GrabTest, AForeignOverlayCoversOursWithinTwoMillimetres)
{
    struct Case {
        char const* what;
        float behind;
        bool grabbed;
    };
    Case const cases[] = {
        { "1 mm behind", 0.001F, false },
        { "3 mm behind", 0.003F, true },
        { "in front", -0.1F, false },
    };
    float const identity[12] = { 1, 0, 0, 0, 0, 1, 0, 1.3F, 0, 0, 1, -1.0F };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        auto const key = std::string(vr::cantalkvox_key_prefix) + "cantalkvox.keyboard";
        fake.add_foreign_overlay(key, "keyboard");
        fake.place_overlay(key, true, 1.0F, 1024, 512, -1, identity);
        fake.set_overlay_hit(key, true, 0.5F, 0.5F, 0.8F + c.behind);
        show_small_window(placed_at(-0.2F, 1.3F, -0.9F), 0.8F);
        tick();
        grip_press(hand_left);
        EXPECT_EQ(grab().mode == GrabMode::Grip, c.grabbed);
        auto const lines = log.take();
        EXPECT_EQ(std::ranges::count(lines, std::string("[vr] グリップ（左手）: ほかのアプリの板のほうが手前なので掴みません")), c.grabbed ? 0 : 1);
    }
}

// The small window follows the hand rigidly and, let go 0.1 m right of, 0.2 m below and
// 0.6 m in front of the head, is remembered there.
TEST_F(GrabTest, TheSmallWindowFollowsTheGripAndIsRememberedWhereItIsLetGo)
{
    show_small_window(placed_at(0, 1.4F, -0.8F));
    tick();
    grip_press(hand_left);
    ASSERT_EQ(grab().mode, GrabMode::Grip);

    // The left controller (-0.2, 1.2, -0.3) moves by (+0.1, 0, +0.2).
    controller(hand_left, pose_at(-0.1F, 1.2F, -0.1F));
    tick_after(11);
    auto const moved = transform_of(vr::popup_key);
    EXPECT_NEAR(moved[3], 0.1F, 1e-5F);
    EXPECT_NEAR(moved[7], 1.4F, 1e-5F);
    EXPECT_NEAR(moved[11], -0.6F, 1e-5F);
    ASSERT_TRUE(c().small_window.placement);
    EXPECT_NEAR((*c().small_window.placement)[2][3], -0.6F, 1e-5F) << "the placement follows";

    auto const before = vibrations();
    grip(hand_left, false);
    tick_after(11);
    EXPECT_EQ(grab().mode, GrabMode::None);
    EXPECT_EQ(log.count("[vr] 小窓を離しました（グリップを離した。置き場所 [100, -200, -600] mm）"), 1U);
    EXPECT_EQ(settings_file()["vr_popup_place"], nlohmann::json({ 100, -200, -600 }));
    EXPECT_EQ(vibrations(), before + 1);

    // The grip pressed again grabs again; the window is where it was left.
    grip_press(hand_left);
    EXPECT_EQ(grab().mode, GrabMode::Grip);
}

// The board turns with the hand about the hand, and its bar hangs under it wherever it goes.
TEST_F(GrabTest, TheBoardAndItsBarFollowTheHandsTurn)
{
    show_board(placed_at(0.5F, 1.2F, -1.0F));
    tick();
    grip_press(hand_right);
    ASSERT_EQ(grab().kind, GrabKind::WindowBoard);

    // The hand turned 90 degrees to the left where it stands: the board stays 0.3 m to its
    // right and 0.7 m ahead of it, and turns with it.
    controller(hand_right, turned_pose(0.2F, 1.2F, -0.3F, 90));
    tick_after(11);
    Mat34 expected = as_mat34(turned_pose(-0.5F, 1.2F, -0.6F, 90));
    auto const board = fake.overlay_settings(std::string(vr::board_key));
    auto const bar = fake.overlay_settings(std::string(vr::board_bar_key));
    ASSERT_TRUE(board && bar);
    expect_near_transform(board->transform, expected, "board");
    expect_near_transform(bar->transform, vr::bar_transform_below_panel(expected, 600, 900), "bar");
    ASSERT_TRUE(c().board->transform);
    EXPECT_NEAR((*c().board->transform)[0][3], -0.5F, 1e-5F) << "the board's place follows";
}

// Without tracking the picture stays where it is and the grab goes on; so does a hand pose
// whose product with the grab is no usable transform.
TEST_F(GrabTest, APictureStaysPutWhileTheHandCannotMoveIt)
{
    show_board(placed_at(0.5F, 1.2F, -1.0F));
    tick();
    grip_press(hand_right);
    ASSERT_EQ(grab().kind, GrabKind::WindowBoard);
    auto const board_sets = [&] { return fake.calls_of("SetOverlayTransformAbsolute " + std::to_string(c().board->overlay)).size(); };

    struct Case {
        char const* what;
        std::array<float, 12> pose;
        bool valid;
    };
    Case const cases[] = {
        { "tracking lost", pose_at(0.5F, 1.2F, -0.3F), false },
        // Usable itself, but the board 0.3 m along its x axis would lie beyond the numbers.
        { "a hand pose near the largest number", { 3e38F, 0, 0, 3e38F, 0, 1, 0, 1.2F, 0, 0, 1, -0.3F }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        controller(hand_right, c.pose, c.valid);
        auto const before = board_sets();
        auto const place = this->c().board->transform;
        tick_after(11);
        tick_after(11);
        EXPECT_EQ(board_sets(), before);
        EXPECT_EQ(this->c().board->transform, place);
        EXPECT_EQ(grab().mode, GrabMode::Grip);
    }
    controller(hand_right, pose_at(0.3F, 1.2F, -0.3F));
    tick_after(11);
    EXPECT_NEAR(c().board->transform.value()[0][3], 0.6F, 1e-5F) << "tracking back: following again";
}

TEST_F(GrabTest, AnUnreadableGripHoldsTheGrabForOneAndAHalfSeconds)
{
    show_small_window(placed_at(-0.2F, 1.3F, -0.9F));
    tick();
    grip_press(hand_left);
    ASSERT_EQ(grab().mode, GrabMode::Grip);
    grip(hand_left, true, false);
    tick_after(11);
    tick_after(1'499);
    EXPECT_EQ(grab().mode, GrabMode::Grip) << "1,499 ms unreadable";
    tick_after(1);
    EXPECT_EQ(grab().mode, GrabMode::None);
    EXPECT_EQ(log.count("[vr] 小窓を離しました（グリップを離した。"), 1U);
    EXPECT_FALSE(c().hands[hand_left].grabbing);
}

TEST_F(GrabTest, AHiddenPictureEndsTheGrabSilently)
{
    struct Case {
        char const* what;
        std::function<void(GrabTest&)> grab;
        std::function<void(GrabTest&)> hide;
    };
    Case const cases[] = {
        { "the small window in the grip",
            [](GrabTest& t) {
                t.show_small_window(placed_at(-0.2F, 1.3F, -0.9F));
                t.tick();
                t.grip_press(hand_left);
            },
            // The prompt goes: the loop hides the small window.
            [](GrabTest& t) { t.c().popup_model = {}; } },
        { "the board being moved",
            [](GrabTest& t) {
                t.show_board(placed_at(0.5F, 1.2F, -1.0F));
                t.tick();
                vr::start_board_move(t.c(), { {}, vr::ActionSource::Laser, hand_right }, t.now());
            },
            [](GrabTest& t) { t.c().board->shown = false; } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        std::filesystem::remove(engine_fixture.settings_path());
        c.grab(*this);
        ASSERT_NE(grab().mode, GrabMode::None);
        c.hide(*this);
        auto const before = vibrations();
        tick_after(11);
        EXPECT_EQ(grab().mode, GrabMode::None);
        EXPECT_EQ(log.count("を離しました"), 0U);
        EXPECT_EQ(vibrations(), before);
        EXPECT_FALSE(std::filesystem::exists(engine_fixture.settings_path())) << "no place stored";
        EXPECT_FALSE(this->c().hands[hand_left].grabbing);
    }
}

// The move button's move: the board follows the hand without the grip; the grip does
// nothing and the first trigger press puts the board down.
TEST_F(GrabTest, AMoveEndsOnTheFirstTriggerPressNotTheGrip)
{
    show_board(placed_at(0.5F, 1.2F, -1.0F));
    tick();
    vr::start_board_move(c(), { {}, vr::ActionSource::Laser, hand_right }, now());
    EXPECT_EQ(log.count("[vr] ツールの窓の板を［移動］で動かします（右手）"), 1U);
    EXPECT_EQ(grab().mode, GrabMode::Move);

    controller(hand_right, pose_at(0.2F, 1.0F, -0.3F));
    tick_after(11);
    EXPECT_NEAR(position_of(fake.overlay_settings(std::string(vr::board_key))->transform)[1], 1.0F, 1e-5F) << "follows without the grip";
    grip_press(hand_right);
    grip(hand_right, false);
    tick_after(11);
    EXPECT_EQ(grab().mode, GrabMode::Move) << "the grip has no effect";
    trigger(hand_left, 0.9F);
    tick_after(11);
    EXPECT_EQ(grab().mode, GrabMode::Move) << "the other hand's trigger has no effect";

    trigger(hand_right, 0.9F);
    tick_after(11);
    EXPECT_EQ(grab().mode, GrabMode::None);
    // Put down 0.5 m right of, 0.6 m below and 1 m in front of the head.
    EXPECT_EQ(log.count("[vr] ツールの窓の板を離しました（トリガーで置いた。置き場所 [500, -600, -1000] mm）"), 1U);
    EXPECT_EQ(settings_file()["vr_window_place"], nlohmann::json({ 500, -600, -1000 }));
}

TEST_F(GrabTest, AMoveThatIsNeverPutDownEndsAfterAMinute)
{
    show_board(placed_at(0.5F, 1.2F, -1.0F));
    tick();
    vr::start_board_move(c(), { {}, vr::ActionSource::Laser, hand_left }, now());
    tick_after(59'999);
    EXPECT_EQ(grab().mode, GrabMode::Move);
    tick_after(1);
    EXPECT_EQ(grab().mode, GrabMode::None);
    EXPECT_EQ(log.count("[vr] ツールの窓の板を離しました（時間切れ。置き場所 "), 1U);
}

TEST_F(GrabTest, TheMoveButtonNeedsALaserAShownBoardAndAHand)
{
    struct Case {
        char const* what;
        vr::ActionSource source;
        std::uint8_t pressing;
        bool board_shown;
        bool board_placed;
        bool left_tracked;
        bool right_tracked;
        std::optional<std::uint8_t> moving;
    };
    auto const laser = vr::ActionSource::Laser;
    Case const cases[] = {
        { "the pressing hand", laser, hand_left, true, true, true, true, hand_left },
        { "the pressing hand untracked: the right hand", laser, hand_left, true, true, false, true, hand_right },
        { "the pressing hand untracked: the left hand", laser, hand_right, true, true, true, false, hand_left },
        { "no hand tracked", laser, hand_right, true, true, false, false, std::nullopt },
        { "the dashboard's mouse", vr::ActionSource::DashboardMouse, hand_right, true, true, true, true, std::nullopt },
        { "the board hidden", laser, hand_right, false, true, true, true, std::nullopt },
        { "the board without a place", laser, hand_right, true, false, true, true, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        show_board(placed_at(0.5F, 1.2F, -1.0F));
        this->c().board->shown = c.board_shown;
        if (!c.board_placed)
            this->c().board->transform.reset();
        controller(hand_left, pose_at(-0.2F, 1.2F, -0.3F), c.left_tracked);
        controller(hand_right, pose_at(0.2F, 1.2F, -0.3F), c.right_tracked);
        tick();
        log.take();
        vr::start_board_move(this->c(), { {}, c.source, c.pressing }, now());
        auto const lines = log.take();
        if (c.moving) {
            EXPECT_EQ(grab().mode, GrabMode::Move);
            EXPECT_EQ(grab().kind, GrabKind::WindowBoard);
            EXPECT_EQ(grab().hand, *c.moving);
        } else {
            EXPECT_EQ(grab().mode, GrabMode::None);
        }
        bool const untracked = !c.left_tracked && !c.right_tracked;
        EXPECT_EQ(std::ranges::count(lines, std::string("[vr] ［移動］: 手の向きが分かりません")), untracked ? 1 : 0);
    }
}

TEST_F(GrabTest, ThePlaceIsMeasuredInTheHeadsYawFrame)
{
    struct Case {
        char const* what;
        std::optional<Mat34> head;
        std::optional<Mat34> picture;
        std::optional<BoardPlace> place;
    };
    auto const origin = placed_at(0, 0, 0);
    auto const nan = std::numeric_limits<float>::quiet_NaN();
    Case const cases[] = {
        { "right, below and ahead", placed_at(0, 1.6F, 0), placed_at(0.1F, 1.4F, -0.6F), BoardPlace { 100, -200, -600 } },
        { "3 m away", placed_at(0, 1.6F, 0), placed_at(0, 1.6F, -3.0F), std::nullopt },
        { "0.2 m away", origin, placed_at(0, 0, -0.2F), BoardPlace { 0, 0, -200 } },
        { "0.199 m away", origin, placed_at(0, 0, -0.199F), std::nullopt },
        { "2.5 m away", origin, placed_at(0, 0, -2.5F), BoardPlace { 0, 0, -2500 } },
        { "2.501 m away", origin, placed_at(0, 0, -2.501F), std::nullopt },
        { "behind, to the left", origin, placed_at(-0.3F, 0.25F, 0.4F), BoardPlace { -300, 250, 400 } },
        { "the head turned to the left", as_mat34(turned_pose(0, 0, 0, 90)), placed_at(-0.6F, 0.1F, 0.2F),
            BoardPlace { -200, 100, -600 } },
        { "no head", std::nullopt, placed_at(0, 0, -1.0F), std::nullopt },
        { "a head that is not numbers", as_mat34(pose_at(nan, 0, 0)), placed_at(0, 0, -1.0F), std::nullopt },
        { "no picture", origin, std::nullopt, std::nullopt },
        { "a picture that is not numbers", origin, placed_at(nan, 0, -1.0F), std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vr::place_from_head(c.head, c.picture), c.place);
    }
}

TEST_F(GrabTest, LettingGoTooFarAwayKeepsTheOldPlace)
{
    set_vr_popup_place(engine(), BoardPlace { 1, 2, 3 });
    show_small_window(placed_at(0, 1.6F, -3.0F));
    tick();
    grip_press(hand_left);
    grip(hand_left, false);
    tick_after(11);
    EXPECT_EQ(log.count("[vr] 小窓を離しました（グリップを離した。置き場所 覚えない）"), 1U);
    EXPECT_EQ(settings_file()["vr_popup_place"], nlohmann::json({ 1, 2, 3 }));
}

// The board's place is written only when it is new; the same place again writes nothing.
TEST_F(GrabTest, TheBoardsPlaceIsSavedOnlyWhenItChanged)
{
    show_board(placed_at(0.5F, 1.2F, -1.0F));
    tick();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        grip_press(hand_right);
        ASSERT_EQ(grab().kind, GrabKind::WindowBoard);
        grip(hand_right, false);
        tick_after(11);
        EXPECT_EQ(grab().mode, GrabMode::None);
        if (round == 0) {
            EXPECT_EQ(settings_file()["vr_window_place"], nlohmann::json({ 500, -400, -1000 }));
            std::filesystem::remove(engine_fixture.settings_path());
        } else {
            EXPECT_FALSE(std::filesystem::exists(engine_fixture.settings_path())) << "nothing written";
        }
    }
    EXPECT_EQ(lock_state(engine())->settings.vr_window_place, (BoardPlace { 500, -400, -1000 }));
}

TEST_F(GrabTest, ASettingsFileThatCannotBeWrittenKeepsThePlaceInMemory)
{
    // A folder where the settings file goes makes its write fail, also for root.
    std::filesystem::remove(engine_fixture.settings_path());
    std::filesystem::create_directory(engine_fixture.settings_path());
    show_small_window(placed_at(0.1F, 1.4F, -0.6F));
    tick();
    grip_press(hand_left);
    grip(hand_left, false);
    EXPECT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(grab().mode, GrabMode::None);
    EXPECT_EQ(log.count("[vr] 小窓を離しました（グリップを離した。置き場所 [100, -200, -600] mm）"), 1U);
    EXPECT_EQ(log.count("[settings] 設定を保存できませんでした: "), 1U);
    EXPECT_EQ(lock_state(engine())->settings.vr_popup_place, (BoardPlace { 100, -200, -600 }));
}

TEST_F(GrabTest, ReleasingWithoutAGrabOrAPhoneGrab)
{
    tick();
    auto const before = vibrations();
    vr::release_grabbed_board(c(), engine(), head(), now(), "グリップを離した");
    tick();
    EXPECT_EQ(log.count("離しました"), 0U);
    EXPECT_EQ(vibrations(), before) << "no grab: nothing";

    c().grab.mode = GrabMode::Grip;
    c().grab.kind = GrabKind::Phone;
    vr::release_grabbed_board(c(), engine(), head(), now(), "グリップを離した");
    tick();
    EXPECT_EQ(grab().mode, GrabMode::None);
    EXPECT_EQ(log.count("[vr] スマホを離しました（グリップを離した）"), 1U);
    EXPECT_EQ(vibrations(), before + 1);
}

// A grip pressed while the trigger presses a button of the small window takes the window;
// the button's press ends without a click.
TEST_F(GrabTest, AGripDuringAButtonPressGrabsWithoutAClick)
{
    show_small_window(placed_at(-0.2F, 1.3F, -0.9F));
    // The lasers rest on the middle of the prompt's first live button.
    auto const button = std::ranges::find_if(c().small_window.zones, [](vr::HitZone const& z) { return z.enabled == 1; });
    ASSERT_NE(button, c().small_window.zones.end());
    float const x = static_cast<float>(button->x) + static_cast<float>(button->w) / 2.0F;
    float const y = static_cast<float>(button->y) + static_cast<float>(button->h) / 2.0F;
    fake.set_overlay_hit(std::string(vr::popup_key), true, x / 1024.0F, 0.5F + (280.0F - y) / 1024.0F, 0.8F);
    tick();
    trigger(hand_left, 0.9F);
    EXPECT_TRUE(hands_tick().empty());
    trigger(hand_left, 0);
    EXPECT_EQ(hands_tick().size(), 1U) << "a press and release alone is a click";

    trigger(hand_left, 0.9F);
    EXPECT_TRUE(hands_tick().empty());
    ASSERT_TRUE(c().pointing.presses[hand_left].pressed);
    grip(hand_left, true);
    EXPECT_TRUE(hands_tick().empty());
    EXPECT_EQ(grab().mode, GrabMode::Grip);
    EXPECT_FALSE(c().pointing.presses[hand_left].pressed);
    trigger(hand_left, 0);
    EXPECT_TRUE(hands_tick().empty());
    grip(hand_left, false);
    EXPECT_TRUE(hands_tick().empty());
    EXPECT_EQ(grab().mode, GrabMode::None);
}
