// SPDX-License-Identifier: MIT
#include "app/vr/common/pointer_geometry.h"

#include "fakes/openvr/fake_openvr.h"
#include "support/fake_overlay_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace velmarin::vr {
namespace {

using fakes::FakeOpenVr;

// Checks the geometry behind pointing at VR panels: whether a pose can be used, the ray it gives,
// where boards are placed around a head, and which overlay picture and button zone a ray meets.
// The helpers build poses as 3 x 4 matrices whose first three columns are the axes and whose last
// is the position, and compare them within a small tolerance. Pure matrix tests need no runtime;
// the overlay tests put their answers into a fake one first. NaN and infinity serve as bad input
// throughout.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

Mat34 at(float x, float y, float z)
{
    auto m = mat34_identity();
    m[0][3] = x;
    m[1][3] = y;
    m[2][3] = z;
    return m;
}

/// A rigid pose: turned `yaw` radians about y, then `pitch` about x, at (x, y, z).
Mat34 turned(float yaw, float pitch, float x, float y, float z)
{
    Mat34 const ry { { { std::cos(yaw), 0, std::sin(yaw), 0 }, { 0, 1, 0, 0 }, { -std::sin(yaw), 0, std::cos(yaw), 0 } } };
    Mat34 const rx { { { 1, 0, 0, 0 }, { 0, std::cos(pitch), -std::sin(pitch), 0 }, { 0, std::sin(pitch), std::cos(pitch), 0 } } };
    // Read from the right, a point is pitched, then yawed, then moved, so the position is not
    // rotated. Positive yaw turns the view to the left and negative pitch turns it down, as
    // looking ahead is along -z.
    return mat34_mul(at(x, y, z), mat34_mul(ry, rx));
}

void expect_near(Vec3 const& got, Vec3 const& want, char const* what)
{
    // The tolerance is absolute, which suits these values of a few metres and unit axes. The float
    // sines and cosines rarely hit the wanted numbers exactly.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5F) << what << " [" << i << "]";
}

void expect_near(Mat34 const& got, Mat34 const& want, char const* what)
{
    for (std::size_t row = 0; row < 3; ++row)
        for (std::size_t column = 0; column < 4; ++column)
            EXPECT_NEAR(got[row][column], want[row][column], 1e-5F) << what << " [" << row << "][" << column << "]";
}

Vec3 column(Mat34 const& m, std::size_t c) { return { m[0][c], m[1][c], m[2][c] }; }

TEST(PointerGeometry, UsablePosesAndRays)
{
    struct Case {
        char const* name;
        Mat34 pose;
        bool usable;
    };
    // Spoils a single entry of the identity, so a refused pose has exactly one reason.
    auto with = [](std::size_t row, std::size_t col, float value) {
        auto m = mat34_identity();
        m[row][col] = value;
        return m;
    };
    // The z column must be longer than 0.5, not equal to it. The entries that are not finite sit
    // outside the z column, which shows that the whole matrix is checked and not only the axis
    // used for the ray.
    Case const cases[] = {
        { "identity", mat34_identity(), true },
        { "z column exactly 0.5 long", with(2, 2, 0.5F), false },
        { "z column a little longer", with(2, 2, 0.5001F), true },
        { "NaN in the translation", with(1, 3, nan), false },
        { "infinity in the rotation", with(0, 1, inf), false },
        { "all zero", Mat34 {}, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(pose_is_usable(c.pose), c.usable) << c.name;
        // A ray exists exactly for the usable poses, so callers can test the ray alone.
        EXPECT_EQ(pose_ray(c.pose).ok, c.usable) << c.name;
    }

    auto const ray = pose_ray(at(1, 2, 3));
    ASSERT_TRUE(ray.ok);
    expect_near(ray.origin, { 1, 2, 3 }, "origin");
    expect_near(ray.direction, { 0, 0, -1 }, "direction");

    // A z column twice as long still gives a unit direction.
    auto const long_z = pose_ray(with(2, 2, 2.0F));
    ASSERT_TRUE(long_z.ok);
    expect_near(long_z.direction, { 0, 0, -1 }, "scaled z");
}

TEST(PointerGeometry, ProductAndRigidInverse)
{
    auto const pose = turned(0.7F, -0.3F, 0.4F, 1.6F, -2.0F);
    // Both orders are checked, because an inverse that moved the position but forgot to rotate it
    // back could pass for simpler poses than this turned and shifted one.
    expect_near(mat34_mul(mat34_invert_rigid(pose), pose), mat34_identity(), "inverse x pose");
    expect_near(mat34_mul(pose, mat34_invert_rigid(pose)), mat34_identity(), "pose x inverse");
    // The product applies the right-hand transform first: a point 1 m ahead of a pose.
    auto const ahead = mat34_mul(pose, at(0, 0, -1));
    auto const forward = pose_ray(pose);
    // Column 3 of the product is the moved point itself, so it must equal the ray's origin plus
    // one unit of its direction.
    expect_near(column(ahead, 3),
        { forward.origin[0] + forward.direction[0], forward.origin[1] + forward.direction[1], forward.origin[2] + forward.direction[2] },
        "a point ahead");
    // The runtime's record and back.
    expect_near(mat34_from(to_matrix34(pose)), pose, "runtime record");
}

TEST(PointerGeometry, HeadYawFrames)
{
    struct Case {
        char const* name;
        Mat34 head;
        bool ok;
        Vec3 right;
        Vec3 back;
    };
    float const quarter = std::numbers::pi_v<float> / 2;
    // The frame keeps the heading and drops the pitch, so right and back stay level. Looking
    // straight down or up leaves the z column no level part, and the heading has to come from the
    // y column: back is its negative when looking down and the column itself when looking up.
    Case const cases[] = {
        { "looking ahead", at(0, 1.7F, 0), true, { 1, 0, 0 }, { 0, 0, 1 } },
        { "turned left a quarter", turned(quarter, 0, 0, 0, 0), true, { 0, 0, -1 }, { 1, 0, 0 } },
        { "looking down a little", turned(0, -0.5F, 0, 0, 0), true, { 1, 0, 0 }, { 0, 0, 1 } },
        // Straight down: the z column is (0, 1, 0) and the y column (0, 0, -1).
        { "looking straight down", turned(0, -quarter, 0, 0, 0), true, { 1, 0, 0 }, { 0, 0, 1 } },
        { "looking straight up", turned(0, quarter, 0, 0, 0), true, { 1, 0, 0 }, { 0, 0, 1 } },
        { "not usable", Mat34 {}, false, {}, {} },
    };
    for (auto const& c : cases) {
        auto const frame = head_yaw_frame(c.head);
        EXPECT_EQ(frame.ok, c.ok) << c.name;
        // A frame that was refused carries no axes worth comparing.
        if (!frame.ok)
            continue;
        expect_near(frame.right, c.right, c.name);
        expect_near(frame.back, c.back, c.name);
        expect_near(frame.position, column(c.head, 3), c.name);
    }
    // Verifies the test's own input, so the table's straight-down row really does have a vertical
    // z column.
    auto down = turned(0, -quarter, 0, 0, 0);
    expect_near(column(down, 2), { 0, 1, 0 }, "the straight-down head's z column");
    expect_near(column(down, 1), { 0, 0, -1 }, "the straight-down head's y column");
}

TEST(PointerGeometry, StoredOffsets)
{
    struct Case {
        char const* name;
        Mat34 head;
        std::optional<StoredOffset> offset;
        bool ok;
        Vec3 at;
    };
    // Offsets are in millimetres along right, up and back of the level head frame. Distances from
    // 0.2 m to 2.5 m are accepted, both ends included. For the raised head, 1.5 - 0.2 = 1.3 m up,
    // and the length is about 0.88 m. For the turned head, back is +x, so -1000 lands at x = -1.
    Case const cases[] = {
        { "0.15 m away", mat34_identity(), StoredOffset { 0, 0, -150 }, false, {} },
        { "0.2 m away", mat34_identity(), StoredOffset { 0, 0, -200 }, true, { 0, 0, -0.2F } },
        { "2.5 m away", mat34_identity(), StoredOffset { 0, 0, -2500 }, true, { 0, 0, -2.5F } },
        { "2.501 m away", mat34_identity(), StoredOffset { 0, 0, -2501 }, false, {} },
        { "none stored", mat34_identity(), std::nullopt, false, {} },
        { "no head frame", Mat34 {}, StoredOffset { 0, 0, -1000 }, false, {} },
        { "right, up and ahead of a raised head", at(0, 1.5F, 0), StoredOffset { 300, -200, -800 }, true, { 0.3F, 1.3F, -0.8F } },
        { "in the turned head's frame", turned(std::numbers::pi_v<float> / 2, 0, 0, 0, 0), StoredOffset { 0, 0, -1000 }, true, { -1, 0, 0 } },
    };
    for (auto const& c : cases) {
        auto const placed = place_at_stored_offset(c.head, c.offset);
        EXPECT_EQ(placed.ok, c.ok) << c.name;
        if (!placed.ok)
            continue;
        expect_near(column(placed.transform, 3), c.at, c.name);
        // The board faces the head: its z axis points from the board to the head.
        Vec3 const to_head { c.head[0][3] - c.at[0], c.head[1][3] - c.at[1], c.head[2][3] - c.at[2] };
        // Cannot be zero here, because only accepted rows get this far and they are at least 0.2 m
        // from the head.
        float const r = std::sqrt(to_head[0] * to_head[0] + to_head[1] * to_head[1] + to_head[2] * to_head[2]);
        expect_near(column(placed.transform, 2), { to_head[0] / r, to_head[1] / r, to_head[2] / r }, c.name);
        // Entry [1][0] is the height part of the x axis, so zero means that the board does not
        // roll.
        EXPECT_NEAR(placed.transform[1][0], 0.0F, 1e-6F) << c.name << ": the x axis stays level";
        EXPECT_TRUE(pose_is_usable(placed.transform)) << c.name;
    }
}

TEST(PointerGeometry, PlacementsAheadAndOnTheSphere)
{
    // The small window's default place in front of a head at 1.6 m looking along -z.
    auto const ahead = place_ahead_of_head(at(0, 1.6F, 0), 0.65F, 0.18F, 10.0F);
    ASSERT_TRUE(ahead.ok);
    float const t = 10.0F * std::numbers::pi_v<float> / 180.0F;
    // The height is 1.6 - 0.18 = 1.42 m, and the distance goes along -z, straight ahead of this
    // head.
    expect_near(column(ahead.transform, 3), { 0, 1.42F, -0.65F }, "position");
    expect_near(column(ahead.transform, 0), { 1, 0, 0 }, "x axis");
    // The top leans toward the player; the picture faces back at the player.
    expect_near(column(ahead.transform, 1), { 0, std::cos(t), std::sin(t) }, "y axis");
    expect_near(column(ahead.transform, 2), { 0, -std::sin(t), std::cos(t) }, "z axis");
    EXPECT_FALSE(place_ahead_of_head(Mat34 {}, 0.65F, 0.18F, 10.0F).ok);

    // The arguments are degrees down, degrees to the right and the radius. At 10 degrees down and
    // 1.2 m the card sits about 0.21 m below and 1.18 m ahead of the origin.
    auto const card = place_facing_origin(10, 0, 1.2F);
    float const a = 10.0F * std::numbers::pi_v<float> / 180.0F;
    expect_near(column(card, 3), { 0, -1.2F * std::sin(a), -1.2F * std::cos(a) }, "sphere point");
    expect_near(column(card, 2), { 0, std::sin(a), std::cos(a) }, "faces the origin");
    expect_near(column(card, 0), { 1, 0, 0 }, "level x axis");

    // Turned to the right, and straight below, where no level x axis exists.
    auto const side = place_facing_origin(0, 90, 1.0F);
    expect_near(column(side, 3), { 1, 0, 0 }, "to the right");
    expect_near(column(side, 2), { -1, 0, 0 }, "faces the origin from the right");
    auto const below = place_facing_origin(90, 0, 1.0F);
    expect_near(column(below, 0), { 1, 0, 0 }, "fallback x axis");
    EXPECT_TRUE(pose_is_usable(below));
    // A radius of zero leaves no direction to the origin, so the z axis needs a fixed fallback
    // instead of a division by zero.
    auto const at_origin = place_facing_origin(0, 0, 0.0F);
    expect_near(column(at_origin, 2), { 0, 0, 1 }, "fallback z axis");
}

// Members are initialised in the order they are declared, and that order is needed: the table is
// loaded from tables, and the overlay is created through the loaded table.
struct OverlayHitTest : ::testing::Test {
    FakeOpenVr fake;
    testing::FakeOverlayTable tables;
    openvr::FnTable table = tables.load();
    openvr::Handle overlay = testing::FakeOverlayTable::create(table, "test.panel");

    void texture(std::uint32_t width, std::uint32_t height)
    {
        // An identity pose in row order; these tests vary only the texture size.
        float const m[12] { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0 };
        fake.place_overlay("test.panel", true, 1.0F, width, height, -1, m);
    }
    OverlayHit hit_at(float u, float v, float distance = 1.5F)
    {
        // Sets the answer before asking for it. The ray is the same each time, so the result
        // depends on the numbers given here and on the texture size.
        fake.set_overlay_hit("test.panel", true, u, v, distance);
        return overlay_hit(table, overlay, { 0, 0, 0 }, { 0, 0, -1 });
    }
};

TEST_F(OverlayHitTest, CountsOnlyInsideTheVisiblePicture)
{
    // The picture is wider than high, and v is scaled by the width: 900 / 1440 = 0.625, half of it
    // is 0.3125, so the visible part runs from 0.5 - 0.3125 = 0.1875 to 0.8125. Both edges count
    // as inside.
    texture(1440, 900);
    struct Case {
        float u, v;
        bool ok;
    };
    Case const cases[] = {
        { 0.5F, 0.8125F, true },
        { 0.5F, 0.1875F, true },
        { 0.5F, 0.8127F, false },
        { 0.5F, 0.1873F, false },
        { 0.0F, 0.5F, true },
        { 1.0F, 0.5F, true },
        { 1.0001F, 0.5F, false },
        { -0.0001F, 0.5F, false },
        { nan, 0.5F, false },
        { 0.5F, nan, false },
    };
    for (auto const& c : cases) {
        auto const hit = hit_at(c.u, c.v);
        EXPECT_EQ(hit.ok, c.ok) << c.u << ", " << c.v;
        if (hit.ok) {
            // Compared exactly, since the coordinates are passed on and not rescaled to the
            // visible part.
            EXPECT_EQ(hit.u, c.u);
            EXPECT_EQ(hit.v, c.v);
            EXPECT_EQ(hit.distance, 1.5F);
        }
    }
    // The ray goes to the runtime as given, in the standing universe.
    EXPECT_EQ(fake.calls_of("ComputeOverlayIntersection").back(), "ComputeOverlayIntersection " + std::to_string(overlay) + " 0,0,0 0,0,-1 1");

    // The coordinates are in the middle of the picture, so only the runtime's "no" can cause the
    // miss.
    fake.set_overlay_hit("test.panel", false, 0.5F, 0.5F, 1.0F);
    EXPECT_FALSE(overlay_hit(table, overlay, { 0, 0, 0 }, { 0, 0, -1 }).ok) << "no intersection";
    EXPECT_FALSE(hit_at(0.5F, 0.5F, nan).ok) << "a distance that is not a number";
}

TEST_F(OverlayHitTest, WithoutATextureSizeAnyIntersectionCounts)
{
    // A zero height gives no ratio to work out the visible part from. The hit then counts without
    // a range check, even at 1.3 and -0.4.
    texture(1440, 0);
    EXPECT_TRUE(hit_at(1.3F, -0.4F).ok) << "a zero side";
    texture(1440, 900);
    // The table is loaded again after a slot is emptied, while the overlay handle stays the same.
    // With the size known, 1.3 and 0.95 would both be outside.
    fake.set_slot_null("FnTable:IVROverlay_028", openvr::overlay::get_overlay_texture_size.slot);
    table = tables.load();
    EXPECT_TRUE(hit_at(1.3F, 0.95F).ok) << "the size call missing";
    fake.set_slot_null("FnTable:IVROverlay_028", openvr::overlay::compute_overlay_intersection.slot);
    table = tables.load();
    EXPECT_FALSE(hit_at(0.5F, 0.5F).ok) << "the intersection call missing";
    // A table with n slots has the numbers 0 to n - 1, so a count equal to the slot number puts
    // this call just past the end.
    table.slot_count = openvr::overlay::compute_overlay_intersection.slot;
    EXPECT_FALSE(overlay_hit(table, overlay, { 0, 0, 0 }, { 0, 0, -1 }).ok) << "the intersection call beyond the table's count";
}

TEST(PointerGeometry, PointedZoneRightHandFirst)
{
    // Two enabled zones side by side and a disabled one below the first; the last value is the
    // enabled flag.
    HitZone const zones[] {
        { 0, 0, 100, 50, PanelAction::page(PageAction::Tile, 1), 1 },
        { 100, 0, 100, 50, PanelAction::page(PageAction::Tile, 2), 1 },
        { 0, 50, 100, 50, PanelAction::page(PageAction::Tile, 3), 0 },
    };
    struct Case {
        char const* name;
        HandPointer left, right;
        std::uint16_t action;
        std::uint8_t hand;
    };
    // Handle 7 is the board being asked about, so a pointer with 8 is on another board and must
    // not count.
    auto const on = [](float x, float y, openvr::Handle overlay = 7) { return HandPointer { true, overlay, x, y }; };
    // The right hand is tried first, and the left one counts only when the right finds no enabled
    // zone on this board. Left and top edges belong to a zone, right and bottom edges do not, so x
    // = 100 falls to tile 2 alone and neighbours never overlap.
    Case const cases[] = {
        { "both hands on zones", on(10, 10), on(150, 10), PanelAction::page(PageAction::Tile, 2).value, 1 },
        { "right hand on no zone", on(10, 10), on(250, 10), PanelAction::page(PageAction::Tile, 1).value, 0 },
        { "right hand on another board", on(10, 10), on(150, 10, 8), PanelAction::page(PageAction::Tile, 1).value, 0 },
        { "left hand not pointing", HandPointer { false, 7, 10, 10 }, HandPointer {}, PanelAction::none().value, 0 },
        { "right edge is outside", HandPointer {}, on(200, 10), PanelAction::none().value, 0 },
        { "bottom edge is outside the upper zones", HandPointer {}, on(150, 50), PanelAction::none().value, 0 },
        { "left and top edges are inside", HandPointer {}, on(100, 0), PanelAction::page(PageAction::Tile, 2).value, 1 },
        { "a disabled zone", on(10, 60), HandPointer {}, PanelAction::none().value, 0 },
        { "a point that is not a number", on(nan, 10), HandPointer {}, PanelAction::none().value, 0 },
    };
    for (auto const& c : cases) {
        auto const pointed = pointer_hit_on_overlay({ c.left, c.right }, 7, zones);
        EXPECT_EQ(pointed.action.value, c.action) << c.name;
        // Without a zone there is no hand to speak of, so the 0 in those rows is not compared.
        if (!pointed.is_none()) {
            EXPECT_EQ(pointed.hand, c.hand) << c.name;
        }
    }
}

}
}
