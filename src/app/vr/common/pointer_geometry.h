// SPDX-License-Identifier: MIT
// The geometry kit of the VR side: rigid 3 × 4 transforms and their product and inverse,
// the laser ray of a pointer pose, head-relative placements of boards, the test whether a
// ray meets an overlay inside its visible picture, and the button a hand's laser points at.
// Everything works on values on the stack: no allocation, no logging; only `overlay_hit`
// calls into the runtime.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "app/vr/common/pose_geometry.h"
#include "app/vr/openvr/records.h"
#include "app/vr/openvr/tables.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace velmarin::vr {

/// A rigid transform in the runtime's 3 × 4 row-major layout: columns 0 to 2 are the
/// frame's x, y and z axes in the parent frame, column 3 the translation in metres; the
/// fourth row is (0, 0, 0, 1). World transforms are in the standing universe (+y up); a
/// pose looks and points along its -z axis, an overlay shows its picture on its +z side.
using Mat34 = Pose34;

/// The identity transform.
Mat34 mat34_identity();
/// The record the runtime reads and writes, and back.
Mat34 mat34_from(openvr::Matrix34 const& matrix);
openvr::Matrix34 to_matrix34(Mat34 const& m);

/// The laser of a pointer pose.
struct PointerRay {
    bool ok { false };
    Vec3 origin {};    // metres
    Vec3 direction {}; // unit length
};

/// From the pose's position along its -z axis; not ok when the pose is not usable.
PointerRay pose_ray(Mat34 const& pose);

/// A board's place, or not ok when it cannot be placed.
struct Placement {
    bool ok { false };
    Mat34 transform {};
};

/// `ahead` metres in front of the head (horizontally) and `drop` metres below it, its
/// picture facing the player and its top edge leaning `tilt` degrees toward the player.
Placement place_ahead_of_head(Mat34 const& head, float ahead, float drop, float tilt);

/// A place remembered relative to the head's yaw frame, in millimetres (x right, y up, z
/// back: in front of the player z is negative).
struct StoredOffset {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t z { 0 };
};

/// The stored place facing the head; not ok without an offset, without a head yaw frame,
/// or when the place lies nearer than 0.2 m or farther than 2.5 m from the head. Callers
/// fall back to `place_ahead_of_head`.
Placement place_at_stored_offset(Mat34 const& head, std::optional<StoredOffset> offset);

/// A point `distance` metres from the parent frame's origin, lowered by `down` degrees and
/// turned `right` degrees to the side, facing back at the origin.
Mat34 place_facing_origin(float down, float right, float distance);

/// Where a ray met an overlay, as the runtime reports it: u from 0 (left) to 1 (right), v
/// in overlay widths (0.5 on the horizontal centre line, larger upward), the distance in
/// metres along the ray.
struct OverlayHit {
    bool ok { false };
    float u { 0 };
    float v { 0 };
    float distance { 0 };
};

/// Asks the runtime whether the ray meets the overlay. When the overlay's texture size is
/// known, a hit counts only inside the visible picture (0 <= u <= 1, |v - 0.5| within half
/// the picture's height in widths); otherwise any reported intersection counts. A skipped
/// or failed call is a miss.
OverlayHit overlay_hit(openvr::FnTable const& overlay_table, openvr::Handle overlay, Vec3 const& origin, Vec3 const& direction);

/// Where one hand's laser is on the program's boards.
struct HandPointer {
    bool pointing { false };      // the laser is on one of the program's boards
    openvr::Handle overlay { 0 }; // the board's overlay
    float x { 0 };                // the laser point in picture pixels
    float y { 0 };
};

/// A button a hand points at: its action and the hand (0 left, 1 right); none when the
/// action is none.
struct PointedZone {
    PanelAction action {};
    std::uint8_t hand { 0 };
    bool is_none() const { return action.is_none(); }
};

/// The enabled zone of `zones` under the laser of a hand pointing at `overlay`, the right
/// hand (1) examined before the left (0); none when neither points into a zone.
PointedZone pointer_hit_on_overlay(std::array<HandPointer, 2> const& hands, openvr::Handle overlay, std::span<HitZone const> zones);

}
