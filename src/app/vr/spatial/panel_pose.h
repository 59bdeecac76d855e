// SPDX-License-Identifier: MIT
// The spatial panel's pose helpers: stored slots and poses, the test whether two panels
// overlap as seen from the eye (to keep clear of other boards), the pose of a grabbed
// panel turned towards the head, and the width rules of resizing and distance.
#pragma once

#include "app/settings.h"
#include "app/vr/common/pose_geometry.h"

#include <optional>

namespace velmarin::vr {

/// The pose of a stored slot: yaw, pitch and roll (tenths of a degree) as Ry × Rx × Rz,
/// the position in millimetres.
Pose34 slot_pose(PanelSlot const& slot);

/// The slot of a pose and a width in metres, every number rounded half away from zero and
/// saturated into 32 bits (NaN gives 0).
PanelSlot pose_to_slot(Pose34 const& pose, float width_m);

/// A panel seen in the room: its pose and its size in metres.
struct PanelRect {
    Pose34 pose {};
    float width { 0 };
    float height { 0 };
};

/// The directions of a rectangle's corners from the eye, in radians: azimuth relative to
/// `reference_azimuth` (within −π … π), elevation above the horizon. NaN corners are left
/// out; with none the minima stay at the largest float and the maxima at its negative.
struct AngularBounds {
    float min_azimuth { 0 };
    float max_azimuth { 0 };
    float min_elevation { 0 };
    float max_elevation { 0 };
};
AngularBounds angular_bounds(Vec3 const& eye, float reference_azimuth, PanelRect const& rect);

/// Whether `a` and `b` cover each other as seen from the eye (touching edges do not).
bool rects_overlap_from_eye(Vec3 const& eye, PanelRect const& a, PanelRect const& b);

/// The pose of a panel held at `offset` from the hand: turned to face the eye, kept 0.35
/// to 4 m from it, then pushed `push` metres away (within the same bounds). None when the
/// hand pose is not usable or the result is not a usable pose.
std::optional<Pose34> face_head_pose(Pose34 const& hand_pose, Pose34 const& offset, Vec3 const& eye, float push);

/// The width after stretching by `stretch` while grabbed: start × e^(2.5 stretch), within
/// [min, max] (the start width when that is not finite).
float grab_resize_width(float start_width, float stretch, float min_width, float max_width);

/// A panel too narrow for its distance (below 0.49 of it) is widened to 0.49 × distance
/// within [min, max]; otherwise the width is kept.
float widen_for_distance(float width, float distance, float min_width, float max_width);

/// The unit vector from `point` to the pose's position; zero without a point or when they
/// (nearly) meet.
Vec3 direction_to_pose(Pose34 const& pose, std::optional<Vec3> const& point);

}
