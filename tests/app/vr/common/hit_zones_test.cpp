// SPDX-License-Identifier: MIT
#include "app/vr/common/hit_zones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmarin::vr {
namespace {

// Covers the path from a pointer position to an action: actions are compared, zones are searched,
// and a press and its release are matched into a click. Further tests cover drags, shaped zones,
// and the pointing direction and place words used for panel placement. Presses and drags keep
// records between calls, so the order of calls matters in those tests; the others are plain
// lookups. Action equality is the shared rule, since a click depends on it and on payloads
// counting only for codes that have one.
PanelAction tile(std::uint8_t n) { return PanelAction::page(PageAction::Tile, n); }
// The payload can be set although Back has none, which lets tests show that it is ignored.
PanelAction back(std::uint8_t payload = 0) { return PanelAction::page(PageAction::Back, payload); }

TEST(PanelActions, PayloadCodesAndEquality)
{
    // Collects one bit per page code from 0 to 34. The expected value has bits 0, 3, 9, 19, 25,
    // 28, 31 and 34 set, so a change to any code's answer fails. The shifted 1 must be 64 bits
    // wide for code 34.
    std::uint64_t mask = 0;
    for (std::uint8_t code = 0; code < 35; ++code) {
        if (page_action_has_payload(code)) {
            mask |= 1ULL << code;
        }
    }
    EXPECT_EQ(mask, 0x492080209ULL);

    struct Case {
        PanelAction a, b;
        bool equal;
        char const* why;
    };
    Case const cases[] = {
        { PanelAction::none(), PanelAction::none(), true, "none equals none" },
        { PanelAction { 0x12FF }, PanelAction::none(), true, "the high byte of none is ignored" },
        { back(), PanelAction::none(), false, "none equals nothing else" },
        { tile(2), tile(3), false, "payload compared" },
        { tile(3), tile(3), true, "same payload" },
        { back(0), back(7), true, "Back has no payload" },
        { back(), PanelAction::page(PageAction::Heart), false, "different page codes" },
        { PanelAction::page(PageAction::Later), PanelAction::of(PanelActionCode::Later), false, "page Later is not Later" },
        { PanelAction::set_follow(PanelFollow::Head), PanelAction::set_follow(PanelFollow::Left), false, "SetFollow payload" },
        { PanelAction::resize_panel(true), PanelAction::resize_panel(true), true, "ResizePanel payload" },
        { PanelAction::of(PanelActionCode::CaptureNow, 4), PanelAction::of(PanelActionCode::CaptureNow, 9), true,
            "no payload to compare" },
    };
    // Checked in both directions, because a comparison that looked at the payload rule or at none
    // on one side alone could give different answers.
    for (Case const& c : cases) {
        EXPECT_EQ(actions_equal(c.a, c.b), c.equal) << c.why;
        EXPECT_EQ(actions_equal(c.b, c.a), c.equal) << c.why;
    }
}

TEST(PanelActions, DebugText)
{
    EXPECT_EQ(action_debug_text(tile(3)), "Panel(Tile(3))");
    EXPECT_EQ(action_debug_text(back()), "Panel(Back)");
    EXPECT_EQ(action_debug_text(PanelAction::set_follow(PanelFollow::Head)), "SetFollow(Head)");
    EXPECT_EQ(action_debug_text(PanelAction::resize_panel(true)), "ResizePanel { bigger: true }");
    EXPECT_EQ(action_debug_text(PanelAction::of(PanelActionCode::RecenterPanel)), "RecenterPanel");
    EXPECT_EQ(action_debug_text(PanelAction::none()), "None");
    // A value without a known code still gets a text with its number, so a log line can show it.
    EXPECT_EQ(action_debug_text(PanelAction { 66 }), "Unknown(66)");
}

TEST(HitTest, OrderEdgesAndDisabledZones)
{
    // The first enabled zone that contains the point wins, so a small zone must come before the
    // larger one it lies on. The last number enables a zone; the returned index counts disabled
    // zones too.
    std::vector<HitZone> const zones {
        { 0, 0, 100, 50, back(), 0 },   // disabled: transparent to the pointer
        { 10, 10, 50, 20, tile(1), 1 }, // wins over the next where they overlap
        { 0, 0, 100, 50, tile(2), 1 },
        { 200, 0, 0, 50, tile(3), 1 },  // empty: never matches
        { 300, 0, -5, 50, tile(4), 1 }, // negative: never matches
    };
    struct Case {
        float x, y;
        std::optional<std::size_t> index;
    };
    // Left and top edges belong to a zone, right and bottom edges do not, so neighbours never both
    // claim their shared edge. The point at 298 lies between 295 and 300, which a zone of width -5
    // would cover if its edges were swapped. Comparisons with NAN are false, so such a point hits
    // nothing.
    Case const cases[] = {
        { 20, 20, 1 },
        { 10, 10, 1 }, // left and top edges are inside
        { 60, 20, 2 }, // x = zone.x + zone.w is outside the first
        { 5, 5, 2 },
        { 100, 10, std::nullopt }, // the right edge
        { 50, 50, std::nullopt },  // the bottom edge
        { 200, 10, std::nullopt },
        { 298, 10, std::nullopt },
        { NAN, 10, std::nullopt },
        { 10, NAN, std::nullopt },
    };
    for (Case const& c : cases) {
        auto const hit = hit_test(zones, c.x, c.y);
        // Stops the test on a mismatch, so the index below is read only when both sides have one.
        ASSERT_EQ(hit.has_value(), c.index.has_value()) << c.x << "," << c.y;
        if (hit) {
            EXPECT_EQ(hit->index, *c.index) << c.x << "," << c.y;
            EXPECT_EQ(hit->action.value, zones[*c.index].action.value);
        }
    }
}

TEST(Presses, ClickOnlyOverAnEqualActionOnTheSameSurface)
{
    std::vector<HitZone> const zones {
        { 0, 0, 100, 100, tile(2), 1 },
        { 100, 0, 100, 100, tile(3), 1 },
        { 0, 100, 100, 100, back(), 1 },
        { 100, 100, 100, 100, back(5), 1 },
        { 0, 200, 100, 100, PanelAction::set_follow(PanelFollow::Head), 1 },
        { 100, 200, 100, 100, PanelAction::set_follow(PanelFollow::Left), 1 },
    };
    struct Case {
        char const* name;
        PointerSample press, release;
        bool counts;
        std::optional<PanelAction> click;
    };
    // The zone under the release does not have to be the one pressed; an equal action is enough.
    // Back at y 150 may therefore end on the other Back, while Tile(2) may not end on Tile(3). The
    // surface must match as well, even when the coordinates are the same.
    Case const cases[] = {
        { "same button", { 7, 50, 50 }, { 7, 60, 60 }, true, tile(2) },
        { "Tile(2) then Tile(3)", { 7, 50, 50 }, { 7, 150, 50 }, true, std::nullopt },
        { "Back onto another Back", { 7, 50, 150 }, { 7, 150, 150 }, true, back() },
        { "SetFollow(Head) then SetFollow(Left)", { 7, 50, 250 }, { 7, 150, 250 }, true, std::nullopt },
        { "release that does not count", { 7, 50, 50 }, { 7, 50, 50 }, false, std::nullopt },
        { "another surface", { 7, 50, 50 }, { 8, 50, 50 }, true, std::nullopt },
        { "slid off every zone", { 7, 50, 50 }, { 7, 500, 500 }, true, std::nullopt },
        { "pressed outside every zone", { 7, 500, 500 }, { 7, 500, 500 }, true, std::nullopt },
    };
    for (Case const& c : cases) {
        for (std::size_t hand : { 0U, 1U }) {
            // New records for each hand and case, so a press left uncleared by one case cannot
            // produce a click in the next.
            PressRecords records;
            press_begin(records, hand, c.press, zones);
            PanelAction const click = press_end(records, hand, c.release, c.counts, zones);
            EXPECT_TRUE(records[hand].action.is_none()) << c.name << ": the press is always cleared";
            if (c.click) {
                // Compares the whole value, expecting the action of the zone that was pressed.
                EXPECT_EQ(click.value, c.click->value) << c.name;
            } else {
                EXPECT_TRUE(click.is_none()) << c.name << " gave " << action_debug_text(click);
            }
        }
    }

    // A release after a release that did not count clicks nothing either.
    PressRecords records;
    press_begin(records, 0, { 7, 50, 50 }, zones);
    EXPECT_TRUE(press_end(records, 0, { 7, 50, 50 }, false, zones).is_none());
    EXPECT_TRUE(press_end(records, 0, { 7, 50, 50 }, true, zones).is_none());

    // Hands other than 0 and 1 are ignored; each hand keeps its own press.
    press_begin(records, 2, { 7, 50, 50 }, zones);
    EXPECT_TRUE(press_end(records, 2, { 7, 50, 50 }, true, zones).is_none());
    // Both hands press before either lets go, and they release in the opposite order, so a shared
    // record would give the wrong tile or none.
    press_begin(records, 0, { 7, 50, 50 }, zones);
    press_begin(records, 1, { 7, 150, 50 }, zones);
    EXPECT_EQ(press_end(records, 1, { 7, 150, 50 }, true, zones).value, tile(3).value);
    EXPECT_EQ(press_end(records, 0, { 7, 50, 50 }, true, zones).value, tile(2).value);
}

TEST(ScrollDrag, StartsAtTwentyFourPixelsMostlyVertical)
{
    struct Case {
        float dx, dy;
        bool drag;
    };
    // A drag needs at least 24 pixels of vertical movement, up or down, and more vertical than
    // horizontal: 24 down with 10 across starts one, 24 down with 30 across does not.
    for (Case c : { Case { 0, 23, false }, Case { 10, 24, true }, Case { 30, 24, false }, Case { 0, -24, true } }) {
        DragTracker tracker { 1, 100, 100, 100, false };
        EXPECT_EQ(scroll_drag_update(tracker, 100 + c.dx, 100 + c.dy), c.drag) << c.dx << "," << c.dy;
        EXPECT_EQ(tracker.dragging, c.drag);
    }
    DragTracker tracker { 1, 100, 100, 100, false };
    // Starting a drag also moves last_y to 130. Later steps are measured from there and not from
    // the press point, so the next call with the same y reports no scroll despite 200 pixels
    // sideways.
    ASSERT_TRUE(scroll_drag_update(tracker, 100, 130));
    EXPECT_EQ(tracker.last_y, 130);
    EXPECT_FALSE(scroll_drag_update(tracker, 300, 130)) << "no vertical change";
    EXPECT_TRUE(scroll_drag_update(tracker, 300, 129)) << "once a drag, any move scrolls";
    EXPECT_EQ(tracker.last_y, 129);
    // With 0 in the first field the tracker has no press to follow, so a move of 100 pixels does
    // not start a drag.
    DragTracker idle { 0, 100, 100, 100, false };
    EXPECT_FALSE(scroll_drag_update(idle, 100, 200));
}

TEST(PointInShape, RectanglesCirclesAndMargins)
{
    ShapeZone const rect { -0.1F, -0.05F, 0.1F, 0.05F, back(), 1, false };
    ShapeZone const circle { -0.1F, -0.1F, 0.1F, 0.1F, back(), 1, true };
    struct Case {
        ShapeZone const* zone;
        float x, y, margin;
        bool inside;
    };
    // Edges count as inside, unlike in hit_test. A positive margin shrinks the shape and a
    // negative one grows it: at -0.01 the right edge moves to 0.11 and takes in 0.105. The circle
    // has radius 0.1, and the point 0.09, 0.09 is about 0.127 from its centre.
    Case const cases[] = {
        { &rect, 0.1F, 0.05F, 0, true },
        { &rect, 0.1F, 0.0F, 0.01F, false },
        { &rect, 0.105F, 0.0F, -0.01F, true },
        { &circle, 0.09F, 0.09F, 0, false }, // inside the square, outside the circle
        { &circle, 0.0F, 0.1F, 0, true },
        { &circle, 0.0F, 0.1F, 0.01F, false },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(point_in_shape(*c.zone, c.x, c.y, c.margin), c.inside) << c.x << "," << c.y << " margin " << c.margin;
    }
}

TEST(PointerYaw, ResetsAndAimsAtTheFlattenedPose)
{
    // Every field starts with a value, so the checks below show that it was really cleared or
    // replaced.
    HeadFollow follow { 5, 6, FollowTarget { 1, 2, 3, 4 }, true };
    // A controller turned 90° to the left (forward −x) and tilted down a little.
    float const c = std::cos(0.3F);
    float const s = std::sin(0.3F);
    // The third column points backwards, so forward is (-c, -s, 0): to the left and slightly down.
    // Dropping the vertical part leaves -x, a yaw of a quarter turn. The last column is the
    // position, which must come through unchanged.
    Pose34 const pose { {
        { 0, -s, c, 0.5F },
        { 0, c, s, 1.2F },
        { -1, 0, 0, -0.3F },
    } };
    pointer_yaw(follow, pose);
    EXPECT_FALSE(follow.timer_start_ms);
    EXPECT_FALSE(follow.last_update_ms);
    EXPECT_FALSE(follow.moving);
    ASSERT_TRUE(follow.target);
    EXPECT_NEAR(follow.target->yaw, std::numbers::pi_v<float> / 2, 1e-5);
    EXPECT_EQ(follow.target->x, 0.5F);
    EXPECT_EQ(follow.target->y, 1.2F);
    EXPECT_EQ(follow.target->z, -0.3F);

    // Looking straight down: the top of the device gives the direction.
    Pose34 const down { {
        { 1, 0, 0, 0 },
        { 0, 0, 1, 0 },
        { 0, -1, 0, 0 },
    } };
    auto const flat = pointer_flat_direction(down);
    ASSERT_TRUE(flat);
    EXPECT_NEAR((*flat)[2][2], 1.0F, 1e-6) << "forward is −z: the top of the device points to −z";

    // An unusable pose leaves the record reset with no target.
    Pose34 broken = pose;
    broken[1][1] = NAN;
    // The target still holds the result of the first call, so its absence shows that the reset
    // happens even when the new pose is rejected.
    pointer_yaw(follow, broken);
    EXPECT_FALSE(follow.target);
    // A pose of zeros has no directions at all and must not be accepted, though its numbers are
    // finite.
    EXPECT_FALSE(pose_is_usable(Pose34 {}));
}

TEST(PlaceFromStr, ExactWordsOnly)
{
    struct Case {
        std::string_view text;
        PanelFollow follow;
    };
    // Fixed is both a word of its own and the answer for anything unknown. The match is
    // case-sensitive, so "Head" falls back to it like the empty text.
    for (Case c : { Case { "head", PanelFollow::Head }, Case { "right", PanelFollow::Right },
             Case { "left", PanelFollow::Left }, Case { "fixed", PanelFollow::Fixed }, Case { "Head", PanelFollow::Fixed },
             Case { "", PanelFollow::Fixed } }) {
        EXPECT_EQ(place_from_str(c.text), c.follow) << c.text;
    }
}

}
}
