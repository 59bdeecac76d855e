// SPDX-License-Identifier: MIT
#include "app/vr/wrist/touch.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmarin::vr {
namespace {

using velmarin::testing::LogCapture;
using Kind = TouchEvent::Kind;

// Drives the wrist's touch and laser input through scripted movements and checks the events,
// clicks, taps and log lines that result. The Finger fixture holds a card with two buttons and a
// clock. Each tick passes the current tip, wrist speeds and view measures to the step function,
// which keeps the press state in the wrist object between ticks. A press has to approach from the
// front, cross the face and come back out. Later tests turn events into feedback, then cover the
// laser, pinning, nearness and other boards.
PanelAction const capture = PanelAction::of(PanelActionCode::CaptureNow);
PanelAction const later = PanelAction::of(PanelActionCode::Later);

// A card on screen with two buttons: Capture from x -0.02 to 0.02 m and Later from 0.03 to
// 0.05 m, both 4 cm tall around the centre line.
struct Finger {
    WristState wrist;
    std::uint64_t now { 50'000 };
    // Kept from tick to tick, so a script that changes a field, such as the grip or the wrist
    // speed, has changed it for all later ticks until it sets it back.
    FingerInput in;

    Finger()
    {
        wrist.kind = WristItemKind::Card;
        wrist.touch_targets = { { -0.02F, -0.02F, 0.02F, 0.02F, capture, 1, false }, { 0.03F, -0.02F, 0.05F, 0.02F, later, 1, false } };
        in.box = touch_box(WristItemKind::Card, true);
        // Valid measures with small angles, so the card counts as facing the user unless a script
        // says otherwise.
        in.plane = { true, 20, 20, 0.4F, 0.3F };
        // The wrist has been steady for a while, the tip 3 cm in front of Capture.
        at(0, 0, 0.03F, 200);
    }

    // Ticks every 10 ms for `ms` with the tip at (x, y, z); the events of all ticks.
    std::vector<TouchEvent> at(float x, float y, float z, std::uint64_t ms = 10)
    {
        in.tip = Vec3 { x, y, z };
        return ticks(ms);
    }
    std::vector<TouchEvent> missing(std::uint64_t ms)
    {
        in.tip.reset();
        return ticks(ms);
    }
    std::vector<TouchEvent> ticks(std::uint64_t ms)
    {
        std::vector<TouchEvent> all;
        // The end is not included, so 200 ms makes 20 ticks and the default 10 ms makes one. From
        // the first tick to the last is therefore 10 ms less than the argument.
        for (std::uint64_t t = 0; t < ms; t += 10) {
            now += 10;
            for (TouchEvent const& e : wrist_finger_step(wrist, in, now)) {
                all.push_back(e);
            }
        }
        return all;
    }
    // A slow approach from 3 cm down to the face: 1 m/s.
    std::vector<TouchEvent> press(float x = 0)
    {
        auto events = at(x, 0, 0.02F);
        for (auto const& e : at(x, 0, 0.01F)) {
            events.push_back(e);
        }
        for (auto const& e : at(x, 0, 0.0F)) {
            events.push_back(e);
        }
        return events;
    }
};

// Hover events are left out by default, because they also come up while the tip approaches and
// would clutter the press sequence.
std::vector<Kind> kinds_of(std::vector<TouchEvent> const& events, bool without_hover = true)
{
    std::vector<Kind> out;
    for (TouchEvent const& e : events) {
        if (!without_hover || e.kind != Kind::Hover) {
            out.push_back(e.kind);
        }
    }
    return out;
}

TouchEvent rejected(std::uint8_t code) { return { Kind::Rejected, PanelAction::none(), {}, code }; }
TouchEvent cancelled(std::string_view reason) { return { Kind::Cancel, PanelAction::none(), reason, 0 }; }

TEST(WristTouch, ClickIsDeliveredOnce)
{
    Finger f;
    std::vector<TouchEvent> events = f.press();
    ASSERT_EQ(kinds_of(events), std::vector<Kind> { Kind::PressStart });
    EXPECT_EQ(events.back().action.code(), capture.code());
    EXPECT_TRUE(f.wrist.touch.armed.code() == capture.code());
    // Holds the tip on the face long enough for the press to count. The click comes on the lift in
    // the next tick, not on contact.
    f.at(0, 0, 0.0F, 30);
    events = f.at(0, 0, 0.02F);
    ASSERT_EQ(kinds_of(events), std::vector<Kind> { Kind::Click });
    // The guard starts at the click and blocks another press for 400 ms.
    EXPECT_EQ(f.wrist.touch.guard_until, f.now + 400);
    // The wait is longer than the guard, so the guard's end alone must not produce a click. That
    // takes a new crossing.
    EXPECT_TRUE(kinds_of(f.at(0, 0, 0.02F, 1000)).empty()) << "no second click while the tip rests";
}

TEST(WristTouch, ApproachesThatDoNotArm)
{
    struct Case {
        char const* why;
        std::function<std::vector<TouchEvent>(Finger&)> script;
        std::vector<TouchEvent> events;
    };
    // Each script breaks one condition of a good press and expects its own rejection code, or no
    // event where nothing was being pressed. The code is what the log line is chosen by.
    Case const cases[] = {
        { "from the side: no near mark",
            [](Finger& f) {
                Finger fresh;
                f = fresh;
                // The constructor's rest in front of the card left a near mark, which would make
                // this approach look like one from the front.
                f.wrist.touch.near_since.reset();
                f.at(0.1F, 0, 0.01F, 300); // beside the card, low
                // Cleared again so that the time spent beside the card leaves no mark either. The
                // final approach is straight and at 1 m/s, so the missing mark is the reason for
                // the rejection.
                f.wrist.touch.near_since.reset();
                f.at(0, 0, 0.01F);
                return f.at(0, 0, 0.0F);
            },
            { rejected(2) } },
        { "a stale near mark",
            [](Finger& f) {
                // The mark from the constructor is still there, but 300 ms outside the box makes
                // it too old to vouch for a new approach.
                f.at(0.07F, 0, 0.01F, 300); // slid out of the box, low
                f.at(0, 0, 0.01F);
                return f.at(0, 0, 0.0F);
            },
            { rejected(2) } },
        { "2 m/s with a steady wrist",
            [](Finger& f) {
                f.at(0, 0, 0.02F);
                // From 2 cm to the face in one 10 ms tick is 2 m/s, twice the speed of the normal
                // press.
                return f.at(0, 0, 0.0F);
            },
            { rejected(4) } },
        { "the wrist just settled",
            [](Finger& f) {
                // One fast tick is enough to restart the steady time. The speed is back to zero
                // for the whole press, yet its 30 ms are too short to count as settled.
                f.in.wrist_speeds = { 1.0F, 0 };
                f.at(0, 0, 0.03F);
                f.in.wrist_speeds = {};
                return f.press();
            },
            { rejected(3) } },
        { "the grip of the wrist hand",
            [](Finger& f) {
                f.in.grip_held = true;
                return f.press();
            },
            { rejected(5) } },
        { "the card turned away",
            [](Finger& f) {
                // Pressing needs a better angle than staying visible: 61° is refused here, while
                // the wrist place keeps an item shown at 74°.
                f.in.plane.facing_deg = 61;
                return f.press();
            },
            { rejected(1) } },
        { "no head pose",
            [](Finger& f) {
                f.in.plane = {};
                return f.press();
            },
            { rejected(1) } },
        { "just shown",
            [](Finger& f) {
                // The card appears at this moment and the press crosses the face 30 ms later, too
                // soon for the user to have meant it for this card.
                f.wrist.mode_changed_at = f.now;
                return f.press();
            },
            { rejected(0) } },
        { "near the other program's board",
            [](Finger& f) {
                f.in.on_board = true;
                return f.press();
            },
            { rejected(6) } },
        { "from behind",
            [](Finger& f) {
                // The tip is put behind the face in one step. The events of this tick are not
                // returned, so the check is about coming back up through the face, which gives no
                // event.
                f.at(0, 0, -0.03F);
                f.at(0, 0, -0.01F);
                return f.at(0, 0, 0.0F);
            },
            {} },
        { "crossing outside any button",
            [](Finger& f) {
                // Between the buttons, 5 mm from each. The slack that lets an armed press slide 7
                // mm off its button does not help to start one, and a miss is not reported as a
                // rejection.
                f.at(0.025F, 0, 0.03F);
                return f.press(0.025F);
            },
            {} },
    };
    for (Case const& c : cases) {
        Finger f;
        std::vector<TouchEvent> events = c.script(f);
        // The comparison is on whole events, code included, so hovers are removed here instead of
        // reducing the list to kinds.
        std::erase_if(events, [](TouchEvent const& e) { return e.kind == Kind::Hover; });
        EXPECT_EQ(events, c.events) << c.why;
        EXPECT_TRUE(f.wrist.touch.armed.is_none()) << c.why;
    }
}

TEST(WristTouch, ArmedPressEnds)
{
    struct Case {
        char const* why;
        std::function<std::vector<TouchEvent>(Finger&)> script;
        std::vector<Kind> events;
        std::string_view reason;
    };
    // Each script starts at the tick in which the press armed. One tick on the face and one for
    // the lift make 20 ms, too short; one more tick makes 30 ms and clicks. Capture ends at x =
    // 0.02, so 0.027 is within the slack and 0.03 is not. The lift is measured from the deepest
    // point: from -0.002, reaching 0.007 is 9 mm and holds, 0.008 is 1 cm and clicks.
    Case const cases[] = {
        { "20 ms is too short", [](Finger& f) { f.at(0, 0, 0.0F, 10); return f.at(0, 0, 0.02F); }, { Kind::Cancel }, "短すぎる" },
        { "30 ms clicks", [](Finger& f) { f.at(0, 0, 0.0F, 20); return f.at(0, 0, 0.02F); }, { Kind::Click }, {} },
        { "pushed through", [](Finger& f) { return f.at(0, 0, -0.05F); }, { Kind::Cancel }, "突き抜けた" },
        { "slid 1 cm off", [](Finger& f) { return f.at(0.03F, 0, -0.001F); }, { Kind::Cancel }, "ボタンから外れた" },
        { "7 mm off still holds", [](Finger& f) { return f.at(0.027F, 0, -0.001F); }, {}, {} },
        { "rising less than 1 cm", [](Finger& f) { f.at(0, 0, -0.002F, 40); return f.at(0, 0, 0.007F, 40); }, {}, {} },
        { "rising 1 cm above the deepest", [](Finger& f) { f.at(0, 0, -0.002F, 40); return f.at(0, 0, 0.008F); }, { Kind::Click }, {} },
        { "the wrist jumps 2 m", [](Finger& f) { f.in.wrist_speeds = { 200.0F, 0 }; return f.at(0, 0, 0.0F); }, { Kind::Cancel }, "手首が速く動いた" },
        // Missing from the first tick to the last: 100 ms (11 ticks) holds, 110 ms cancels.
        { "tracking lost 100 ms", [](Finger& f) { return f.missing(110); }, {}, {} },
        { "tracking lost 110 ms", [](Finger& f) { return f.missing(120); }, { Kind::Cancel }, "追跡が切れた" },
        { "a tip that is not a number", [](Finger& f) { return f.at(NAN, 0, 0.0F, 120); }, { Kind::Cancel }, "追跡が切れた" },
    };
    for (Case const& c : cases) {
        Finger f;
        ASSERT_EQ(kinds_of(f.press()), std::vector<Kind> { Kind::PressStart }) << c.why;
        std::vector<TouchEvent> const events = c.script(f);
        EXPECT_EQ(kinds_of(events), c.events) << c.why;
        // An empty list means that the press is still held, so the button must still be armed.
        // Otherwise the press has ended and the last event carries the reason.
        if (!c.events.empty()) {
            EXPECT_EQ(events.back().reason, c.reason) << c.why;
            EXPECT_TRUE(f.wrist.touch.armed.is_none()) << c.why;
        } else {
            EXPECT_FALSE(f.wrist.touch.armed.is_none()) << c.why;
        }
    }
}

TEST(WristTouch, GuardHoverAndHiding)
{
    Finger f;
    f.press();
    f.at(0, 0, 0.0F, 30);
    EXPECT_EQ(kinds_of(f.at(0, 0, 0.03F)), std::vector<Kind> { Kind::Click });
    // This press reaches the face 30 ms after the click, well inside the guard. Its rejection has
    // its own code, so the log can tell it from a bad approach.
    std::vector<TouchEvent> events = f.press();
    std::erase_if(events, [](TouchEvent const& e) { return e.kind == Kind::Hover; });
    EXPECT_EQ(events, std::vector<TouchEvent> { rejected(7) }) << "a second approach within 400 ms";
    // Waits out the guard at 3 cm in front, which also gives the next press a fresh approach from
    // the front.
    f.at(0, 0, 0.03F, 400);
    EXPECT_EQ(kinds_of(f.press()), std::vector<Kind> { Kind::PressStart }) << "after the guard";

    // Hover follows the tip, also while the guard runs; hiding cancels the press.
    events = wrist_touch_events(f.wrist.touch);
    // Called without input, it closes whatever is open: first the armed press, then the hover. The
    // second call finds nothing left, so it can be repeated while the card is hidden.
    EXPECT_EQ(kinds_of(events, false), (std::vector<Kind> { Kind::Cancel, Kind::Hover }));
    EXPECT_EQ(events[0].reason, "札を隠した");
    EXPECT_FALSE(f.wrist.touch.sample.has_value());
    EXPECT_TRUE(wrist_touch_events(f.wrist.touch).empty());

    Finger h;
    // Hover starts at 5 cm in front and has ended at 7 cm. Its end is reported as a hover event
    // with no action, so the picture can drop the highlight.
    events = h.at(0.04F, 0, 0.05F);
    ASSERT_EQ(kinds_of(events, false), std::vector<Kind> { Kind::Hover });
    EXPECT_EQ(events[0].action.code(), later.code());
    EXPECT_EQ(kinds_of(h.at(0.04F, 0, 0.07F), false), std::vector<Kind> { Kind::Hover }) << "too far in front: no hover";
    EXPECT_TRUE(h.wrist.touch.finger_hover.is_none());
}

TEST(WristTouch, EventsBecomeTapsClicksAndThrottledLines)
{
    LogCapture log;
    WristState wrist;
    std::vector<TouchEvent> const events { { Kind::Hover, capture, {}, 0 }, { Kind::Hover, PanelAction::none(), {}, 0 },
        { Kind::PressStart, capture, {}, 0 }, { Kind::Click, capture, {}, 0 }, rejected(2), cancelled("短すぎる") };
    // Six events make two taps: a short weak one for the hover and a longer strong one for the
    // press. Losing the hover, the rejection and the cancel are not felt.
    TouchEffects const effects = handle_touch_events(wrist, events, 1, 5000);
    EXPECT_EQ(effects.taps, (std::vector<HapticTap> { { 1, 0.01F, 0.35F }, { 1, 0.03F, 0.9F } }));
    ASSERT_EQ(effects.clicks.size(), 1U);
    EXPECT_EQ(wrist.click_flash.code(), capture.code());
    // The flash lasts 150 ms from the time passed in, here 5000. The picture request compares its
    // own time with this end.
    EXPECT_EQ(wrist.click_flash_until, 5150U);
    // Lines are at least 1000 ms apart. The rejection at 5000 is written, the cancel in the same
    // call and the line at 5999 are dropped rather than kept for later, and 6000 passes.
    wrist_press_log(wrist, 5999, "b");
    wrist_press_log(wrist, 6000, "c");
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[vr] 札: 押さなかった（裏・横から）", "[vr] 札: c" }));
    WristState zero;
    // A line at time 0 must be written, so "nothing logged yet" cannot be confused with a last
    // line at time 0. That line then throttles the next one as usual.
    wrist_press_log(zero, 0, "at zero");
    wrist_press_log(zero, 500, "throttled");
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 札: at zero" });
}

TEST(WristLaser, PressReleaseAndHover)
{
    Finger f;
    // The picture size sets the scale from pixels to metres: Capture's 192 pixels for 4 cm make
    // 4800 pixels per metre, so 576 pixels are 12 cm, with x = 0 at pixel 288.
    f.wrist.picture_width = 576;
    f.wrist.picture_height = 468;
    // Capture spans pixels 192 to 384 across; Later 432 to 528.
    EXPECT_EQ(wrist_hit_test(f.wrist, 288, 234).code(), capture.code());
    EXPECT_EQ(wrist_hit_test(f.wrist, 480, 234).code(), later.code());
    EXPECT_TRUE(wrist_hit_test(f.wrist, 10, 10).is_none());

    using L = LaserEvent::Kind;
    // A click needs press and release on the same button. The press on Capture is still felt as a
    // tap, but the release over Later just clears it.
    std::vector<LaserEvent> const elsewhere { { 1, L::Press, false, 288, 234 }, { 1, L::Release, true, 480, 234 } };
    TouchEffects effects = wrist_laser_events(f.wrist, elsewhere, 1000);
    EXPECT_TRUE(effects.clicks.empty()) << "released over another button";
    EXPECT_TRUE(f.wrist.laser_press.is_none());
    EXPECT_EQ(effects.taps, (std::vector<HapticTap> { { 1, 0.03F, 0.9F } }));

    // Both pixels are on Capture, but the release is flagged as off the overlay, so its position
    // does not count and there is no click.
    std::vector<LaserEvent> const off_overlay { { 0, L::Press, false, 288, 234 }, { 0, L::Release, false, 288, 234 } };
    EXPECT_TRUE(wrist_laser_events(f.wrist, off_overlay, 1000).clicks.empty());

    // Moving within the button while pressed does not end the press, and the release need not be
    // on the same pixel.
    std::vector<LaserEvent> const same { { 0, L::Press, false, 288, 234 }, { 0, L::Move, false, 300, 230 }, { 0, L::Release, true, 290, 234 } };
    effects = wrist_laser_events(f.wrist, same, 2000);
    ASSERT_EQ(effects.clicks.size(), 1U);
    EXPECT_EQ(f.wrist.click_flash_until, 2150U);

    std::vector<LaserEvent> const cancelled_press { { 0, L::Press, false, 288, 234 }, { 0, L::Cancel, false, 0, 0 } };
    wrist_laser_events(f.wrist, cancelled_press, 3000);
    EXPECT_TRUE(f.wrist.laser_press.is_none());

    // There is one position for each hand, and the tap goes to the hand that points. It is given
    // when the target changes, so one pixel further on the same button stays quiet.
    EXPECT_EQ(wrist_laser_hover(f.wrist, { std::nullopt, std::array<float, 2> { 480, 234 } }), (HapticTap { 1, 0.01F, 0.35F }));
    EXPECT_EQ(f.wrist.laser_hover.code(), later.code());
    EXPECT_EQ(wrist_laser_hover(f.wrist, { std::nullopt, std::array<float, 2> { 481, 234 } }), std::nullopt) << "same target";
    // With neither hand pointing the hover is cleared without a tap.
    EXPECT_EQ(wrist_laser_hover(f.wrist, {}), std::nullopt);
    EXPECT_TRUE(f.wrist.laser_hover.is_none());

    // Without a picture there is no scale to work with, so the test finds no target instead of
    // dividing by zero.
    f.wrist.picture_width = 0;
    EXPECT_TRUE(wrist_hit_test(f.wrist, 288, 234).is_none());
}

TEST(WristPin, HoldsForSmallMovesAndLetsGo)
{
    auto card_at = [](float x) { return Pose34 { { { 1, 0, 0, x }, { 0, 1, 0, 1 }, { 0, 0, 1, 0 } } }; };
    WristState wrist;
    // The first engaged step pins the card where it is. The 10 cm limit is then measured from that
    // pose, not from the step before, and is inclusive.
    EXPECT_EQ(wrist_pin_step(wrist, true, card_at(0), 1000).kind, PinChange::Kind::Pin);
    EXPECT_EQ(wrist_pin_step(wrist, true, card_at(0.1F), 1010).kind, PinChange::Kind::None) << "10 cm holds";
    EXPECT_EQ(wrist_pin_step(wrist, true, card_at(0.11F), 1020).kind, PinChange::Kind::Unpin);
    EXPECT_TRUE(wrist.moved_away);
    EXPECT_FALSE(wrist.pinned.has_value());
    EXPECT_EQ(wrist_pin_step(wrist, true, card_at(0.11F), 1030).kind, PinChange::Kind::None) << "no new pin while engaged";
    // Letting go clears the moved-away mark, and after that the next engaged step may pin again.
    // Without this gap a card that was pulled away would pin itself anew at once.
    EXPECT_EQ(wrist_pin_step(wrist, false, card_at(0.11F), 1040).kind, PinChange::Kind::None);
    EXPECT_FALSE(wrist.moved_away);
    EXPECT_EQ(wrist_pin_step(wrist, true, card_at(0.11F), 1050).kind, PinChange::Kind::Pin);
    // The release time starts here at 1060. At 1309 it has run 249 ms and the card stays pinned,
    // at 1310 it is 250 ms and the pin goes.
    EXPECT_EQ(wrist_pin_step(wrist, false, card_at(0.11F), 1060).kind, PinChange::Kind::None);
    EXPECT_EQ(wrist_pin_step(wrist, false, card_at(0.11F), 1309).kind, PinChange::Kind::None);
    EXPECT_EQ(wrist_pin_step(wrist, false, card_at(0.11F), 1310).kind, PinChange::Kind::Unpin) << "250 ms after letting go";
    // With nothing pinned and nobody engaged, a pose that is not a number changes nothing.
    EXPECT_EQ(wrist_pin_step(wrist, false, card_at(NAN), 1320).kind, PinChange::Kind::None);

    TouchBox const box = touch_box(WristItemKind::Card, false);
    // Two ranges of different size are checked at their edges. The near range still holds at 14 cm
    // to the side and 8 cm in front, while the tighter one below has ended at 4.1 cm in front. A
    // missing tip is never near.
    EXPECT_TRUE(finger_is_near(wrist.touch, Vec3 { 0.14F, 0, 0.08F }, box));
    EXPECT_FALSE(finger_is_near(wrist.touch, Vec3 { 0.141F, 0, 0.0F }, box));
    EXPECT_FALSE(finger_is_near(wrist.touch, std::nullopt, box));
    EXPECT_TRUE(tip_near_box(Vec3 { 0.074F, 0, -0.04F }, box));
    EXPECT_FALSE(tip_near_box(Vec3 { 0, 0, 0.041F }, box));
}

TEST(WristTouch, TipAndBoards)
{
    Pose34 const controller { { { 1, 0, 0, 0.1F }, { 0, 1, 0, 1.0F }, { 0, 0, 1, -0.2F } } };
    std::optional<Vec3> const tip = finger_tip(controller);
    ASSERT_TRUE(tip);
    // The tip lies 1 cm in front of the controller along its own -z axis, so -0.2 becomes -0.21.
    EXPECT_FLOAT_EQ((*tip)[2], -0.21F);
    Pose34 broken = controller;
    // One bad number in the pose gives no tip at all, which the touch code treats like lost
    // tracking.
    broken[2][3] = NAN;
    EXPECT_FALSE(finger_tip(broken));
    EXPECT_FALSE(finger_tip(std::nullopt));

    std::vector<BoardRect> const boards { { controller, 0.2F, 0.1F } };
    // The board lies at the controller's pose, in the plane z = -0.2. The tip is 10 cm from its
    // centre and 1 cm off the plane, which still counts; at 3 cm off it does not.
    EXPECT_TRUE(tip_on_board({ 0.2F, 1.0F, -0.21F }, boards));
    EXPECT_FALSE(tip_on_board({ 0.2F, 1.0F, -0.23F }, boards));
    EXPECT_TRUE(touch_runs(WristItemKind::Card, BadgeVariant::None));
    // A badge takes touches when it has a variant, and a card does without one. A dot takes none,
    // even when a variant is set.
    EXPECT_FALSE(touch_runs(WristItemKind::Badge, BadgeVariant::None));
    EXPECT_TRUE(touch_runs(WristItemKind::Badge, BadgeVariant::Review));
    EXPECT_FALSE(touch_runs(WristItemKind::Dot, BadgeVariant::CanCapture));
}

}
}
