// SPDX-License-Identifier: MIT
#include "app/vr/common/pose_geometry.h"

#include <cmath>

namespace velmarin::vr {

namespace {

/// The horizontal direction (x, z) normalised; none when it is too short or not finite.
std::optional<std::array<float, 2>> normalised(float x, float z)
{
    float const length = std::sqrt(x * x + z * z);
    // A component that is infinite or not a number carries through to the length, so this one test
    // covers both inputs.
    if (!std::isfinite(length) || !(length > 1e-6F)) {
        return std::nullopt;
    }
    return std::array<float, 2> { x / length, z / length };
}

}

bool pose_is_usable(Pose34 const& pose)
{
    for (auto const& row : pose) {
        for (float value : row) {
            if (!std::isfinite(value)) {
                return false;
            }
        }
    }
    float const z_length = std::sqrt(pose[0][2] * pose[0][2] + pose[1][2] * pose[1][2] + pose[2][2] * pose[2][2]);
    // An all-zero matrix is finite but fails here. The x and y columns are not measured, so
    // callers cannot rely on their lengths.
    return z_length > 0.5F;
}

Pose34 mat34_mul(Pose34 const& a, Pose34 const& b)
{
    Pose34 out {};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            float value = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
            if (c == 3) {
                value += a[r][3];
            }
            out[r][c] = value;
        }
    }
    return out;
}

Pose34 mat34_invert_rigid(Pose34 const& pose)
{
    Pose34 out {};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            out[r][c] = pose[c][r];
        }
        // Column r of the pose is row r of the transposed rotation. An unrotated pose at (0, 1.6,
        // 0) gives a translation of (0, -1.6, 0).
        out[r][3] = -(pose[0][r] * pose[0][3] + pose[1][r] * pose[1][3] + pose[2][r] * pose[2][3]);
    }
    return out;
}

Vec3 pose_position(Pose34 const& pose) { return { pose[0][3], pose[1][3], pose[2][3] }; }

Vec3 transform_point(Pose34 const& pose, Vec3 const& p)
{
    Vec3 out {};
    for (std::size_t r = 0; r < 3; ++r) {
        // The translation is added, so this suits points; a direction passed through it would be
        // shifted as well.
        out[r] = pose[r][0] * p[0] + pose[r][1] * p[1] + pose[r][2] * p[2] + pose[r][3];
    }
    return out;
}

std::optional<Vec3> point_to_local(Pose34 const& pose, Vec3 const& p)
{
    if (!pose_is_usable(pose)) {
        return std::nullopt;
    }
    Vec3 const local = transform_point(mat34_invert_rigid(pose), p);
    // `p` has not been checked before this, and finite values can still overflow in the sums, so
    // the result itself is tested.
    for (float value : local) {
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    return local;
}

HeadYawFrame head_yaw_frame(Pose34 const& head)
{
    if (!pose_is_usable(head)) {
        return {};
    }
    auto direction = normalised(-head[0][2], -head[2][2]);
    if (!direction) {
        // Looking straight down, the z axis points up and the top of the head points forward, so
        // the up axis is used as it is. Looking straight up, the top of the head points backward
        // and the sign reverses it.
        float const s = head[1][2] > 0.0F ? 1.0F : -1.0F;
        direction = normalised(s * head[0][1], s * head[2][1]);
        // Still possible for a usable pose, since its y column may be zero or vertical.
        if (!direction) {
            return {};
        }
    }
    auto const [fx, fz] = *direction;
    HeadYawFrame frame;
    frame.ok = true;
    frame.position = { head[0][3], head[1][3], head[2][3] };
    // A quarter turn of forward in the horizontal plane: forward (0, -1) in x and z gives right
    // (1, 0, 0) and back (0, 0, 1).
    frame.right = { -fz, 0.0F, fx };
    frame.back = { -fx, 0.0F, -fz };
    return frame;
}

std::optional<Pose34> pointer_flat_direction(Pose34 const& pose)
{
    auto const frame = head_yaw_frame(pose);
    if (!frame.ok) {
        return std::nullopt;
    }
    // Read by columns this is right, world up and back, so pitch and roll are gone while the
    // position is kept whole.
    return Pose34 { {
        { frame.right[0], 0.0F, frame.back[0], frame.position[0] },
        { 0.0F, 1.0F, 0.0F, frame.position[1] },
        { frame.right[2], 0.0F, frame.back[2], frame.position[2] },
    } };
}

// The result applies `b` first and then `a`; swapping the operands generally gives another
// rotation.
Mat3 mat3_mul(Mat3 const& a, Mat3 const& b)
{
    Mat3 out {};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
        }
    }
    return out;
}

}
