// SPDX-License-Identifier: MIT
// The laser beams from the controllers: one overlay per hand, drawn in one of three
// lengths, sized to the ray and turned to face the head.
#include "app/vr/pointing/pointing.h"

#include "app/vr/connection/vr_connection.h"
#include "app/vr/spatial/grab_bar_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmarin::vr {

namespace {

// The numbers of one beam style. The band runs from `lo` inclusive to `hi` exclusive, and
// neighbouring bands overlap, so that a length hovering near a limit doesn't swap pictures every
// tick.
struct LaserLook {
    float lo;
    float hi;
    float rows;
    // Smaller than `rows`, as the beam leaves a few rows of its picture empty; `laser_width`
    // enlarges the picture by `rows / visible_rows` to make up for them.
    float visible_rows;
    float units;
};
// By style: the band a style keeps, its picture's rows, the rows the beam fills, and the
// picture's width in the units of the width formula.
constexpr std::array<LaserLook, 3> laser_looks { {
    { 0.45F, std::numeric_limits<float>::infinity(), 1024.0F, 1018.0F, 64.0F },
    { 0.225F, 0.55F, 512.0F, 506.0F, 32.0F },
    { 0.0F, 0.275F, 256.0F, 250.0F, 16.0F },
} };
// A length of 0 would give a width of 0, which `laser_transform` refuses, and the beam would
// vanish when the controller touches a picture.
constexpr float shortest_laser_m = 0.01F;
// A width change smaller than this part of the width set last is not sent.
constexpr float laser_width_tolerance = 0.005F;

float dot(Vec3 const& a, Vec3 const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The order of the arguments matters: swapping them flips the result, which would mirror the axes
// built in `laser_transform`.
Vec3 cross(Vec3 const& a, Vec3 const& b)
{
    return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}

float length(Vec3 const& a) { return std::sqrt(dot(a, a)); }

Vec3 scaled(Vec3 const& a, float s) { return { a[0] * s, a[1] * s, a[2] * s }; }

// The laser's length this tick: to the hit on our pictures, else to the panel's bar the
// hand aims at; none without either.
std::optional<float> laser_length(VrConnection const& c, std::uint8_t hand)
{
    // A hit on a picture wins over the bar, since `pointing.hits` already holds the nearest
    // uncovered one.
    if (c.pointing.hits[hand].hit)
        return c.pointing.hits[hand].distance;
    if (!c.panel)
        return std::nullopt;
    auto const& panel = *c.panel;
    // The bar counts only while the panel can be used and this hand isn't already holding it. A
    // panel held by nobody also passes the last test.
    if (panel.shown && !panel.dashboard_open && !panel.hand_lowered && !panel.headset_removed && panel.hover[hand] == PanelHover::Bar
        && panel_held_by(panel) != hand)
        return panel.bar_distance[hand];
    return std::nullopt;
}

// The `shown` flag limits the call to the tick on which the beam goes away, so this can be called
// on every tick without a beam.
void hide_laser(VrConnection& c, openvr::Handle overlay, LaserState& laser)
{
    if (!laser.shown)
        return;
    (void)openvr::call(c.overlay_table, openvr::overlay::hide_overlay, openvr::skipped, overlay);
    laser.shown = false;
}

// Picture, width and transform are set before the overlay is shown, so a beam doesn't appear with
// the values of its last use.
void update_laser(VrConnection& c, std::uint8_t hand, openvr::Handle overlay)
{
    auto& laser = c.pointing.lasers[hand];
    auto const& input = c.hands[hand];
    auto const length = laser_length(c, hand);
    // The head is needed as well as the ray, because the beam is turned towards it; without a
    // valid head pose there is no facing to compute.
    if (c.loop.dashboard_open || !input.ray.ok || !length || input.device >= openvr::max_tracked_devices || !c.loop.head_valid
        || !input.controller_usable) {
        hide_laser(c, overlay, laser);
        return;
    }
    float const l = std::max(*length, shortest_laser_m);
    auto const style = laser_style(laser.style, l);
    if (style != laser.style) {
        auto const picture = laser_beam_texture(style);
        openvr::submit_overlay_pixels(c.gpu ? &*c.gpu : nullptr, c.overlay_table, c.once_keys, overlay, picture, laser_beam_width,
            laser_beam_rows(style));
        laser.style = style;
        // A width of 0 makes the check below send the width again: any positive width differs from
        // 0 by more than 0.5 percent of 0.
        laser.width_m = 0;
    }
    float const width = laser_width(style, l);
    auto const controller = mat34_from(input.controller);
    auto const offset = input.pointer_offset ? mat34_from(*input.pointer_offset) : mat34_identity();
    // The transform is relative to the controller, so the head has to be moved from tracking space
    // into the controller's space before both are combined.
    auto const head = transform_point(mat34_invert_rigid(controller), pose_position(mat34_from(c.loop.head)));
    auto const transform = laser_transform(pose_ray(offset), head, style, width);
    if (!transform) {
        hide_laser(c, overlay, laser);
        return;
    }
    // The tolerance is relative: after 0.016 m was sent, a new width goes out only when it differs
    // by more than 0.00008 m.
    if (std::fabs(width - laser.width_m) > laser_width_tolerance * laser.width_m) {
        (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, overlay, width);
        laser.width_m = width;
    }
    auto const matrix = to_matrix34(*transform);
    (void)openvr::call(
        c.overlay_table, openvr::overlay::set_overlay_transform_tracked_device_relative, openvr::skipped, overlay, input.device, &matrix);
    if (!laser.shown) {
        (void)openvr::call(c.overlay_table, openvr::overlay::show_overlay, openvr::skipped, overlay);
        laser.shown = true;
        if (c.gpu)
            openvr::resend_overlay_texture(*c.gpu, overlay);
    }
}

}

// Keeps the current style while the length is in its band, and only then uses the plain limits.
// From style 0, a length of 0.44 switches to style 1, which then holds until 0.55 is reached. A
// `current` past the table goes straight to the limits.
std::uint8_t laser_style(std::uint8_t current, float length)
{
    if (current < laser_looks.size()) {
        auto const& look = laser_looks[current];
        if (look.lo <= length && length < look.hi)
            return current;
    }
    if (length >= 0.5F)
        return 0;
    if (length >= 0.25F)
        return 1;
    return 2;
}

// The width at which the filled rows cover exactly `length`. At 1 m in style 0 this is 1024 / 1018
// / 64, about 0.0157 m; the whole picture is then about 1.006 m long and its 1018 filled rows 1 m.
float laser_width(std::uint8_t style, float length)
{
    auto const& look = laser_looks[std::min<std::size_t>(style, laser_looks.size() - 1)];
    return length * (look.rows / look.visible_rows) / look.units;
}

// Builds a pose whose Y axis is the ray, whose Z axis points to the head as far as the beam
// allows, and whose centre lies half a picture along the ray. None when an input is unusable or no
// facing can be found.
std::optional<Mat34> laser_transform(PointerRay const& ray, Vec3 const& head, std::uint8_t style, float width)
{
    if (!ray.ok || !std::isfinite(width) || !(width > 0.0F))
        return std::nullopt;
    float const d_length = length(ray.direction);
    if (!std::isfinite(d_length) || !(d_length > 1e-6F))
        return std::nullopt;
    auto const d = scaled(ray.direction, 1.0F / d_length);
    auto const& look = laser_looks[std::min<std::size_t>(style, laser_looks.size() - 1)];
    // `width * units` is the picture's length along the ray, so the beam's picture starts at the
    // ray's origin.
    float const half = width * look.units / 2.0F;
    Vec3 const centre { ray.origin[0] + d[0] * half, ray.origin[1] + d[1] * half, ray.origin[2] + d[2] * half };
    Vec3 const to_head { head[0] - centre[0], head[1] - centre[1], head[2] - centre[2] };
    float const along = dot(to_head, d);
    // Takes away the part of the head direction that runs along the beam; what is left is
    // perpendicular to it, so turning to the head doesn't tilt the beam off the ray.
    Vec3 z { to_head[0] - d[0] * along, to_head[1] - d[1] * along, to_head[2] - d[2] * along };
    float z_length = length(z);
    // The head lies on the beam's own line, so no side faces it. Any perpendicular will do, and
    // the one from the X axis is tried; it fails too when the beam itself runs along X.
    if (!std::isfinite(z_length) || !(z_length > 1e-6F)) {
        z = cross(d, { 1.0F, 0.0F, 0.0F });
        z_length = length(z);
        if (!std::isfinite(z_length) || !(z_length > 1e-6F))
            return std::nullopt;
    }
    z = scaled(z, 1.0F / z_length);
    // Y cross Z gives X, which keeps the axes right-handed.
    auto const x = cross(d, z);
    Mat34 m {};
    for (int row = 0; row < 3; ++row)
        m[row] = { x[row], d[row], z[row], centre[row] };
    return m;
}

// Reads the hits that `update_pointing` stores, so it has to run after it to draw this tick's
// lengths. Hand 0 is the left and hand 1 the right; a hand without an overlay is skipped.
void update_lasers(VrConnection& connection)
{
    std::array<std::optional<openvr::Handle>, 2> const overlays { connection.laser_left, connection.laser_right };
    for (std::uint8_t hand = 0; hand < 2; ++hand) {
        if (overlays[hand])
            update_laser(connection, hand, *overlays[hand]);
    }
}

}
