// SPDX-License-Identifier: MIT
// The hands' lasers on the program's pictures against the fake runtime under the manual
// clock: which picture a laser hits (nearest first, another program's overlay covering
// ours), presses, drags and releases, clicks on the small window's and the bar's buttons, a
// busy hand's cancel, the hover ticks, the report of an unreadable trigger, and the laser
// beams' styles, widths and placement.
#include "app/vr/pointing/pointing.h"

#include "app/vr/vr_loop_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace velmarin;
using namespace velmarin::testing;

namespace pointing_test {

// Puts the panel in the hold of `hand`, or out of any hold.
void hold_panel(vr::SpatialPanel& panel, std::optional<std::uint8_t> hand)
{
    if (!hand) {
        panel.grab.reset();
        return;
    }
    // A fresh grab record replaces an earlier one, so only the hand is set and nothing from a
    // former hold lingers.
    panel.grab.emplace();
    panel.grab->hand = *hand;
}

// Comparisons with NaN are false, so it can slip past a check written as a rejection of small or
// large values. The tests use it as a distance, a matrix entry and a width, and it must be refused
// in each place.
constexpr float no_number = std::numeric_limits<float>::quiet_NaN();
constexpr float endless = std::numeric_limits<float>::infinity();

// The full report for the right hand. `report_start` is the part it shares with the report for
// both hands, so counting that one notices a report whichever hand it names.
constexpr char const* right_hand_report
    = "[vr] トリガーが読めません（右手。板を指しているのに 1.5 秒）。SteamVR のコントローラーの設定で、ヴェルマの割り当てを自分で変えて保存している見込み。既定に戻すよう案内します";
constexpr char const* report_start = "[vr] トリガーが読めません（";

auto const capture = vr::PanelAction::of(vr::PanelActionCode::CaptureNow);
auto const later = vr::PanelAction::of(vr::PanelActionCode::Later);

// The small window's two buttons: A at x 0–199, B at x 300–499, both y 0–199.
std::vector<vr::HitZone> const popup_zones { { 0, 0, 200, 200, capture, 1 }, { 300, 0, 200, 200, later, 1 } };

// Writes events as compact text so that one string comparison covers their number, order and
// contents. "1up0 120,100 " is hand 1 releasing off the picture it pressed, at pixel (120, 100).
// The `on_pressed` digit appears for releases only, and every event ends in a space.
std::string text_of(std::vector<vr::PendingPointerEvent> const& events)
{
    std::string out;
    for (auto const& [hand, event] : events) {
        // Indexed by the enum's numeric value, so this order has to follow `PointerEventKind`.
        char const* const kinds[] = { "down", "move", "up", "cancel" };
        out += fmt::format("{}{}{} {},{} ", hand, kinds[static_cast<int>(event.kind)],
            event.kind == vr::PointerEventKind::Up ? (event.on_pressed ? "1" : "0") : "", event.x, event.y);
    }
    return out;
}

// A test sets what the fake runtime reports (overlay hits, trigger, devices), runs a tick, and
// then reads `c().pointing` or the calls the fake recorded. Nothing reaches the pointing state
// before that tick, so inputs come first.
class PointingTest : public ::testing::Test, public VrLoopFixture {
protected:
    LogCapture log;

    /// Only the right hand (device 2, pointing from its controller along -z) has a ray.
    void SetUp() override
    {
        // Device 1 is the left hand. Without a valid pose it casts no ray, which leaves index 1,
        // the right hand, as the only one to check. The tick lets the loop take this in.
        fake.set_device(1, false, nullptr, 1, 1);
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
    }

    std::string popup_key() { return key_of(c().popup); }

    /// The small window shows a capture prompt (the loop shows it while its popup model has
    /// one), with the test's buttons until the next drawing.
    void show_small_window()
    {
        // The wrist item can be a target of its own, so it is removed to keep it from taking a hit
        // meant for the small window.
        c().wrist.reset();
        lock_state(engine())->session.vrchat_running = true;
        shared().main.lock()->notice_queue.push_back({ "いまの瞬間", "撮りましょう" });
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        ASSERT_TRUE(c().small_window.shown);
        // This must follow the tick that draws the prompt, because the drawing sets the window's
        // own buttons.
        c().small_window.zones = popup_zones;
    }

    /// The runtime reports the small window's pixel (x, y) under every ray, `distance` away.
    void aim_popup(float x, float y, float distance = 1.0F)
    {
        // Turns a pixel into the runtime's coordinates, the inverse of `picture_point`. Both axes
        // are divided by the width, 1024, and v grows upward from the picture's middle row, 280.
        // Pixel (100, 100) becomes u = 0.098 and v = 0.5 + 180 / 1024 = 0.676.
        fake.set_overlay_hit(popup_key(), true, x / 1024.0F, 0.5F + (280.0F - y) / 1024.0F, distance);
    }
    void aim_off(std::string const& key) { fake.set_overlay_hit(key, false, 0, 0, 0); }

    /// A board with its bar, shown, from two overlays the fake holds; gives the bar's key.
    std::string add_board(std::uint32_t width_px, std::uint32_t height_px, std::optional<vr::Mat34> transform = std::nullopt)
    {
        auto const board = fake.add_foreign_overlay("test.board", "board");
        auto const bar = fake.add_foreign_overlay("test.board-bar", "bar");
        // The bar gets the same zones as the small window, so one x position means the same button
        // on either picture.
        c().board = VrWindowBoard { .overlay = board, .bar_overlay = bar, .shown = true, .width_px = width_px, .height_px = height_px, .transform = transform, .bar_zones = popup_zones };
        return "test.board-bar";
    }

    void trigger(float value) { analog("trigger_right_value", value); }

    // The count runs over all calls recorded since the last clearing, so a test compares it before
    // and after a tick.
    std::size_t hover_ticks() { return fake.calls_of("TriggerHapticVibrationAction").size(); }
};

// A board facing +z with its centre at `centre`.
vr::Mat34 board_at(float x, float y, float z)
{
    vr::Mat34 m = vr::mat34_identity();
    m[0][3] = x;
    m[1][3] = y;
    m[2][3] = z;
    return m;
}

}

using namespace pointing_test;

TEST_F(PointingTest, AForeignOverlayInFrontOrWithin2mmBehindCoversOurPicture)
{
    show_small_window();
    aim_popup(100, 100, 1.0F);
    // The key begins with the prefix the loop keeps for foreign overlays, so its key scan can pick
    // this overlay up.
    auto const key = c().foreign_overlays.key_prefix + "cantalkvox.keyboard";
    fake.add_foreign_overlay(key, "keyboard");
    // Three rows of four with the position in the last column: the overlay stands at (0, 1.2, -1)
    // without rotation.
    float const room[12] = { 1, 0, 0, 0, 0, 1, 0, 1.2F, 0, 0, 1, -1 };
    fake.place_overlay(key, true, 0.5F, 100, 100, -1, room);
    struct Case {
        char const* what;
        bool foreign_hit;
        float foreign_distance;
        bool ours;
    };
    // Our picture stays at 1.0 m throughout. A foreign hit at 1.001 m still covers it and one at
    // 1.003 m does not, so the cases enclose the 2 mm margin from both sides. A foreign overlay
    // that is visible but missed covers nothing.
    Case const cases[] = {
        { "1 mm behind", true, 1.001F, false },
        { "3 mm behind", true, 1.003F, true },
        { "in front", true, 0.6F, false },
        { "missed", false, 0.0F, true },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        fake.set_overlay_hit(key, test.foreign_hit, 0.5F, 0.5F, test.foreign_distance);
        // Past the interval of the key scan, so the foreign overlay is known and visible.
        ASSERT_EQ(tick_after(2'100).kind, VrTickKind::Continue);
        EXPECT_EQ(c().pointing.hits[1].hit, test.ours);
        // A covered hand loses this flag along with the hit, so it does not count as pointing at
        // us.
        EXPECT_EQ(c().pointing.on_our_pictures[1], test.ours);
    }
}

TEST_F(PointingTest, TheNearestHitWinsAndATieGoesToTheEarlierTarget)
{
    show_small_window();
    auto const bar_key = add_board(600, 400);
    struct Case {
        char const* what;
        float popup_distance;
        float bar_distance;
        std::string winner;
    };
    // The small window comes before the bar among the targets, so it wins a tie, yet 1 mm is
    // enough for the bar to take over. Hits at NaN or infinity are dropped, which lets the bar win
    // from 1.5 m although the small window also reports a hit.
    Case const cases[] = {
        { "equal distances", 1.0F, 1.0F, "popup" },
        { "the bar nearer", 1.0F, 0.999F, "bar" },
        { "the small window nearer", 0.9F, 1.0F, "popup" },
        { "a distance that is not a number", no_number, 1.5F, "bar" },
        { "an endless distance", endless, 1.5F, "bar" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        aim_popup(100, 100, test.popup_distance);
        fake.set_overlay_hit(bar_key, true, 0.5F, 0.5F, test.bar_distance);
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        auto const& hit = c().pointing.hits[1];
        ASSERT_TRUE(hit.hit);
        EXPECT_EQ(hit.overlay, test.winner == "popup" ? c().popup : *c().board->bar_overlay);
        EXPECT_EQ(hit.width, 1024U);
        // Both pictures are 1024 wide, so the height shows that the hit carries its own target's
        // size: 560 for the small window, 112 for the bar.
        EXPECT_EQ(hit.height, test.winner == "popup" ? 560U : 112U);
    }
}

TEST_F(PointingTest, APortraitBoardIsHitByOwnGeometryALandscapeOneByTheRuntime)
{
    // The right hand's ray runs from (0.2, 1.2, -0.3) along -z; the board stands 1 m ahead.
    auto const board_transform = board_at(0.2F, 1.2F, -1.3F);
    add_board(600, 900, board_transform);
    auto const board_key = key_of(c().board->overlay);
    // The runtime's answer differs on purpose from what the geometry gives, (0.5, 0.5) at 1 m, so
    // the values checked below reveal which source was used.
    fake.set_overlay_hit(board_key, true, 0.25F, 0.6F, 2.0F);
    fake.clear_calls();
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    auto const& hit = c().pointing.hits[1];
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.overlay, c().board->overlay);
    EXPECT_NEAR(hit.u, 0.5F, 1e-6);
    EXPECT_NEAR(hit.v, 0.5F, 1e-6);
    EXPECT_NEAR(hit.distance, 1.0F, 1e-6);
    // The space after the handle ends the number, so a handle that merely begins with the same
    // digits is not counted.
    EXPECT_TRUE(fake.calls_of(fmt::format("ComputeOverlayIntersection {} ", c().board->overlay)).empty());

    // Only the size changes and the transform stays set, so it is the shape that sends the board
    // back to the runtime's intersection.
    c().board->width_px = 900;
    c().board->height_px = 600;
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(fake.calls_of(fmt::format("ComputeOverlayIntersection {} ", c().board->overlay)).size(), 1U);
    ASSERT_TRUE(c().pointing.hits[1].hit);
    EXPECT_EQ(c().pointing.hits[1].u, 0.25F);
    EXPECT_EQ(c().pointing.hits[1].v, 0.6F);
    EXPECT_EQ(c().pointing.hits[1].distance, 2.0F);
    // 900 x 600 shows v from 0.5 - 1/3 to 0.5 + 1/3 (and 0.0001 more).
    fake.set_overlay_hit(board_key, true, 0.25F, 0.834F, 2.0F);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    // The upper limit is 0.5 + 0.33333 + 0.0001 = 0.83343, so a reported hit at v = 0.834 is
    // thrown away.
    EXPECT_FALSE(c().pointing.hits[1].hit);
}

TEST_F(PointingTest, OwnGeometryHitsInsideThePictureOnly)
{
    // A 600 x 900 board 0.8 m wide at (0, 0, -1) facing +z: it spans x ±0.4 and y ±0.6.
    vr::PointerTarget target { c().popup, 600, 900, board_at(0, 0, -1), 0.8F };
    struct Case {
        char const* what;
        vr::Vec3 origin;
        vr::Vec3 direction;
        bool hit;
        float u;
        float v;
    };
    // Both u and v are measured in picture widths from the centre: x = 0.4 gives 0.5 + 0.4 / 0.8 =
    // 1.0, and y = 0.6 gives 0.5 + 0.6 / 0.8 = 1.25. In a portrait picture v therefore goes beyond
    // 1. The edges themselves count as hits. A ray parallel to the plane must be a miss, even when
    // it starts on the plane.
    Case const cases[] = {
        { "the centre", { 0, 0, 0 }, { 0, 0, -1 }, true, 0.5F, 0.5F },
        { "the right edge", { 0.4F, 0, 0 }, { 0, 0, -1 }, true, 1.0F, 0.5F },
        { "past the right edge", { 0.41F, 0, 0 }, { 0, 0, -1 }, false, 0, 0 },
        { "the top edge", { 0, 0.6F, 0 }, { 0, 0, -1 }, true, 0.5F, 1.25F },
        { "past the top edge", { 0, 0.61F, 0 }, { 0, 0, -1 }, false, 0, 0 },
        { "pointing away", { 0, 0, 0 }, { 0, 0, 1 }, false, 0, 0 },
        { "along the plane", { 0, 0, -1 }, { 1, 0, 0 }, false, 0, 0 },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        auto const hit = vr::overlay_hit_drawn(c().overlay_table, target, test.origin, test.direction);
        ASSERT_EQ(hit.has_value(), test.hit);
        if (hit) {
            EXPECT_NEAR(hit->u, test.u, 1e-6);
            EXPECT_NEAR(hit->v, test.v, 1e-6);
            // Every hitting ray starts at z = 0 with a direction of length 1, and the board stands
            // at z = -1.
            EXPECT_NEAR(hit->distance, 1.0F, 1e-6);
        }
    }
    // Pictures and transforms that cannot be hit.
    auto broken = target;
    // A picture without width leaves nothing to scale the hit by.
    broken.width_m = 0;
    EXPECT_FALSE(vr::overlay_hit_drawn(c().overlay_table, broken, { 0, 0, 0 }, { 0, 0, -1 }));
    broken = target;
    (*broken.transform)[0][0] = no_number;
    EXPECT_FALSE(vr::overlay_hit_drawn(c().overlay_table, broken, { 0, 0, 0 }, { 0, 0, -1 }));
    fake.set_overlay_hit(popup_key(), true, 0.5F, 0.5F, 1.0F);
    // The fake reports a hit in the centre, so it is the zero width or height alone that rules
    // these out. The same target with its real size is hit right after.
    for (auto [w, h] : { std::pair { 0U, 560U }, std::pair { 1024U, 0U } }) {
        EXPECT_FALSE(vr::overlay_hit_drawn(c().overlay_table, { c().popup, w, h, std::nullopt, 0 }, { 0, 0, 0 }, { 0, 0, -1 }));
    }
    EXPECT_TRUE(vr::overlay_hit_drawn(c().overlay_table, { c().popup, 1024, 560, std::nullopt, 0 }, { 0, 0, 0 }, { 0, 0, -1 }));
}

TEST_F(PointingTest, PicturePixelsOfAHitAreClampedToThePicture)
{
    struct Case {
        float u;
        float v;
        float x;
        float y;
    };
    // 1,024 x 560: v runs from 0.2266 (bottom) to 0.7734 (top).
    Case const cases[] = {
        { 0.5F, 0.5F, 512, 280 },
        { 0, 0.7734375F, 0, 0 },
        { 1, 0.2265625F, 1024, 560 },
        { -0.2F, 0.9F, 0, 0 },
        { 1.3F, 0.1F, 1024, 560 },
    };
    for (auto const& test : cases) {
        // The row is 280 - (v - 0.5) * 1024. For v = 0.9 that is about -130, which is clamped to
        // 0, and u = 1.3 gives 1331, which is clamped to 1024. The upper bound is the size itself,
        // one past the last pixel, so code that indexes with the result has to allow for it.
        auto const point = vr::picture_point(1024, 560, test.u, test.v);
        EXPECT_FLOAT_EQ(point.x, test.x) << test.u;
        EXPECT_FLOAT_EQ(point.y, test.y) << test.v;
    }
}

TEST_F(PointingTest, PressesDragsAndReleasesBecomePointerEvents)
{
    show_small_window();
    struct Step {
        char const* what;
        std::optional<std::pair<float, float>> at; // the hit in pixels, none: off the picture
        float trigger;
        std::string events;
    };
    // Each step builds on the state left by the one before, so their order matters. Leaving the
    // picture sends nothing, and the later release repeats the last point on it, (120, 100), with
    // 0 for off the picture. A trigger already held when the ray comes back starts no press; it
    // has to be let go first. The last release moves and lets go in one tick and sends only the
    // up, at its new point.
    Step const steps[] = {
        { "hovering", std::pair { 100.0F, 100.0F }, 0.0F, "" },
        { "pressed", std::pair { 100.0F, 100.0F }, 0.8F, "1down 100,100 " },
        { "held still", std::pair { 100.0F, 100.0F }, 0.8F, "" },
        { "dragged on the picture", std::pair { 120.0F, 100.0F }, 0.8F, "1move 120,100 " },
        { "dragged off", std::nullopt, 0.8F, "" },
        { "still off", std::nullopt, 0.8F, "" },
        { "released off", std::nullopt, 0.0F, "1up0 120,100 " },
        { "pressed off the picture", std::nullopt, 0.8F, "" },
        { "back on while held", std::pair { 150.0F, 50.0F }, 0.8F, "" },
        { "released on it", std::pair { 150.0F, 50.0F }, 0.0F, "" },
        { "pressed again", std::pair { 150.0F, 50.0F }, 0.8F, "1down 150,50 " },
        { "released beside the button", std::pair { 250.0F, 60.0F }, 0.0F, "1up1 250,60 " },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.at)
            aim_popup(step.at->first, step.at->second);
        else
            aim_off(popup_key());
        trigger(step.trigger);
        auto const seen = pointing_tick();
        EXPECT_EQ(text_of(seen.events), step.events);
        EXPECT_TRUE(seen.actions.empty()) << "no release over the pressed button";
    }
}

TEST_F(PointingTest, AClickCountsOnlyWhenPressedAndReleasedOnTheSameButton)
{
    show_small_window();
    auto const bar_key = add_board(600, 400);
    struct Case {
        char const* what;
        bool on_bar;
        float press_x;
        float release_x;
        bool off_between;
        std::optional<vr::PanelAction> action;
    };
    // A covers x 0–199 and B x 300–499, so 250 lies between them. Leaving the picture while
    // holding does not spoil a click, as long as the release is back on the pressed button. The
    // press and release positions may differ within that button.
    Case const cases[] = {
        { "the same button", false, 50, 150, false, capture },
        { "another button", false, 50, 350, false, std::nullopt },
        { "beside any button", false, 250, 250, false, std::nullopt },
        { "off and back onto the button", false, 350, 360, true, later },
        { "the board bar's button", true, 350, 350, false, later },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        auto const aim = [&](float x) {
            if (test.on_bar) {
                aim_off(popup_key());
                fake.set_overlay_hit(bar_key, true, x / 1024.0F, 0.5F, 1.0F);
            } else {
                aim_off(bar_key);
                aim_popup(x, 100);
            }
        };
        auto const overlay = test.on_bar ? *c().board->bar_overlay : c().popup;
        // The trigger is let go and the ray placed before pressing, so that the next tick sees a
        // fresh press on the picture. A trigger still held from elsewhere would start none.
        trigger(0.0F);
        aim(test.press_x);
        ASSERT_TRUE(pointing_tick().actions.empty());
        trigger(0.8F);
        ASSERT_TRUE(pointing_tick().actions.empty());
        bool const on_button = test.press_x < 200 || (test.press_x >= 300 && test.press_x < 500);
        // Code that draws a pressed button can ask for it as soon as the press is seen. A press
        // beside the buttons leaves nothing held.
        EXPECT_EQ(vr::held_button(c(), overlay).is_none(), !on_button);
        if (test.off_between) {
            aim_off(popup_key());
            ASSERT_TRUE(pointing_tick().actions.empty());
        }
        aim(test.release_x);
        // The action comes with the release, so arriving at the release point with the trigger
        // held must not give one yet.
        ASSERT_TRUE(pointing_tick().actions.empty()) << "still held";
        trigger(0.0F);
        auto const seen = pointing_tick();
        if (test.action) {
            ASSERT_EQ(seen.actions.size(), 1U);
            EXPECT_EQ(seen.actions[0].action.value, test.action->value);
            EXPECT_EQ(seen.actions[0].source, vr::ActionSource::Laser);
            EXPECT_EQ(seen.actions[0].hand, 1);
        } else {
            EXPECT_TRUE(seen.actions.empty());
        }
        // The release clears the held button whether or not it made a click.
        EXPECT_TRUE(vr::held_button(c(), overlay).is_none());
        EXPECT_TRUE(pointing_tick().actions.empty()) << "one click per press";
    }
}

TEST_F(PointingTest, AHandThatBecomesBusyCancelsItsPress)
{
    show_small_window();
    auto const bar_key = add_board(600, 400);
    aim_off(popup_key());
    fake.set_overlay_hit(bar_key, true, 350 / 1024.0F, 0.5F, 1.0F);
    struct Case {
        char const* what;
        std::function<void(bool)> busy;
    };
    // Each reason switches on and off through the same function, so a case can undo its own state.
    // All three make hand 1 busy, each through a different part of the loop's state.
    Case const cases[] = {
        { "grabbing the board", [&](bool on) {
             c().grab = on ? vr::GrabState { .mode = vr::GrabMode::Grip, .kind = vr::GrabKind::WindowBoard, .hand = 1 } : vr::GrabState {};
         } },
        { "holding the spatial panel", [&](bool on) { hold_panel(*c().panel, on ? std::optional<std::uint8_t>(1) : std::nullopt); } },
        { "aiming at the panel's bar", [&](bool on) { c().panel->hover[1] = on ? vr::PanelHover::Bar : vr::PanelHover::None; } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        trigger(0.0F);
        pointing_tick();
        trigger(0.8F);
        // The bar is 112 pixels high and the ray is at v = 0.5, which puts the press at y = 56.
        ASSERT_EQ(text_of(pointing_tick().events), "1down 350,56 ");
        ASSERT_FALSE(vr::held_button(c(), *c().board->bar_overlay).is_none());
        test.busy(true);
        // The cancel carries the press's own point, takes the held button with it and leaves the
        // hand without a hit.
        EXPECT_EQ(text_of(pointing_tick().events), "1cancel 350,56 ");
        EXPECT_TRUE(vr::held_button(c(), *c().board->bar_overlay).is_none());
        EXPECT_FALSE(c().pointing.hits[1].hit);
        trigger(0.0F);
        auto const released = pointing_tick();
        // The press ended with the cancel, so letting go of the trigger afterwards gives neither
        // an up event nor a click.
        EXPECT_TRUE(released.events.empty());
        EXPECT_TRUE(released.actions.empty());
        test.busy(false);
        // The left hand grabbing leaves the right hand free.
        c().grab = vr::GrabState { .mode = vr::GrabMode::Grip, .kind = vr::GrabKind::WindowBoard, .hand = 0 };
        pointing_tick();
        EXPECT_TRUE(c().pointing.hits[1].hit);
        // The left hand's grab is cleared so that the next case starts with both hands free.
        c().grab = {};
    }
}

TEST_F(PointingTest, EnteringAButtonTicksOnceWhileMovingWithinItDoesNot)
{
    // The board bar's buttons (the small window's are its own drawing's).
    auto const bar_key = add_board(600, 400);
    // C and D share the code and differ in their payload.
    c().board->bar_zones.push_back({ 600, 0, 100, 200, vr::PanelAction::set_follow(PanelFollow::Head), 1 });
    c().board->bar_zones.push_back({ 700, 0, 100, 200, vr::PanelAction::set_follow(PanelFollow::Left), 1 });
    struct Step {
        std::optional<float> x; // none: off the picture
        std::size_t ticks;
    };
    // A tick comes when the button under the ray becomes another one, and payloads count in that
    // comparison, so going from C to D ticks. Space between the buttons gives none. Leaving the
    // picture forgets the button, so coming back to D ticks again.
    Step const path[] = {
        { 50, 1 },  // A
        { 60, 0 },  // within A
        { 250, 0 }, // between the buttons
        { 350, 1 }, // B
        { 360, 0 }, // within B
        { 50, 1 },  // A again
        { 650, 1 }, // C
        { 750, 1 }, // D: the same action with another payload
        { {}, 0 },  // off the picture
        { 750, 1 }, // D again
    };
    for (auto const& step : path) {
        SCOPED_TRACE(step.x.value_or(-1));
        if (step.x)
            fake.set_overlay_hit(bar_key, true, *step.x / 1024.0F, 0.5F, 1.0F);
        else
            aim_off(bar_key);
        auto const before = hover_ticks();
        // 40 ms apart: more than a hand's shortest time between two ticks.
        ASSERT_EQ(tick_after(40).kind, VrTickKind::Continue);
        auto const ticks = fake.calls_of("TriggerHapticVibrationAction");
        ASSERT_EQ(ticks.size() - before, step.ticks);
        if (step.ticks == 1) {
            // The numbers follow the order of the runtime call's arguments: start at once, last
            // 0.01 s, 160 Hz, amplitude 0.35.
            EXPECT_NE(ticks.back().find(" 0 0.01 160 0.35 "), std::string::npos) << ticks.back();
        }
    }
}

TEST_F(PointingTest, AnUnreadableTriggerIsReportedOnceAfter1500msOnOurPicture)
{
    show_small_window();
    aim_popup(50, 50);
    // No trigger action is active: the trigger cannot be read. The first tick arms.
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    // One millisecond short of the limit there must be no report; the next tick reaches exactly
    // 1,500 ms and sends it, so the limit itself counts.
    ASSERT_EQ(tick_after(1'499).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count(report_start), 0U);
    ASSERT_EQ(tick_after(1).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count(right_hand_report), 1U);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    // The view is read one tick after the report, when the flag has reached it.
    EXPECT_TRUE(loop().view.trigger_unreadable);
    ASSERT_EQ(tick_after(3'000).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count(report_start), 1U) << "once";

    // Readable again, then lost again: a new report after another 1.5 s.
    trigger(0.0F);
    // The first tick reads the trigger again, and after the second the view no longer carries the
    // flag. A successful reading also makes a new report possible.
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_FALSE(loop().view.trigger_unreadable);
    // The last argument turns the action inactive. Its value of 0 then means unreadable, not
    // released.
    analog("trigger_right_value", 0.0F, false);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    // The tick before this one starts the timer, so the whole 1,500 ms is counted from there.
    ASSERT_EQ(tick_after(1'500).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count(right_hand_report), 2U);

    // Off our pictures the timer stops.
    trigger(0.0F);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    analog("trigger_right_value", 0.0F, false);
    aim_off(popup_key());
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_EQ(tick_after(1'000).kind, VrTickKind::Continue);
    aim_popup(50, 50);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_EQ(tick_after(1'000).kind, VrTickKind::Continue);
    // About two seconds pass without a reading, but only the second of them is on the picture,
    // which is less than the 1.5 s needed.
    EXPECT_EQ(log.count(report_start), 2U) << "the time off the picture does not count";

    // None while the dashboard is open.
    fake.set_dashboard_visible(true);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_EQ(tick_after(3'000).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count(report_start), 2U);
    EXPECT_FALSE(c().pointing.hits[1].hit);
    EXPECT_FALSE(c().pointing.on_our_pictures[1]);

    // Both hands at once.
    fake.set_dashboard_visible(false);
    auto left = pose_at(-0.2F, 1.2F, -0.3F);
    fake.set_device(1, true, left.data(), 1, 1);
    // The small window, hidden while the dashboard showed, is back at the end of this tick.
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    // This tick is the first to find the small window for both hands, so it starts both timers
    // together. That is why they run out in the same tick and give one report naming both hands.
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_EQ(tick_after(1'500).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count("[vr] トリガーが読めません（両手。板を指しているのに 1.5 秒）"), 1U);
}

TEST_F(PointingTest, TheSpatialPanelJoinsWhileItsHandAimsAtIt)
{
    ASSERT_TRUE(c().panel);
    auto& panel = *c().panel;
    auto const panel_key = key_of(panel.overlay);
    panel.shown = true;
    struct Case {
        char const* what;
        std::function<void()> set;
        float v;
        bool hit;
    };
    // The picture is 900 / 1440 = 0.625 high in units of its width, so it ends at v = 0.5 + 0.3125
    // = 0.8125, and 0.8127 is beyond the edge. The other cases each change one condition. A hold
    // or a yield by the left hand also takes the panel away from the right hand.
    Case const cases[] = {
        { "aiming at the panel", [] {}, 0.5F, true },
        { "at the picture's top edge", [] {}, 0.8125F, true },
        { "above the picture", [] {}, 0.8127F, false },
        { "not aiming", [&] { panel.hover[1] = vr::PanelHover::None; }, 0.5F, false },
        { "the other hand yielding", [&] { panel.hover[0] = vr::PanelHover::Yield; }, 0.5F, false },
        { "lowered by the hand", [&] { panel.hand_lowered = true; }, 0.5F, false },
        { "held", [&] { hold_panel(panel, 0); }, 0.5F, false },
        { "hidden", [&] { panel.shown = false; }, 0.5F, false },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        // The cases change the shared panel, so each starts again from the one state in which the
        // right hand can hit it.
        panel.hover = { vr::PanelHover::None, vr::PanelHover::Panel };
        panel.hand_lowered = false;
        hold_panel(panel, std::nullopt);
        panel.shown = true;
        test.set();
        fake.set_overlay_hit(panel_key, true, 0.5F, test.v, 1.2F);
        pointing_tick();
        auto const& hit = c().pointing.hits[1];
        EXPECT_EQ(hit.hit, test.hit);
        if (test.hit) {
            EXPECT_EQ(hit.overlay, panel.overlay);
            EXPECT_EQ(hit.width, 1440U);
            EXPECT_EQ(hit.height, 900U);
        }
    }
    // A hand aiming at the bar or holding the panel is on our pictures without a hit.
    panel.hover = { vr::PanelHover::None, vr::PanelHover::Bar };
    // The flag and the hit are separate answers: here the right hand counts as on our pictures
    // though its ray yields no hit.
    pointing_tick();
    EXPECT_FALSE(c().pointing.hits[1].hit);
    EXPECT_TRUE(c().pointing.on_our_pictures[1]);
    EXPECT_FALSE(c().pointing.on_our_pictures[0]);
    panel.hover = { vr::PanelHover::None, vr::PanelHover::None };
    hold_panel(panel, 1);
    pointing_tick();
    EXPECT_TRUE(c().pointing.on_our_pictures[1]);
}

TEST_F(PointingTest, TheWristCardIsATargetWhileItCanBePressed)
{
    ASSERT_TRUE(c().wrist);
    auto& wrist = *c().wrist;
    fake.set_overlay_hit(key_of(wrist.overlay), true, 0.5F, 0.5F, 0.4F);
    wrist.picture_width = 512;
    wrist.picture_height = 256;
    // The picture stays a dot for the whole test and only `kind` changes below, so it is the kind
    // that decides whether the card can be hit.
    wrist.current_picture = vr::WristPicture { vr::WristPicture::Dot {} };
    wrist.kind = vr::WristItemKind::Dot;
    pointing_tick();
    EXPECT_FALSE(c().pointing.hits[1].hit) << "a dot offers nothing to press";
    wrist.kind = vr::WristItemKind::Card;
    pointing_tick();
    ASSERT_TRUE(c().pointing.hits[1].hit);
    EXPECT_EQ(c().pointing.hits[1].overlay, wrist.overlay);
    EXPECT_EQ(c().pointing.hits[1].width, 512U);
}

TEST_F(PointingTest, PendingEventsAreTakenPerOverlayAndForgottenWithIt)
{
    auto& pointing = c().pointing;
    auto const event = [](std::uint8_t hand, vr::PointerEventKind kind, openvr::Handle overlay, float x) {
        return vr::PendingPointerEvent { hand, { kind, false, overlay, x, 0 } };
    };
    // The events of overlays 5 and 6 alternate, so taking those of 5 has to pick from the middle
    // of the list and keep the order of both the taken and the remaining ones.
    pointing.pending = { event(0, vr::PointerEventKind::Down, 5, 1), event(1, vr::PointerEventKind::Down, 6, 2),
        event(0, vr::PointerEventKind::Move, 5, 3), event(1, vr::PointerEventKind::Up, 6, 4) };
    auto const taken = vr::take_pending_for_overlay(c(), 5);
    EXPECT_EQ(text_of(taken), "0down 1,0 0move 3,0 ");
    EXPECT_EQ(text_of(pointing.pending), "1down 2,0 1up0 4,0 ");
    EXPECT_TRUE(vr::take_pending_for_overlay(c(), 5).empty());

    // Hand 0 hovers over and presses overlay 6, hand 1 overlay 7. Forgetting 6 must clear hand 0's
    // press, held button and hover and the two pending events left for 6, and touch nothing of
    // hand 1.
    pointing.presses[0] = { true, 6, 1, 1, true, 6, 1, 1 };
    pointing.presses[1] = { true, 7, 1, 1, true, 7, 1, 1 };
    pointing.held[0] = { 6, capture };
    pointing.held[1] = { 7, later };
    pointing.hover[0] = { 6, capture };
    vr::forget_overlay_handle(c(), 6);
    EXPECT_TRUE(pointing.pending.empty());
    EXPECT_FALSE(pointing.presses[0].hovering);
    EXPECT_FALSE(pointing.presses[0].pressed);
    EXPECT_TRUE(pointing.held[0].action.is_none());
    EXPECT_TRUE(pointing.hover[0].action.is_none());
    EXPECT_TRUE(pointing.presses[1].pressed) << "another overlay's press stays";
    EXPECT_EQ(vr::held_button(c(), 7).value, later.value);
}

TEST(LaserStyle, KeepsItsBandAndChoosesAfreshOutsideIt)
{
    struct Case {
        std::uint8_t current;
        float length;
        std::uint8_t style;
    };
    // 255 means no style yet, and then the plain borders count: 0 from 0.5 m, 1 from 0.25 m, 2
    // below. A current style is kept 10 % past its borders, so style 1 holds from 0.225 up to just
    // under 0.55, and a length trembling around 0.5 does not flicker. Outside that band the plain
    // borders choose again, so style 0 at 0.2 goes straight to 2.
    Case const cases[] = {
        { 255, 0.5F, 0 },
        { 255, 0.4999F, 1 },
        { 255, 0.25F, 1 },
        { 255, 0.2499F, 2 },
        { 1, 0.5F, 1 },
        { 1, 0.5499F, 1 },
        { 1, 0.55F, 0 },
        { 1, 0.225F, 1 },
        { 1, 0.2249F, 2 },
        { 0, 0.45F, 0 },
        { 0, 0.4499F, 1 },
        { 0, 0.2F, 2 },
        { 2, 0.2749F, 2 },
        { 2, 0.275F, 1 },
        { 2, 3.0F, 0 },
    };
    for (auto const& test : cases) {
        EXPECT_EQ(vr::laser_style(test.current, test.length), test.style) << int(test.current) << " " << test.length;
    }
}

TEST(LaserStyle, TheBeamLiesAlongTheRayAndFacesTheHead)
{
    vr::PointerRay const ray { true, { 0, 0, 0 }, { 0, 0, -1 } };
    float const width = vr::laser_width(0, 1.0F);
    // The long style's picture is 64 times as long as it is wide. For 1 m the overlay is 0.01572 m
    // wide and so 1.0059 m long, a little more than the distance.
    EXPECT_NEAR(width, 1.0F * 1024.0F / 1018.0F / 64.0F, 1e-7);
    auto const m = vr::laser_transform(ray, { -0.2F, 0.4F, 0.3F }, 0, width);
    ASSERT_TRUE(m);
    float const half = width * 64.0F / 2.0F;
    // The columns are the beam's x, y and z axes and its centre. The y axis runs along the ray.
    // The z axis is the direction to the head without its part along the ray: (-0.2, 0.4, 0)
    // scaled to length 1 is (-0.447, 0.894, 0). The centre lies half a length ahead, so the beam
    // starts at the hand.
    float const expected[3][4] = {
        { 0.894427F, 0, -0.447214F, 0 },
        { 0.447214F, 0, 0.894427F, 0 },
        { 0, -1, 0, -half },
    };
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            EXPECT_NEAR((*m)[row][col], expected[row][col], 1e-5) << row << "," << col;
        }
    }
    // A head on the ray's line: the beam turns to x = 1 ... unless the ray runs along x.
    auto const on_line = vr::laser_transform(ray, { 0, 0, -5 }, 0, width);
    ASSERT_TRUE(on_line);
    EXPECT_NEAR((*on_line)[1][2], -1.0F, 1e-6) << "z = d × (1, 0, 0)";
    // With both the head and the fallback axis on the ray's line there is no direction left to
    // turn the flat side to, so no transform is given. A ray without direction and a width of NaN
    // or 0 are refused as well.
    EXPECT_FALSE(vr::laser_transform({ true, { 0, 0, 0 }, { 1, 0, 0 } }, { 5, 0, 0 }, 0, width));
    EXPECT_FALSE(vr::laser_transform({ true, { 0, 0, 0 }, { 0, 0, 0 } }, { 5, 0, 0 }, 0, width));
    EXPECT_FALSE(vr::laser_transform(ray, { 1, 0, 0 }, 0, no_number));
    EXPECT_FALSE(vr::laser_transform(ray, { 1, 0, 0 }, 0, 0));
}

TEST_F(PointingTest, TheLaserIsDrawnOnAStyleChangeSizedOnARealChangeAndHiddenOffOurPictures)
{
    show_small_window();
    ASSERT_TRUE(c().laser_right);
    auto const laser = *c().laser_right;
    auto const laser_key = key_of(laser);
    auto const of = [&](char const* call) { return fake.calls_of(fmt::format("{} {}", call, laser)).size(); };
    aim_popup(50, 50, 1.0F);
    fake.clear_calls();
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    // The first hit after being off the picture uploads the long style, 16 x 1024 pixels of 4
    // bytes, sets the width and shows the overlay, each once.
    EXPECT_EQ(fake.calls_of(fmt::format("SetOverlayRaw {} 16 1024 4", laser)).size(), 1U);
    EXPECT_EQ(of("SetOverlayWidthInMeters"), 1U);
    EXPECT_EQ(of("ShowOverlay"), 1U);
    auto settings = fake.overlay_settings(laser_key);
    ASSERT_TRUE(settings);
    EXPECT_NEAR(settings->width, 1.0F * 1024 / 1018 / 64, 1e-7);
    // Type 1 places the overlay relative to a tracked device, here the right controller, so the
    // beam follows the hand between ticks.
    EXPECT_EQ(settings->transform_type, 1);
    EXPECT_EQ(settings->device, 2U);
    // The head (0, 1.6, 0) from the controller (0.2, 1.2, -0.3) lies at (-0.2, 0.4, 0.3):
    // the flat side turns toward it, across the ray.
    EXPECT_NEAR(settings->transform[2], -0.447214F, 1e-5);
    EXPECT_NEAR(settings->transform[6], 0.894427F, 1e-5);
    EXPECT_NEAR(settings->transform[11], -1.0F * 1024 / 1018 / 2, 1e-5);

    struct Step {
        float distance;
        std::size_t widths;
        std::size_t pictures;
    };
    // A width is compared with the last one set, not the last one seen. 1.004 is skipped, so 1.006
    // is 0.6 % away from 1.0 and is sent; measured from 1.004 it would be only 0.2 %. At 0.46 the
    // long style is still within its band, which ends at 0.45, and 0.5 keeps the middle one.
    Step const steps[] = {
        { 1.004F, 0, 0 }, // 0.4 %: kept
        { 1.006F, 1, 0 }, // 0.6 %
        { 0.46F, 1, 0 },  // still the long style
        { 0.44F, 1, 1 },  // the middle style, its width set afresh
        { 0.5F, 1, 0 },   // the middle style stays
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.distance);
        aim_popup(50, 50, step.distance);
        fake.clear_calls();
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        EXPECT_EQ(of("SetOverlayWidthInMeters"), step.widths);
        EXPECT_EQ(of("SetOverlayRaw"), step.pictures);
        EXPECT_EQ(of("ShowOverlay"), 0U);
    }
    EXPECT_EQ(fake.shown(laser_key).height, 512U);

    struct Hide {
        char const* what;
        std::function<void(bool)> set;
    };
    // Taking back "no hit" aims at 0.5 m again, the distance of the last step, so the style has no
    // reason to change when the laser returns.
    Hide const reasons[] = {
        { "no hit", [&](bool on) { on ? aim_off(popup_key()) : aim_popup(50, 50, 0.5F); } },
        { "the dashboard open", [&](bool on) { fake.set_dashboard_visible(on); } },
        { "the head not tracked", [&](bool on) {
             auto head = pose_at(0, 1.6F, 0);
             fake.set_device(0, !on, head.data(), 1, 0);
         } },
    };
    for (auto const& reason : reasons) {
        SCOPED_TRACE(reason.what);
        reason.set(true);
        fake.clear_calls();
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        // Two ticks pass without a target and the call is made once, so an already hidden laser is
        // not hidden again on each tick.
        EXPECT_EQ(of("HideOverlay"), 1U);
        reason.set(false);
        // (The small window, hidden while the dashboard shows, is back at the end of the
        // first tick; the laser finds it on the next.)
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        EXPECT_EQ(of("ShowOverlay"), 1U);
        // The style outlives the hiding. Chosen afresh, 0.5 m would give the long style and a new
        // upload; the kept middle style needs none.
        EXPECT_EQ(of("SetOverlayRaw"), 0U) << "the picture stays";
    }
}
