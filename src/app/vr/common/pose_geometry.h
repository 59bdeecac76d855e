// SPDX-License-Identifier: MIT
// Pose helpers of the spatial panel: SteamVR's 3 × 4 row-major poses (translation in the
// fourth column, +y up, a device's forward its −z axis), yaw-only poses and the head
// follow record that the panel's placement resets from a pose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmarin::vr {

/// A 3 × 4 row-major pose: m[row][column], column 3 the translation in metres.
using Pose34 = std::array<std::array<float, 4>, 3>;

/// Whether all twelve numbers are finite and the rotation's z column is longer than 0.5.
bool pose_is_usable(Pose34 const& pose);

/// A point or direction in metres.
using Vec3 = std::array<float, 3>;

/// The rigid product a × b: b's frame expressed in a's parent frame.
Pose34 mat34_mul(Pose34 const& a, Pose34 const& b);

/// The inverse of a rigid transform (rotation transposed, translation moved back).
Pose34 mat34_invert_rigid(Pose34 const& pose);

/// The pose's translation.
Vec3 pose_position(Pose34 const& pose);

/// The point `p` of the pose's frame in the parent frame.
Vec3 transform_point(Pose34 const& pose, Vec3 const& p);

/// The parent-frame point `p` in the pose's own frame; none when the pose is not usable
/// or the result is not finite.
std::optional<Vec3> point_to_local(Pose34 const& pose, Vec3 const& p);

/// A head's horizontal frame: where it is and which way it faces, with the height of its
/// gaze left out.
struct HeadYawFrame {
    bool ok { false };
    std::array<float, 3> position {};
    /// Horizontal unit vector to the head's right.
    std::array<float, 3> right {};
    /// Horizontal unit vector from the face to the back of the head.
    std::array<float, 3> back {};
};

/// The horizontal frame of `head`: forward is the horizontal part of its forward (-z)
/// axis, or of its up axis (laid flat, turned to the way the face tilts) when it looks
/// straight up or down. Not ok when the pose is not usable or no horizontal direction can
/// be formed.
HeadYawFrame head_yaw_frame(Pose34 const& head);

/// The pose turned about the vertical axis only, at the same position: the head yaw frame
/// of `pose` as a pose (x right, y up, z back). None when there is no such frame.
std::optional<Pose34> pointer_flat_direction(Pose34 const& pose);

/// Yaw and position the head-following panel aims at.
struct FollowTarget {
    float yaw { 0 }; // radians
    float x { 0 };   // metres
    float y { 0 };
    float z { 0 };
    bool operator==(FollowTarget const&) const = default;
};

/// The head follow of the spatial panel.
struct HeadFollow {
    std::optional<std::uint64_t> timer_start_ms; // the settle timer, while it runs
    std::optional<std::uint64_t> last_update_ms;
    std::optional<FollowTarget> target;
    bool moving { false };
};

/// A 3 × 3 rotation, rows top to bottom.
using Mat3 = std::array<std::array<float, 3>, 3>;

/// The product a × b of two rotations.
Mat3 mat3_mul(Mat3 const& a, Mat3 const& b);

}
