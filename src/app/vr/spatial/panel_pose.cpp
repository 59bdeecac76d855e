// SPDX-License-Identifier: MIT
#include "app/vr/spatial/panel_pose.h"

#include "app/vr/common/pointer_geometry.h"
#include "app/vr/spatial/spatial_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace velmarin::vr {

namespace {

constexpr float radians_per_degree = 0.017453292F;
constexpr float degrees_per_radian = 57.29578F;
// Both clamps in face_head_pose use this range, in metres, so neither following the hand nor
// pushing can bring a panel closer to the eye or further from it than these limits.
constexpr float nearest_distance = 0.35F;
constexpr float farthest_distance = 4.0F;

float length(Vec3 const& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 minus(Vec3 const& a, Vec3 const& b) { return { a[0] - b[0], a[1] - b[1], a[2] - b[2] }; }

// Every length used as a divisor here is tested with this first. NaN and infinity fail isfinite,
// and near-zero lengths fail the threshold because they give no direction.
bool usable_length(float value) { return std::isfinite(value) && value > 1e-6F; }

/// `eye` plus the unit direction of `from_eye` times `distance`.
Vec3 along(Vec3 const& eye, Vec3 const& from_eye, float from_eye_length, float distance)
{
    // `from_eye_length` is a divisor, so the caller must already have passed it through
    // usable_length.
    return { eye[0] + from_eye[0] / from_eye_length * distance, eye[1] + from_eye[1] / from_eye_length * distance,
        eye[2] + from_eye[2] / from_eye_length * distance };
}

bool all_finite(Pose34 const& pose)
{
    return std::ranges::all_of(pose, [](auto const& row) { return std::ranges::all_of(row, [](float v) { return std::isfinite(v); }); });
}

// The third column is the panel's z axis, of length 1 in a proper rotation. Requiring more than
// 0.5 tolerates rounding but rejects a collapsed matrix that has no facing direction.
bool usable_result(Pose34 const& pose)
{
    return all_finite(pose) && std::sqrt(pose[0][2] * pose[0][2] + pose[1][2] * pose[1][2] + pose[2][2] * pose[2][2]) > 0.5F;
}

void set_position(Pose34& pose, Vec3 const& p)
{
    pose[0][3] = p[0];
    pose[1][3] = p[1];
    pose[2][3] = p[2];
}

/// The angle reduced into −π … π.
float wrap_angle(float angle)
{
    constexpr float two_pi = 2.0F * std::numbers::pi_v<float>;
    // fmod keeps the sign of its input and stays within one turn, so a single correction below is
    // enough: 3.5 becomes 3.5 − 6.283 = −2.783. NaN fails both comparisons and is returned as NaN,
    // which angular_bounds then leaves out.
    float reduced = std::fmod(angle, two_pi);
    if (reduced > std::numbers::pi_v<float>) {
        reduced -= two_pi;
    } else if (reduced < -std::numbers::pi_v<float>) {
        reduced += two_pi;
    }
    return reduced;
}

}

Pose34 slot_pose(PanelSlot const& slot)
{
    auto const angle = [](std::int32_t tenths) { return static_cast<float>(tenths) / 10.0F * radians_per_degree; };
    float const yaw = angle(slot.yaw);
    float const pitch = angle(slot.pitch);
    float const roll = angle(slot.roll);
    Mat3 const ry { { { std::cos(yaw), 0, std::sin(yaw) }, { 0, 1, 0 }, { -std::sin(yaw), 0, std::cos(yaw) } } };
    Mat3 const rx { { { 1, 0, 0 }, { 0, std::cos(pitch), -std::sin(pitch) }, { 0, std::sin(pitch), std::cos(pitch) } } };
    Mat3 const rz { { { std::cos(roll), -std::sin(roll), 0 }, { std::sin(roll), std::cos(roll), 0 }, { 0, 0, 1 } } };
    // The order matters to pose_to_slot. In this product [1][2] is −sin(pitch), [0][2] and [2][2]
    // are sin(yaw) and cos(yaw) times cos(pitch), and [1][0] and [1][1] are sin(roll) and
    // cos(roll) times cos(pitch). Changing the order here means deriving new formulas there.
    Mat3 const rotation = mat3_mul(mat3_mul(ry, rx), rz);
    Pose34 pose {};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            pose[r][c] = rotation[r][c];
        }
    }
    set_position(pose,
        { static_cast<float>(slot.x) / 1000.0F, static_cast<float>(slot.y) / 1000.0F, static_cast<float>(slot.z) / 1000.0F });
    return pose;
}

PanelSlot pose_to_slot(Pose34 const& pose, float width_m)
{
    // Rounding can leave the element slightly outside −1 … 1, where asin would give NaN, hence the
    // clamp.
    float const pitch = std::asin(std::clamp(-pose[1][2], -1.0F, 1.0F));
    // Both arguments carry the factor cos(pitch), which atan2 cancels. The factor is never
    // negative because asin yields only −90° to 90°. Roll below works the same way.
    float const yaw = std::atan2(pose[0][2], pose[2][2]);
    float const roll = std::atan2(pose[1][0], pose[1][1]);
    auto const tenths = [](float radians) { return round_to_i32(radians * degrees_per_radian * 10.0F); };
    return PanelSlot {
        .x = round_to_i32(1000.0F * pose[0][3]),
        .y = round_to_i32(1000.0F * pose[1][3]),
        .z = round_to_i32(1000.0F * pose[2][3]),
        .yaw = tenths(yaw),
        .pitch = tenths(pitch),
        .roll = tenths(roll),
        .width = round_to_i32(1000.0F * width_m),
    };
}

AngularBounds angular_bounds(Vec3 const& eye, float reference_azimuth, PanelRect const& rect)
{
    float const largest = std::numeric_limits<float>::max();
    // The range starts inverted, so the first usable corner replaces both ends.
    AngularBounds bounds { largest, -largest, largest, -largest };
    float const half_w = rect.width / 2;
    float const half_h = rect.height / 2;
    Vec3 const corners[] = { { -half_w, -half_h, 0 }, { half_w, -half_h, 0 }, { -half_w, half_h, 0 }, { half_w, half_h, 0 } };
    for (Vec3 const& corner : corners) {
        Vec3 const d = minus(transform_point(rect.pose, corner), eye);
        // Azimuth 0 points along −z and grows towards +x. Wrapping after the subtraction keeps a
        // panel across the ±π seam in one piece: with reference 3.0, a corner at −3.1 gives −6.1,
        // wrapped to about 0.18.
        float const azimuth = wrap_angle(std::atan2(d[0], -d[2]) - reference_azimuth);
        float const elevation = std::atan2(d[1], std::sqrt(d[0] * d[0] + d[2] * d[2]));
        if (!std::isnan(azimuth)) {
            bounds.min_azimuth = std::min(bounds.min_azimuth, azimuth);
            bounds.max_azimuth = std::max(bounds.max_azimuth, azimuth);
        }
        if (!std::isnan(elevation)) {
            bounds.min_elevation = std::min(bounds.min_elevation, elevation);
            bounds.max_elevation = std::max(bounds.max_elevation, elevation);
        }
    }
    return bounds;
}

bool rects_overlap_from_eye(Vec3 const& eye, PanelRect const& a, PanelRect const& b)
{
    // Both panels are measured from the direction of a's centre, which puts the ±π seam opposite
    // `a` rather than through it.
    float const reference = std::atan2(a.pose[0][3] - eye[0], -(a.pose[2][3] - eye[2]));
    AngularBounds const first = angular_bounds(eye, reference, a);
    AngularBounds const second = angular_bounds(eye, reference, b);
    // The strict comparisons keep panels apart when one ends at azimuth 0.2 and the other begins
    // there. They also make the inverted range of a panel without usable corners overlap nothing.
    return second.min_azimuth < first.max_azimuth && first.min_azimuth < second.max_azimuth
        && first.min_elevation < second.max_elevation && first.max_elevation > second.min_elevation;
}

std::optional<Pose34> face_head_pose(Pose34 const& hand_pose, Pose34 const& offset, Vec3 const& eye, float push)
{
    if (!pose_is_usable(hand_pose)) {
        return std::nullopt;
    }
    Pose34 pose = mat34_mul(hand_pose, offset);
    Vec3 position = pose_position(pose);

    Vec3 const to_eye = minus(eye, position);
    float const to_eye_length = length(to_eye);
    if (usable_length(to_eye_length)) {
        // z points from the panel to the eye. x is world up × z and therefore horizontal, which
        // drops the hand's roll, and y = z × x completes the right-handed basis. For z = (0, 0, 1)
        // this gives x = (1, 0, 0) and y = (0, 1, 0).
        Vec3 const z { to_eye[0] / to_eye_length, to_eye[1] / to_eye_length, to_eye[2] / to_eye_length };
        float const x_length = std::sqrt(z[2] * z[2] + z[0] * z[0]);
        // With the eye straight above or below, no horizontal x can be derived, so the rotation
        // from the hand stays.
        if (usable_length(x_length)) {
            Vec3 const x { z[2] / x_length, 0, -z[0] / x_length };
            Vec3 const y { z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0] };
            for (std::size_t r = 0; r < 3; ++r) {
                pose[r][0] = x[r];
                pose[r][1] = y[r];
                pose[r][2] = z[r];
            }
        }
    }

    Vec3 const from_eye = minus(position, eye);
    float const distance = length(from_eye);
    if (usable_length(distance)) {
        float const kept = std::clamp(distance, nearest_distance, farthest_distance);
        if (std::fabs(kept - distance) >= 1e-6F) {
            // Moving along the line to the eye leaves the rotation just computed valid. `position`
            // is updated too because the push below starts from it.
            position = along(eye, from_eye, distance, kept);
            set_position(pose, position);
        }
    }
    if (!usable_result(pose)) {
        return std::nullopt;
    }
    if (std::fabs(push) < 1e-5F) {
        return pose;
    }
    Vec3 const pushed_from = minus(position, eye);
    float const held = length(pushed_from);
    if (!usable_length(held)) {
        return std::nullopt;
    }
    // A negative push draws the panel closer. Held at 3.8 m, a push of 0.5 ends at 4.0, not 4.3. A
    // NaN push passes through the clamp and is rejected by the check that follows.
    set_position(pose, along(eye, pushed_from, held, std::clamp(held + push, nearest_distance, farthest_distance)));
    if (!usable_result(pose)) {
        return std::nullopt;
    }
    return pose;
}

float grab_resize_width(float start_width, float stretch, float min_width, float max_width)
{
    // The exponential makes equal stretches scale by equal factors: 0.2 multiplies the width by
    // e^0.5, about 1.65, and −0.2 divides it by the same.
    float width = start_width * std::exp(2.5F * stretch);
    if (!std::isfinite(width)) {
        width = start_width;
    }
    // std::clamp requires min_width ≤ max_width, and the caller has to ensure it.
    return std::clamp(width, min_width, max_width);
}

float widen_for_distance(float width, float distance, float min_width, float max_width)
{
    // The negated comparison also lets a NaN width in, to be replaced by the target. A NaN, zero
    // or negative distance leaves the width untouched.
    if (distance > 0 && !(width / distance >= 0.49F)) {
        float const target = std::clamp(0.49F * distance, min_width, max_width);
        // The max matters when max_width caps the target below the current width: at 4 m with a
        // maximum of 1.5, a width of 1.8 stays 1.8 instead of shrinking.
        return std::isnan(width) ? target : std::max(target, width);
    }
    return width;
}

Vec3 direction_to_pose(Pose34 const& pose, std::optional<Vec3> const& point)
{
    if (!point) {
        return { 0, 0, 0 };
    }
    Vec3 const d = minus(pose_position(pose), *point);
    float const d_length = length(d);
    // A position or point containing NaN fails here as well and gives the zero vector.
    if (!usable_length(d_length)) {
        return { 0, 0, 0 };
    }
    return { d[0] / d_length, d[1] / d_length, d[2] / d_length };
}

}
