// SPDX-License-Identifier: MIT
#include "app/vr/common/pointer_geometry.h"

#include <cmath>

namespace velmarin::vr {

namespace {

// Turns poses into pointer rays and board transforms, and finds where a ray meets an overlay or
// which zone a hand's laser is in. The head placements reduce the head pose to its yaw frame, work
// out a point and three axes, and join them into one matrix. The ray and the overlay test are
// separate steps that share only an origin and a direction. Most failures come back as a default
// result, so `ok` or `is_none` has to be tested before the other fields are read. Nothing is
// remembered between calls.
constexpr float tiny = 1e-6F;
constexpr float degrees = 3.14159265358979323846F / 180.0F;

Vec3 cross(Vec3 const& a, Vec3 const& b)
{
    return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}

float length(Vec3 const& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

/// The transform with the axes as its first three columns and `p` as its translation.
Mat34 from_axes(Vec3 const& x, Vec3 const& y, Vec3 const& z, Vec3 const& p)
{
    Mat34 m {};
    for (std::size_t row = 0; row < 3; ++row) {
        m[row] = { x[row], y[row], z[row], p[row] };
    }
    return m;
}

/// The axes of a picture at `p` that faces along `z` (unit), kept upright: x is the up
/// vector crossed with z, y is z crossed with x. None when z is vertical.
std::optional<Mat34> facing(Vec3 const& z, Vec3 const& p)
{
    // With up as (0, 1, 0) the cross product reduces to this: z = (0, 0, 1) gives x = (1, 0, 0).
    // Its length is that of z's horizontal part, so a vertical z leaves nothing to normalise.
    Vec3 x { z[2], 0.0F, -z[0] };
    float const x_length = length(x);
    // The negated comparison also catches a length that is not a number, which `x_length <= tiny`
    // would let through.
    if (!(x_length > tiny)) {
        return std::nullopt;
    }
    x = { x[0] / x_length, 0.0F, x[2] / x_length };
    // z and x are unit vectors at right angles, so their cross product already has unit length.
    return from_axes(x, cross(z, x), z, p);
}

}

Mat34 mat34_identity()
{
    return Mat34 { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } } };
}

Mat34 mat34_from(openvr::Matrix34 const& matrix)
{
    Mat34 m {};
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 4; ++column) {
            m[row][column] = matrix.m[row][column];
        }
    }
    return m;
}

openvr::Matrix34 to_matrix34(Mat34 const& m)
{
    openvr::Matrix34 matrix {};
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 4; ++column) {
            matrix.m[row][column] = m[row][column];
        }
    }
    return matrix;
}

Mat34 mat34_mul(Mat34 const& a, Mat34 const& b)
{
    Mat34 out {};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
        // The implied fourth row of `b` is (0, 0, 0, 1), so the translation of `a` enters the last
        // column alone.
        out[i][3] += a[i][3];
    }
    return out;
}

Mat34 mat34_invert_rigid(Mat34 const& m)
{
    Mat34 out {};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            // Transposing inverts the rotation only while its axes are unit length and
            // perpendicular; a scaled matrix would come out wrong.
            out[i][j] = m[j][i];
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // Uses the transposed rotation from the loop above, so it must run after it. An unrotated
        // pose at (1, 0, 0) gives (-1, 0, 0).
        out[i][3] = -(out[i][0] * m[0][3] + out[i][1] * m[1][3] + out[i][2] * m[2][3]);
    }
    return out;
}

PointerRay pose_ray(Mat34 const& pose)
{
    if (!pose_is_usable(pose)) {
        return {};
    }
    Vec3 const z { pose[0][2], pose[1][2], pose[2][2] };
    float const z_length = length(z);
    if (!(z_length > tiny)) {
        return {};
    }
    PointerRay ray;
    ray.ok = true;
    ray.origin = { pose[0][3], pose[1][3], pose[2][3] };
    // A usable pose may have a z axis that is not exactly unit length, so the direction is
    // normalised here.
    ray.direction = { -z[0] / z_length, -z[1] / z_length, -z[2] / z_length };
    return ray;
}

Placement place_ahead_of_head(Mat34 const& head, float ahead, float drop, float tilt)
{
    auto const frame = head_yaw_frame(head);
    if (!frame.ok) {
        return {};
    }
    Vec3 const forward { -frame.back[0], 0.0F, -frame.back[2] };
    Vec3 const p {
        frame.position[0] + ahead * forward[0],
        frame.position[1] - drop,
        frame.position[2] + ahead * forward[2],
    };
    float const t = tilt * degrees;
    float const c = std::cos(t);
    float const s = std::sin(t);
    // At tilt 0 this is straight up and z points back at the player. At 30 degrees y moves 0.5
    // toward the player for 0.87 up, and z turns down by the same angle, so the axes stay
    // perpendicular.
    Vec3 const y { -s * forward[0], c, -s * forward[2] };
    Vec3 const z { -c * forward[0], -s, -c * forward[2] };
    return { true, from_axes(frame.right, y, z, p) };
}

Placement place_at_stored_offset(Mat34 const& head, std::optional<StoredOffset> offset)
{
    if (!offset) {
        return {};
    }
    auto const frame = head_yaw_frame(head);
    if (!frame.ok) {
        return {};
    }
    float const x = static_cast<float>(offset->x) / 1000.0F;
    float const y = static_cast<float>(offset->y) / 1000.0F;
    float const z = static_cast<float>(offset->z) / 1000.0F;
    // `right` and `back` are horizontal, so the height comes from y alone. For a head facing -z,
    // the offset (100, -200, -500) lands 0.1 m right, 0.2 m down and 0.5 m ahead, about 0.55 m
    // away.
    Vec3 const p {
        frame.position[0] + x * frame.right[0] + z * frame.back[0],
        frame.position[1] + y,
        frame.position[2] + x * frame.right[2] + z * frame.back[2],
    };
    Vec3 const to_head { frame.position[0] - p[0], frame.position[1] - p[1], frame.position[2] - p[2] };
    float const r = length(to_head);
    // Tested before the division by `r`, so `facing` receives a unit vector; the negated form also
    // turns away a distance that is not a number.
    if (!(r >= 0.2F && r <= 2.5F)) {
        return {};
    }
    // An offset straight above or below the head passes the distance test but has no upright
    // facing, so it fails here.
    auto const placed = facing({ to_head[0] / r, to_head[1] / r, to_head[2] / r }, p);
    if (!placed) {
        return {};
    }
    return { true, *placed };
}

Mat34 place_facing_origin(float down, float right, float distance)
{
    float const a = down * degrees;
    float const b = right * degrees;
    // Both angles at 0 give a point straight ahead on -z. Lowered 30 degrees at distance 2, it has
    // y = -1 and z about -1.73.
    Vec3 const p { distance * std::cos(a) * std::sin(b), -distance * std::sin(a), -distance * std::cos(a) * std::cos(b) };
    float const p_length = length(p);
    // At zero distance there is no direction back to the origin, so the picture keeps the facing
    // it would have straight ahead.
    Vec3 z { 0.0F, 0.0F, 1.0F };
    if (p_length > tiny) {
        z = { -p[0] / p_length, -p[1] / p_length, -p[2] / p_length };
    }
    if (auto placed = facing(z, p)) {
        return *placed;
    }
    // Reached when z is vertical, as with `down` at 90 degrees. The fixed x is perpendicular to
    // such a z, so a transform is still returned.
    Vec3 const x { 1.0F, 0.0F, 0.0F };
    return from_axes(x, cross(z, x), z, p);
}

OverlayHit overlay_hit(openvr::FnTable const& overlay_table, openvr::Handle overlay, Vec3 const& origin, Vec3 const& direction)
{
    auto const size = openvr::get_overlay_texture_size(overlay_table, overlay);
    float const source[3] { origin[0], origin[1], origin[2] };
    float const towards[3] { direction[0], direction[1], direction[2] };
    auto const hit = openvr::compute_overlay_intersection(overlay_table, overlay, source, towards);
    if (!hit) {
        return {};
    }
    // A hit the runtime reports with a coordinate that is not a number is no hit: nothing
    // after it could compare distances or find a pixel with it.
    if (!std::isfinite(hit->u) || !std::isfinite(hit->v) || !std::isfinite(hit->distance)) {
        return {};
    }
    if (size) {
        // v is measured in widths, so the picture reaches half its height-to-width ratio either
        // side of 0.5: 1024 × 512 allows v from about 0.25 to 0.75. The small addition keeps hits
        // on the very edge.
        float const half_height = static_cast<float>(size->height) / static_cast<float>(size->width) * 0.5F + 0.0001F;
        if (!(hit->u >= 0.0F && hit->u <= 1.0F) || !(std::fabs(hit->v - 0.5F) <= half_height)) {
            return {};
        }
    }
    return { true, hit->u, hit->v, hit->distance };
}

PointedZone pointer_hit_on_overlay(std::array<HandPointer, 2> const& hands, openvr::Handle overlay, std::span<HitZone const> zones)
{
    // The first zone found ends the search. A right hand that points at this overlay but misses
    // its zones does not block the left.
    for (std::uint8_t hand : { std::uint8_t { 1 }, std::uint8_t { 0 } }) {
        auto const& pointer = hands[hand];
        if (!pointer.pointing || pointer.overlay != overlay) {
            continue;
        }
        if (auto const hit = hit_test(zones, pointer.x, pointer.y)) {
            return { hit->action, hand };
        }
    }
    // The hand is 0 here as well, the same value as a left-hand hit, so only the action tells the
    // two apart.
    return {};
}

}
