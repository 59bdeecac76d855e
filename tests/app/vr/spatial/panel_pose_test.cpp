// SPDX-License-Identifier: MIT
// The panel's pose helpers and the laser beam picture.
#include "app/vr/spatial/panel_pose.h"

#include "app/vr/spatial/grab_bar_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

// Checks the arithmetic that places, sizes and compares panels, and the pixels of the laser beam's
// picture. A pose is a 3x4 matrix: columns 0 to 2 are the panel's axes and column 3 is its
// position in metres. The tests build unrotated poses from identity through at(), hand them to the
// function under test and read single elements of the result back. They share no state that
// changes, so their order does not matter.
constexpr Pose34 identity { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } } };

Pose34 at(float x, float y, float z)
{
    Pose34 pose = identity;
    pose[0][3] = x;
    pose[1][3] = y;
    pose[2][3] = z;
    return pose;
}

float distance(Pose34 const& pose, Vec3 const& eye)
{
    return std::hypot(pose[0][3] - eye[0], pose[1][3] - eye[1], pose[2][3] - eye[2]);
}

// A slot holds whole thousandths of a metre and tenths of a degree: -100 becomes -0.1 m and -60
// becomes -6 degrees. The width is no part of a pose, so it goes back in separately as 1.2 m. The
// exact comparison holds only if the way back rounds to the nearest number, since the matrix
// carries float error.
TEST(PanelPose, TheDefaultFixedSlotRoundTripsThroughItsPose)
{
    PanelSlot const slot { 0, -100, -1100, 0, -60, 0, 1200 };
    Pose34 const pose = slot_pose(slot);
    EXPECT_NEAR(pose[1][3], -0.1F, 1e-6F);
    EXPECT_NEAR(pose[2][3], -1.1F, 1e-6F);
    // The face (+z) is tilted 6 degrees: its up component is sin 6°.
    EXPECT_NEAR(pose[1][2], std::sin(-6.0F * 0.017453292F) * -1.0F, 1e-6F);
    EXPECT_EQ(pose_to_slot(pose, 1.2F), slot);

    // Three turns at once, so both directions must apply them in the same order. -1350 is -135
    // degrees, past a quarter turn, where a sine alone could not tell the angle.
    PanelSlot const turned { 250, 1300, -900, -1350, 150, 50, 800 };
    EXPECT_EQ(pose_to_slot(slot_pose(turned), 0.8F), turned);
}

TEST(PanelPose, SlotNumbersSaturateAndNanBecomesZero)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // 3e6 m is 3e9 thousandths, more than the 2,147,483,647 an int32 holds, so the number stops at
    // the limit instead of wrapping.
    PanelSlot const far = pose_to_slot(at(3e6F, -3e6F, nan), 2.5F);
    EXPECT_EQ(far.x, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(far.y, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(far.z, 0);
    EXPECT_EQ(far.width, 2500);
    EXPECT_EQ(pose_to_slot(at(0.0005F, -0.0005F, 0), nan).x, 1) << "half away from zero";
    EXPECT_EQ(pose_to_slot(at(0.0005F, -0.0005F, 0), nan).y, -1);
    EXPECT_EQ(pose_to_slot(at(0, 0, 0), nan).width, 0);
}

TEST(PanelPose, OverlapFromTheEye)
{
    Vec3 const eye { 0, 0, 0 };
    // Overlap is judged by direction from the eye, not by depth. The far board spans x -0.3 to 0.7
    // at 3 m, about -6 to 13 degrees, which lies inside the near board's 27 degrees to either
    // side. The touching boards share an edge at 27 degrees, and a shared edge is no overlap.
    struct Case {
        char const* what;
        PanelRect a;
        PanelRect b;
        bool overlap;
    };
    // Two boards 1 m ahead, side by side: 1 m wide each, centres 1 m apart, so they touch.
    Case const cases[] = {
        { "the same board", { at(0, 0, -1), 1, 0.625F }, { at(0, 0, -1), 1, 0.625F }, true },
        { "half covered", { at(0, 0, -1), 1, 0.625F }, { at(0.5F, 0, -1), 1, 0.625F }, true },
        { "only touching", { at(0, 0, -1), 1, 0.625F }, { at(1, 0, -1), 1, 0.625F }, false },
        { "one above the other", { at(0, 0, -1), 1, 0.625F }, { at(0, 1, -1), 1, 0.625F }, false },
        { "a far board behind a near one", { at(0, 0, -1), 1, 0.625F }, { at(0.2F, 0, -3), 1, 0.625F }, true },
        { "straddling the backward direction", { at(0.1F, 0, 1), 1, 0.625F }, { at(-0.1F, 0, 1.5F), 1, 0.625F }, true },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(rects_overlap_from_eye(eye, c.a, c.b), c.overlap) << c.what;
    }
    // The corners at x = ±0.1 and z = 1 lie about 0.1 rad to either side of straight behind, at
    // about ±3.04. The bounds therefore span nearly the full circle for a narrow board.
    AngularBounds const behind = angular_bounds(eye, 0, { at(0, 0, 1), 0.2F, 0.1F });
    EXPECT_LT(behind.min_azimuth, -3.0F) << "corners behind have azimuths near ±π";
    EXPECT_GT(behind.max_azimuth, 3.0F);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    AngularBounds const none = angular_bounds(eye, 0, { at(nan, 0, -1), 1, 1 });
    EXPECT_EQ(none.min_azimuth, std::numeric_limits<float>::max()) << "NaN corners are skipped";
}

TEST(PanelPose, AHeldPanelFacesTheHeadWithinItsDistances)
{
    Vec3 const eye { 0, 1.6F, 0 };
    // The push is added to the distance between eye and hand, then the sum is held between 0.35
    // and 4 m: 1 + 0.5 gives 1.5, while 1 - 10 gives -9 and ends at 0.35.
    struct Case {
        char const* what;
        Pose34 hand;
        float push;
        float distance;
    };
    Case const cases[] = {
        { "kept where held", at(0, 1.6F, -1), 0, 1 },
        { "too near: moved out", at(0, 1.6F, -0.2F), 0, 0.35F },
        { "too far: brought in", at(0, 1.6F, -6), 0, 4 },
        { "pushed away", at(0, 1.6F, -1), 0.5F, 1.5F },
        { "pulled in past the nearest", at(0, 1.6F, -1), -10, 0.35F },
        { "pushed past the farthest", at(0, 1.6F, -1), 10, 4 },
    };
    for (auto const& c : cases) {
        auto const pose = face_head_pose(c.hand, identity, eye, c.push);
        ASSERT_TRUE(pose) << c.what;
        EXPECT_NEAR(distance(*pose, eye), c.distance, 1e-5F) << c.what;
        // The face (+z) points at the eye.
        EXPECT_NEAR((*pose)[2][2], 1.0F, 1e-5F) << c.what;
    }
    // Beside the eye the panel turns to face it.
    auto const beside = face_head_pose(at(1, 1.6F, 0), identity, eye, 0);
    ASSERT_TRUE(beside);
    EXPECT_NEAR((*beside)[0][2], -1.0F, 1e-5F);

    // The position is sound here; one infinite number in the rotation is enough for no pose to be
    // returned.
    Pose34 broken = at(0, 1.6F, -1);
    broken[0][0] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(face_head_pose(broken, identity, eye, 0));
    // With no direction from eye to hand, the nearest distance of 0.35 m is not applied either:
    // the pose comes back unchanged.
    auto const on_the_eye = face_head_pose(at(0, 1.6F, 0), identity, eye, 0);
    ASSERT_TRUE(on_the_eye) << "on the eye the hand's rotation is kept";
    EXPECT_EQ(*on_the_eye, at(0, 1.6F, 0));
    EXPECT_FALSE(face_head_pose(at(0, 1.6F, 0), identity, eye, 0.5F)) << "no direction to push along";
}

TEST(PanelPose, WidthRules)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The start width is multiplied by exp(2.5 x stretch), then held between the last two
    // arguments: a stretch of 0.1 gives exp(0.25), about 1.28.
    EXPECT_FLOAT_EQ(grab_resize_width(1, 0, 0.3F, 1.4F), 1);
    EXPECT_FLOAT_EQ(grab_resize_width(1, 0.1F, 0.3F, 2), std::exp(0.25F));
    EXPECT_FLOAT_EQ(grab_resize_width(1, 10, 0.3F, 1.4F), 1.4F);
    EXPECT_FLOAT_EQ(grab_resize_width(1, -10, 0.3F, 1.4F), 0.3F);
    EXPECT_FLOAT_EQ(grab_resize_width(1, 1e9F, 0.3F, 1.4F), 1) << "an infinite stretch keeps the start width";
    EXPECT_FLOAT_EQ(grab_resize_width(0.8F, nan, 0.3F, 1.4F), 0.8F);

    // A panel gets at least 0.49 m of width per metre of distance, up to the maximum: 3 m asks for
    // 1.47 and gets 1.4, 2 m gives 0.98. A wider panel is never narrowed, and a NaN width counts
    // as too narrow.
    EXPECT_FLOAT_EQ(widen_for_distance(1.2F, 3, 0.3F, 1.4F), 1.4F);
    EXPECT_FLOAT_EQ(widen_for_distance(0.5F, 2, 0.3F, 1.4F), 0.98F);
    EXPECT_FLOAT_EQ(widen_for_distance(1.2F, 1, 0.3F, 1.4F), 1.2F) << "wide enough already";
    EXPECT_FLOAT_EQ(widen_for_distance(1.2F, 0, 0.3F, 1.4F), 1.2F);
    EXPECT_FLOAT_EQ(widen_for_distance(nan, 1, 0.3F, 1.4F), 0.49F);
}

TEST(PanelPose, DirectionToAPose)
{
    Vec3 const d = direction_to_pose(at(0, 0, -2), Vec3 { 0, 0, 0 });
    EXPECT_NEAR(d[2], -1.0F, 1e-6F);
    // Without an eye, or with the eye on the pose, there is nothing to normalise, so the result is
    // the zero vector and not NaN.
    EXPECT_EQ(direction_to_pose(at(0, 0, -2), std::nullopt), (Vec3 { 0, 0, 0 }));
    EXPECT_EQ(direction_to_pose(at(1, 1, 1), Vec3 { 1, 1, 1 }), (Vec3 { 0, 0, 0 }));
}

TEST(LaserBeam, ThePictureOfEachLengthClass)
{
    // Four bytes a pixel, rows from the tip downwards, alpha last. The index is widened to size_t
    // before it is multiplied.
    auto alpha = [](std::vector<std::uint8_t> const& p, std::uint32_t x, std::uint32_t y) {
        return p[(std::size_t { y } * laser_beam_width + x) * 4 + 3];
    };
    for (std::uint8_t length_class : { 0, 1, 2 }) {
        auto const rows = laser_beam_rows(length_class);
        EXPECT_EQ(rows, 1024U >> length_class);
        auto const picture = laser_beam_texture(length_class);
        ASSERT_EQ(picture.size(), std::size_t { 16 } * rows * 4);
        EXPECT_EQ(alpha(picture, 7, rows - 1), 229) << "the far end is the most opaque";
        EXPECT_EQ(alpha(picture, 8, 6), 242) << "the tip disc covers the beam's start";
        EXPECT_EQ(alpha(picture, 2, rows - 1), 0) << "outside the stripe";
    }
    auto const short_beam = laser_beam_texture(2);
    // Rows 0 to 5 hold only the disc's upper half: the stripe's columns outside the disc
    // stay clear there, and the disc's colour is used.
    EXPECT_EQ(alpha(short_beam, 8, 0), 237);
    // The third colour byte differs between disc (0xC8) and beam (0x8A), so it shows which of the
    // two painted a pixel.
    EXPECT_EQ(short_beam[(0 * 16 + 8) * 4 + 2], 0xC8);
    EXPECT_EQ(short_beam[(200 * 16 + 8) * 4 + 2], 0x8A) << "the beam's own colour further down";
    EXPECT_EQ(alpha(short_beam, 1, 2), 0);
}

}
