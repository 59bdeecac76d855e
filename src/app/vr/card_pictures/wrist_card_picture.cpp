// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/wrist_card_picture.h"

#include "app/vr/card_pictures/guide_cards.h"
#include "base/utf8.h"
#include "core/message_ids.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace velmarin::vr {

namespace {

using draw::PixelRect;
using draw::TextAlign;

// Draws the palm card: the rim and body shape first, then the dial or the texts, then the buttons,
// and at the end the canvas becomes an image whose rounded corners fade out. Discs, rings and
// strokes are given by coverage functions, which say how much of a pixel a shape takes (0 to 1),
// and Painter blends them into the canvas's memory; button plates and text go through the draw
// helpers. Later shapes cover earlier ones, so the order of the calls matters. Hit zones are
// gathered along the way, in the pixels of the card.
constexpr draw::Colour body_colour = rgb(0x1F1A17);
constexpr draw::Colour rim_colour = rgb(0x3B332E);
constexpr draw::Colour cream = rgb(0xFAF5EC);
constexpr draw::Colour orange = rgb(0xEE6A2F);
constexpr draw::Colour muted = rgb(0xB5A99F);
constexpr draw::Colour disabled_plate = rgb(0x2E2723);
constexpr draw::Colour disabled_label = rgb(0x7A6E66);
constexpr draw::Colour dark_label = rgb(0x2A2320);
constexpr draw::Colour border_colour = rgb(0x4A3F39);
constexpr draw::Colour countdown_red = rgb(0xEF4444);
constexpr draw::Colour countdown_face = rgb(0x171311);
constexpr draw::Colour countdown_title = rgb(0xF87171);
constexpr draw::Colour done_green = rgb(0x5FCF9A);

// The face is drawn from these values while its hit zone comes from the button layout, so they
// must agree with the circle placed there (centre 160, 192, radius 105).
constexpr float dial_x = 160.0F;
constexpr float dial_y = 192.0F;
constexpr float ring_radius = 128.0F;
constexpr float ring_half_width = 7.5F;
constexpr float face_radius = 105.0F;
constexpr float two_pi = 2.0F * std::numbers::pi_v<float>;
/// The dial is drawn only inside this box.
constexpr PixelRect dial_box { 20, 52, 280, 280 };

constexpr std::uint32_t status_dot_colours[] = { 0x22C55E, 0xF59E0B, 0xEF4444, 0xFACC15, 0x3B82F6 };

// A ramp one pixel wide, centred on the edge: for r = 105, a pixel centre 104.5 away counts 1, one
// at 105 counts 0.5 and one at 105.5 counts 0.
float coverage_at(float r, float distance) { return std::clamp(r - distance + 0.5F, 0.0F, 1.0F); }

/// The coverage of pixel (x, y) by a disc of radius r around (cx, cy); the root is taken
/// only on the disc's edge.
float disc_coverage(std::int32_t x, std::int32_t y, float cx, float cy, float r)
{
    float const dx = static_cast<float>(x) + 0.5F - cx;
    float const dy = static_cast<float>(y) + 0.5F - cy;
    float const squared = dx * dx + dy * dy;
    float const outer = r + 0.5F;
    if (squared >= outer * outer) {
        return 0.0F;
    }
    // For a radius under 0.5 this limit is negative and its square would pass pixels near the
    // centre as full, so such discs go to the ramp instead.
    float const inner = r - 0.5F;
    if (inner >= 0.0F && squared <= inner * inner) {
        return 1.0F;
    }
    return coverage_at(r, std::sqrt(squared));
}

/// The alpha of a coverage, rounded.
std::uint32_t alpha_of(float coverage)
{
    if (coverage >= 1.0F) {
        return 255;
    }
    // Written as a negation so that a NaN coverage also gives 0 and does not reach the rounding.
    if (!(coverage > 0.0F)) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::lround(255.0F * coverage));
}

/// The ring from straight up to a share of the turn, with its end cap's centre worked out
/// once.
struct RingArc {
    float end { 0 };
    float end_x { 0 };
    float end_y { 0 };

    // Screen y grows downwards, hence the minus before the cosine. A progress of 0.25 gives the
    // angle π/2 and a cap centred at (288, 192), straight right of the dial's centre.
    explicit RingArc(float progress)
        : end(two_pi * progress)
        , end_x(dial_x + ring_radius * std::sin(end))
        , end_y(dial_y - ring_radius * std::cos(end))
    {
    }
};

float distance_to(std::int32_t x, std::int32_t y, float cx, float cy)
{
    float const dx = static_cast<float>(x) + 0.5F - cx;
    float const dy = static_cast<float>(y) + 0.5F - cy;
    return std::sqrt(dx * dx + dy * dy);
}

/// The columns at the left and at the right of row y of a w × h rounded rectangle that its
/// corners reach; the columns between are covered.
std::pair<std::int32_t, std::int32_t> corner_columns(std::int32_t y, std::int32_t w, std::int32_t h, CornerRadii const& radii)
{
    // The radii run clockwise from the top left, so entries 0 and 3 shape the left side and 1 and
    // 2 the right. Where a row meets two corners of one side, the larger radius counts.
    float const py = static_cast<float>(y) + 0.5F;
    float const fh = static_cast<float>(h);
    float left = 0.0F;
    float right = 0.0F;
    if (py < radii[0]) {
        left = radii[0];
    }
    if (py > fh - radii[3]) {
        left = std::max(left, radii[3]);
    }
    if (py < radii[1]) {
        right = radii[1];
    }
    if (py > fh - radii[2]) {
        right = std::max(right, radii[2]);
    }
    // Rounded up so that no column inside a corner is taken for a covered one. The right side gets
    // at most what the left leaves, so the two never overlap on a narrow shape.
    std::int32_t const l = std::clamp(static_cast<std::int32_t>(std::ceil(left)), 0, std::max(w, 0));
    std::int32_t const r = std::clamp(static_cast<std::int32_t>(std::ceil(right)), 0, std::max(w, 0) - l);
    return { l, r };
}

/// The angle of pixel (x, y) around the dial's centre, clockwise from straight up, 0 to 2π.
float dial_angle(std::int32_t x, std::int32_t y)
{
    // The arguments are (right, up), not the usual (y, x), which puts zero at the top and lets the
    // angle grow clockwise. Pixels left of the centre come out negative and get a full turn added:
    // straight left is -π/2 and becomes 3π/2.
    float const angle = std::atan2(static_cast<float>(x) + 0.5F - dial_x, dial_y - (static_cast<float>(y) + 0.5F));
    return angle < 0.0F ? angle + two_pi : angle;
}

/// Writes shapes straight into the canvas's pixels (inside its clip area); the canvas
/// learns of the writes when the painter ends.
class Painter {
public:
    // The pixels and the clip area are fetched once, so a clip set while a painter lives does not
    // reach it. The canvas must outlive the painter, whose destructor still uses it.
    explicit Painter(draw::GdiCanvas& canvas)
        : m_canvas(canvas)
        , m_pixels(draw::canvas_pixels(canvas))
        , m_clip(draw::canvas_clip_area(canvas))
        , m_stride(static_cast<std::size_t>(canvas.width()) * 4)
    {
    }
    ~Painter() { draw::canvas_pixels_written(m_canvas); }
    Painter(Painter const&) = delete;
    Painter& operator=(Painter const&) = delete;

    /// Blends the colour over every pixel of `box` by its coverage; the fourth byte stays.
    template<typename Coverage>
    void blend(PixelRect box, draw::Colour colour, Coverage const& coverage)
    {
        auto const area = draw::rect_intersect(box, m_clip);
        if (!area) {
            return;
        }
        // A colour carries red in its lowest byte while the canvas stores blue first, so the
        // channels are taken apart here, once for the whole box.
        auto const b = static_cast<std::uint8_t>(colour >> 16);
        auto const g = static_cast<std::uint8_t>(colour >> 8);
        auto const r = static_cast<std::uint8_t>(colour);
        for (std::int32_t y = area->y; y < area->y + area->h; ++y) {
            std::uint8_t* row = m_pixels.data() + static_cast<std::size_t>(y) * m_stride;
            for (std::int32_t x = area->x; x < area->x + area->w; ++x) {
                std::uint32_t const a = alpha_of(coverage(x, y));
                if (a == 0) {
                    continue;
                }
                std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
                pixel[0] = draw::blend_channel(pixel[0], b, a);
                pixel[1] = draw::blend_channel(pixel[1], g, a);
                pixel[2] = draw::blend_channel(pixel[2], r, a);
            }
        }
    }

    /// The colour over every pixel of `box` (full coverage).
    void solid(PixelRect box, draw::Colour colour)
    {
        blend(box, colour, [](std::int32_t, std::int32_t) { return 1.0F; });
    }

private:
    draw::GdiCanvas& m_canvas;
    std::span<std::uint8_t> m_pixels;
    PixelRect m_clip;
    std::size_t m_stride;
};

template<typename Coverage>
void paint(draw::GdiCanvas& canvas, PixelRect box, draw::Colour colour, Coverage const& coverage)
{
    Painter(canvas).blend(box, colour, coverage);
}

PixelRect square_around(float cx, float cy, float r)
{
    // The odd side keeps the box large enough for a centre that is not a whole number. For cx =
    // 160 and r = 106.5 it spans columns 53 to 267.
    auto const half = static_cast<std::int32_t>(std::ceil(r));
    auto const x = static_cast<std::int32_t>(std::floor(cx));
    auto const y = static_cast<std::int32_t>(std::floor(cy));
    return { x - half, y - half, 2 * half + 1, 2 * half + 1 };
}

/// Paints only the band between the circles of radius `inner` and `outer` around (cx, cy)
/// (a pixel is left out only when its centre lies clear of the band); with `fill_hole` the
/// pixels well inside `inner` take the colour outright.
template<typename Coverage>
void paint_round(draw::GdiCanvas& canvas, float cx, float cy, float inner, float outer, draw::Colour colour,
    Coverage const& coverage, bool fill_hole)
{
    PixelRect const box = square_around(cx, cy, outer + 1.0F);
    Painter painter(canvas);
    for (std::int32_t y = box.y; y < box.y + box.h; ++y) {
        float const dy = static_cast<float>(y) + 0.5F - cy;
        if (std::abs(dy) >= outer) {
            continue;
        }
        // Half the outer circle's chord on this row. The 0.5 below turns the position of a pixel's
        // centre into its index, and the spare columns at both ends take up rounding; they cost
        // little, as their coverage is 0.
        float const reach = std::sqrt(outer * outer - dy * dy);
        auto const first = static_cast<std::int32_t>(std::floor(cx - reach - 0.5F)) - 1;
        auto const end = static_cast<std::int32_t>(std::ceil(cx + reach - 0.5F)) + 2;
        // Rows that miss the inner circle have no hole. The test also stops a negative `inner`,
        // which small discs pass, from being squared into a hole that does not exist.
        if (std::abs(dy) >= inner || inner <= 0.0F) {
            painter.blend({ first, y, end - first, 1 }, colour, coverage);
            continue;
        }
        // For a disc of radius 105 around x = 160 (inner 103.5, outer 105.5), the row at dy = 0.5
        // has first 53, hole_first 58, hole_end 262 and end 267: ten pixels need their coverage
        // and the 204 between them do not.
        float const hole = std::sqrt(inner * inner - dy * dy);
        auto const hole_first = static_cast<std::int32_t>(std::ceil(cx - hole - 0.5F)) + 1;
        auto const hole_end = static_cast<std::int32_t>(std::floor(cx + hole - 0.5F));
        if (hole_end <= hole_first) {
            painter.blend({ first, y, end - first, 1 }, colour, coverage);
            continue;
        }
        painter.blend({ first, y, hole_first - first, 1 }, colour, coverage);
        // Without the fill the hole keeps what was drawn before. The caller must therefore pick an
        // `inner` within which the coverage is 0, or 1 when it asks for the fill.
        if (fill_hole) {
            painter.solid({ hole_first, y, hole_end - hole_first, 1 }, colour);
        }
        painter.blend({ hole_end, y, end - hole_end, 1 }, colour, coverage);
    }
}

float ring_arc_coverage(std::int32_t x, std::int32_t y, float progress, RingArc const& arc)
{
    if (!(progress > 0.0F)) {
        return 0.0F;
    }
    float const distance = distance_to(x, y, dial_x, dial_y);
    float const off_ring = std::abs(distance - ring_radius);
    // Neither the ring nor its caps (centred on the ring) reach 8 px off it.
    if (off_ring >= ring_half_width + 0.5F) {
        return 0.0F;
    }
    float const ring = coverage_at(ring_half_width, off_ring);
    // A closed ring has no ends to round. Returning here also keeps a progress above 1 from being
    // measured against an angle past the full turn.
    if (progress >= 1.0F) {
        return ring;
    }
    float const start_cap = coverage_at(ring_half_width, distance_to(x, y, dial_x, dial_y - ring_radius));
    float const end_cap = coverage_at(ring_half_width, distance_to(x, y, arc.end_x, arc.end_y));
    // The largest value is taken, not the sum, so that overlapping parts are not counted twice.
    // The ring is cut hard at its end angle and the caps round off both cuts; even a tiny progress
    // thus shows a whole dot at the top.
    return std::max({ dial_angle(x, y) <= arc.end ? ring : 0.0F, start_cap, end_cap });
}

void fill_ring(draw::GdiCanvas& canvas, float progress, draw::Colour colour)
{
    // One arc serves all pixels, which saves a sine and a cosine for each. The band painted runs
    // from 120 to 136 px off the centre, so the face of radius 105 is not touched.
    RingArc const arc(progress);
    paint_round(
        canvas, dial_x, dial_y, ring_radius - ring_half_width - 0.5F, ring_radius + ring_half_width + 0.5F, colour,
        [progress, &arc](std::int32_t x, std::int32_t y) { return ring_arc_coverage(x, y, progress, arc); }, false);
}

void fill_round(draw::GdiCanvas& canvas, PixelRect rect, float radius, draw::Colour colour)
{
    draw::canvas_fill_round_rect(canvas, rect, radius, colour);
}

PixelRect inset(PixelRect rect, std::int32_t by) { return { rect.x + by, rect.y + by, rect.w - 2 * by, rect.h - 2 * by }; }

draw::Colour looked(draw::Colour colour, ButtonLook look)
{
    // A hover and a press shift the colour a little and in opposite directions; Lit shifts it the
    // same way as a hover, but much further.
    switch (look) {
    case ButtonLook::Idle:
        return colour;
    case ButtonLook::Hovered:
        return draw::shade_colour(colour, 0.08F);
    case ButtonLook::Pressed:
        return draw::shade_colour(colour, -0.12F);
    case ButtonLook::Lit:
        return draw::shade_colour(colour, 0.35F);
    }
    return colour;
}

HitZone zone_of(ButtonPlace const& place)
{
    // The dial's circle becomes a square of 210 × 210 at (55, 87), its corners included. A
    // disabled button keeps its zone, with 0 in the last field.
    return { place.left(), place.top(), place.width(), place.height(), place.button.action,
        static_cast<std::uint8_t>(place.button.enabled ? 1 : 0) };
}

bool is_send_previous(PanelAction action)
{
    return action.code() == static_cast<std::uint8_t>(PanelActionCode::SendPrevious);
}

void draw_camera_wait(draw::GdiCanvas& canvas)
{
    // 36 dots, 10 degrees apart, about 22 px along the ring. As a dot is 15 px wide, neighbours do
    // not touch and a pixel has to look only at its nearest dot.
    constexpr float step = two_pi / 36.0F;
    paint_round(
        canvas, dial_x, dial_y, ring_radius - ring_half_width - 0.5F, ring_radius + ring_half_width + 0.5F, orange,
        [](std::int32_t x, std::int32_t y) {
            if (std::abs(distance_to(x, y, dial_x, dial_y) - ring_radius) >= ring_half_width + 0.5F) {
                return 0.0F; // no dot reaches that far off the ring
            }
            // Rounding picks that nearest dot. Just before the full turn it gives 36 steps, which
            // is the same place as dot 0, so the seam at the top needs no special case.
            float const angle = std::round(dial_angle(x, y) / step) * step;
            float const cx = dial_x + ring_radius * std::sin(angle);
            float const cy = dial_y - ring_radius * std::cos(angle);
            return coverage_at(ring_half_width, distance_to(x, y, cx, cy));
        },
        false);
    fill_circle(canvas, dial_x, dial_y, face_radius, rim_colour);
    // The camera is built from back to front: the bump on top, whose lower edge the body hides,
    // the cream body, a hollow leaving a 10 px outline, and the lens as a disc with a smaller one
    // inside.
    fill_round(canvas, { 136, 146, 48, 26 }, 8.0F, cream);
    fill_round(canvas, { 108, 164, 104, 76 }, 18.0F, cream);
    fill_round(canvas, { 118, 174, 84, 56 }, 10.0F, rim_colour);
    fill_circle(canvas, 160.0F, 202.0F, 24.0F, cream);
    fill_circle(canvas, 160.0F, 202.0F, 14.0F, rim_colour);
}

void draw_countdown(draw::GdiCanvas& canvas, std::uint8_t number)
{
    // The full ring goes first so that the part of the turn not covered by red still shows as a
    // dim track.
    fill_ring(canvas, 1.0F, rim_colour);
    // The number 3 fills the ring, 2 leaves two thirds and 0 draws no red at all. Numbers above 3
    // keep the ring full while the text shows them as they are.
    fill_ring(canvas, static_cast<float>(std::min<std::uint8_t>(number, 3)) / 3.0F, countdown_red);
    fill_circle(canvas, dial_x, dial_y, face_radius, countdown_face);
    draw::canvas_draw_text(canvas, std::to_string(number), { 70, 102, 180, 180 }, 132, 90, true, cream, TextAlign::Centre, false);
}

void draw_done(draw::GdiCanvas& canvas)
{
    fill_ring(canvas, 1.0F, done_green);
    fill_circle(canvas, dial_x, dial_y, face_radius, done_green);
    // A tick of two strokes that meet at (148, 228). With 11 px on either side of their lines they
    // span about 103 to 219 across and 149 to 239 down, so the box must stay larger than that or
    // it cuts them.
    paint(canvas, { 96, 142, 130, 104 }, dark_label, [](std::int32_t x, std::int32_t y) {
        return std::max(segment_coverage(x, y, 114, 194, 148, 228), segment_coverage(x, y, 148, 228, 208, 160));
    });
}

void draw_capture_dial(draw::GdiCanvas& canvas, WristCard const& card, std::vector<ButtonPlace> const& places, Lang lang,
    PanelAction hovered, PanelAction pressed, PanelAction lit)
{
    fill_ring(canvas, 1.0F, rim_colour);
    // Progress is in thousandths: 250 paints a quarter turn, clockwise from the top, over the dim
    // ring.
    fill_ring(canvas, static_cast<float>(card.progress) / 1000.0F, orange);
    auto const circle = std::find_if(
        places.begin(), places.end(), [](ButtonPlace const& place) { return place.shape == PlaceShape::Circle; });
    // With no Capture button among the places the dial is a plain orange disc, without label,
    // hover or shading.
    if (circle == places.end()) {
        fill_circle(canvas, dial_x, dial_y, face_radius, orange);
        return;
    }
    CardButton const& button = circle->button;
    ButtonLook const look = button.enabled ? button_look(button.action, hovered, pressed, lit) : ButtonLook::Idle;
    draw::Colour face = button.enabled ? looked(orange, look) : disabled_plate;
    // The face drawn next covers all but 7 px of this disc, which remains as a cream edge and
    // still ends short of the ring at 120 px.
    if (look == ButtonLook::Hovered) {
        fill_circle(canvas, dial_x, dial_y, 112.0F, cream);
    }
    fill_circle(canvas, dial_x, dial_y, face_radius, face);
    // The shade is the face minus a copy of it moved up 8 px: a crescent along the lower edge, 8
    // px deep straight below the centre and absent at the top. A pressed button is drawn without
    // it.
    if (look != ButtonLook::Pressed) {
        // The lit disc 8 px higher covers everything more than 8.5 px inside the face's edge.
        paint_round(
            canvas, dial_x, dial_y, face_radius - 9.0F, face_radius + 0.5F, draw::shade_colour(face, -0.18F),
            [](std::int32_t x, std::int32_t y) {
                return disc_coverage(x, y, dial_x, dial_y, face_radius)
                    * (1.0F - disc_coverage(x, y, dial_x, dial_y - 8.0F, face_radius));
            },
            false);
    }
    draw::canvas_draw_label(canvas, button.label, { 72, 124, 176, 136 }, lang == Lang::Ja ? 46 : 40, 36, 28,
        button.enabled ? dark_label : disabled_label);
}

}

float rounded_rect_coverage4(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, CornerRadii const& radii)
{
    // Coordinates count from the rectangle's own corner, so callers subtract its position first.
    if (x < 0 || y < 0 || x >= w || y >= h) {
        return 0.0F;
    }
    float const px = static_cast<float>(x) + 0.5F;
    float const py = static_cast<float>(y) + 0.5F;
    auto const fw = static_cast<float>(w);
    auto const fh = static_cast<float>(h);
    auto const corner = [&](float r, float cx, float cy) {
        return coverage_at(r, std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy)));
    };
    // Only pixels in the square between a corner and its arc's centre are measured against the
    // arc. Pixel (0, 0) with a radius of 44 lies about 61.5 px from (44, 44) and gets 0.
    if (px < radii[0] && py < radii[0]) {
        return corner(radii[0], radii[0], radii[0]);
    }
    if (px > fw - radii[1] && py < radii[1]) {
        return corner(radii[1], fw - radii[1], radii[1]);
    }
    if (px > fw - radii[2] && py > fh - radii[2]) {
        return corner(radii[2], fw - radii[2], fh - radii[2]);
    }
    if (px < radii[3] && py > fh - radii[3]) {
        return corner(radii[3], radii[3], fh - radii[3]);
    }
    return 1.0F;
}

float ring_progress_coverage(std::int32_t x, std::int32_t y, float progress)
{
    // Works out the arc anew on each call, which suits single pixels; fill_ring shares one arc
    // across its whole band.
    return ring_arc_coverage(x, y, progress, RingArc(progress));
}

float segment_coverage(std::int32_t x, std::int32_t y, float x0, float y0, float x1, float y1)
{
    float const px = static_cast<float>(x) + 0.5F;
    float const py = static_cast<float>(y) + 0.5F;
    float const dx = x1 - x0;
    float const dy = y1 - y0;
    float const length2 = dx * dx + dy * dy;
    // The share of the way along the segment that lies nearest to the pixel. Clamping it to the
    // ends makes them round, and a segment without length becomes a disc instead of a division by
    // zero.
    float const t = length2 > 0.0F ? std::clamp(((px - x0) * dx + (py - y0) * dy) / length2, 0.0F, 1.0F) : 0.0F;
    return coverage_at(11.0F, std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)));
}

void fill_card_shape(draw::GdiCanvas& canvas, CornerRadii const& radii)
{
    // The rim is what stays visible of this colour once the body is laid 3 px inside it. It also
    // fills the corners outside the shape, which become transparent only in finish_card_shape.
    draw::canvas_clear(canvas, rim_colour);
    CornerRadii inner;
    for (std::size_t i = 0; i < 4; ++i) {
        // The inner arcs share their centres with the outer ones, so 44 becomes 41 and the rim
        // stays 3 px wide around the bend.
        inner[i] = std::max(radii[i] - 3.0F, 1.0F);
    }
    std::int32_t const w = canvas.width() - 6;
    std::int32_t const h = canvas.height() - 6;
    auto const coverage = [&](std::int32_t x, std::int32_t y) { return rounded_rect_coverage4(x - 3, y - 3, w, h, inner); };
    // Only the corners need their coverage; the rest is filled.
    Painter painter(canvas);
    for (std::int32_t y = 0; y < h; ++y) {
        auto const [left, right] = corner_columns(y, w, h, inner);
        painter.blend({ 3, 3 + y, left, 1 }, body_colour, coverage);
        painter.solid({ 3 + left, 3 + y, w - left - right, 1 }, body_colour);
        painter.blend({ 3 + w - right, 3 + y, right, 1 }, body_colour, coverage);
    }
}

draw::CanvasImage finish_card_shape(draw::GdiCanvas&& canvas, CornerRadii const& radii)
{
    // The canvas is used up here, so this has to be the last step of a drawing. The radii must be
    // those given to fill_card_shape, or the cut would not follow the rim.
    draw::GdiCanvas owned = std::move(canvas);
    std::int32_t const width = owned.width();
    std::int32_t const height = owned.height();
    auto const pixels = draw::canvas_pixels(owned);
    draw::CanvasImage image;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::int32_t y = 0; y < height; ++y) {
        auto const [left, right] = corner_columns(y, width, height, radii);
        for (std::int32_t x = 0; x < width; ++x) {
            // Only these columns can be partly covered; the ones between are opaque without a
            // calculation.
            bool const corner = x < left || x >= width - right;
            std::size_t const at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
            // Blue and red change places, as the canvas keeps blue first and the image red. The
            // colours are not scaled by the alpha written after them.
            image.pixels[at] = pixels[at + 2];
            image.pixels[at + 1] = pixels[at + 1];
            image.pixels[at + 2] = pixels[at];
            image.pixels[at + 3]
                = corner ? static_cast<std::uint8_t>(alpha_of(rounded_rect_coverage4(x, y, width, height, radii))) : 255;
        }
    }
    // Has to happen before the canvas is dropped, since the list of texts that did not fit is
    // taken from it.
    image.overflow = draw::canvas_take_overflow(owned, 0);
    draw::canvas_drop(std::move(owned));
    return image;
}

void fill_circle(draw::GdiCanvas& canvas, float cx, float cy, float r, draw::Colour colour)
{
    // The disc's edge fades between r - 0.5 and r + 0.5. Starting the hole at r - 1.5 leaves a
    // pixel to spare, so the outright fill cannot reach the fading edge.
    paint_round(
        canvas, cx, cy, r - 1.5F, r + 0.5F, colour,
        [=](std::int32_t x, std::int32_t y) { return disc_coverage(x, y, cx, cy, r); }, true);
}

void draw_wrist_button(draw::GdiCanvas& canvas, std::string_view label, bool enabled, bool primary, PixelRect rect,
    ButtonLook look, float radius, std::int32_t max_size, std::int32_t min_single, std::int32_t min_wrapped)
{
    draw::Colour plate = !enabled ? disabled_plate : (primary ? orange : body_colour);
    // A disabled button shows no reaction, whatever look the caller worked out.
    if (!enabled) {
        look = ButtonLook::Idle;
    }
    plate = looked(plate, look);
    if (look == ButtonLook::Hovered) {
        // The cream edge grows with the button: 4 px at a height of 68, 5 at 120 and 6 at 144,
        // where it stops growing.
        std::int32_t const gap = rect.h < 96 ? 4 : std::min(rect.h / 24, 6);
        fill_round(canvas, rect, radius, cream);
        fill_round(canvas, inset(rect, gap), std::max(radius - static_cast<float>(gap), 2.0F), plate);
    } else if (primary || !enabled) {
        fill_round(canvas, rect, radius, plate);
    } else {
        // A plain button has nearly the card's own colour, so a 3 px border sets it off. It is
        // made of two plates, the inner one with a smaller radius to keep the bend even.
        fill_round(canvas, rect, radius, border_colour);
        fill_round(canvas, inset(rect, 3), std::max(radius - 3.0F, 2.0F), plate);
    }
    draw::canvas_draw_label(canvas, label, { rect.x + 8, rect.y + 6, rect.w - 16, rect.h - 12 }, max_size, min_single,
        min_wrapped, enabled ? (primary ? dark_label : cream) : disabled_label);
}

void draw_hide_menu_button(draw::GdiCanvas& canvas, Lang lang, PanelAction hovered, PanelAction pressed, PanelAction lit,
    std::vector<HitZone>& zones)
{
    PanelAction const action = PanelAction::of(PanelActionCode::HandOffAsk);
    // The button ends at y 454 and so needs the 468 px card, which draw_wrist_card picks whenever
    // this button is offered. The radius of 34 is half its height and gives it round ends.
    PixelRect const rect { 308, 386, 244, 68 };
    draw_wrist_button(canvas, message_text(lang, msg::hide_menu), true, false, rect, button_look(action, hovered, pressed, lit), 34.0F, 34, 24, 22);
    zones.push_back({ rect.x, rect.y, rect.w, rect.h, action, 1 });
}

std::optional<PanelPicture> draw_wrist_card(
    WristCard const& card, Lang lang, PanelAction hovered, PanelAction pressed, PanelAction lit)
{
    // The hint and the hide button share a strip of 84 px below the card, which is added if either
    // is there.
    bool const tall = card.hint.has_value() || card.offer_hide;
    std::int32_t const height = tall ? 468 : 384;
    auto made = panel_canvas(576, height, lang);
    if (!made) {
        return std::nullopt;
    }
    draw::GdiCanvas& canvas = *made;
    std::vector<ButtonPlace> const places = wrist_card_button_layout(card);
    PanelPicture picture;
    CornerRadii radii { 44.0F, 44.0F, 44.0F, 44.0F };

    if (card.mark == static_cast<std::uint8_t>(CardMark::Standard)) {
        fill_card_shape(canvas, radii);
        draw::canvas_draw_icon(canvas, true, 24, 27, 56);
        // A disc in the card's colour, 3 px wider than the dot, separates the dot from the icon it
        // overlaps.
        fill_circle(canvas, 74.0F, 77.0F, 11.0F, body_colour);
        // A tone above 4 takes the last colour instead of reading past the table.
        fill_circle(canvas, 74.0F, 77.0F, 8.0F, rgb(status_dot_colours[std::min<std::size_t>(card.tone, 4)]));
        if (card.offer_hide) {
            draw_hide_menu_button(canvas, lang, hovered, pressed, lit, picture.zones);
        }
        draw::canvas_draw_text(canvas, card.title, { 94, 24, 458, 62 }, 52, 34, true, cream, TextAlign::Left, false);
        if (!card.body.empty()) {
            // The pieces are views into the card's body and copy nothing. A body with one line
            // break gives two pieces, and a break at the very end gives an empty second one.
            std::vector<std::string_view> pieces;
            std::string_view rest = card.body;
            for (std::size_t at = rest.find('\n'); at != std::string_view::npos; at = rest.find('\n')) {
                pieces.push_back(rest.substr(0, at));
                rest.remove_prefix(at + 1);
            }
            pieces.push_back(rest);
            if (pieces.size() < 2) {
                // Long bodies (the try card, the OSC steps) shrink until two lines fit the 110 px box.
                draw::canvas_draw_text(canvas, card.body, { 24, 86, 528, 110 }, 44, 26, false, cream, TextAlign::Left, true);
            } else {
                // The 110 px box is split into two rows of 55 px, the second one in the muted
                // colour.
                for (std::int32_t i = 0; i < 2; ++i) {
                    draw::canvas_draw_text(canvas, pieces[static_cast<std::size_t>(i)], { 24, 86 + 55 * i, 528, 55 }, 44, 40,
                        false, i == 0 ? cream : muted, TextAlign::Left, false);
                }
            }
        }
        for (ButtonPlace const& place : places) {
            CardButton const& button = place.button;
            // Remembers how many overflow entries there are before this button, so that those of
            // its own label can be taken back alone.
            std::size_t const mark = draw::canvas_overflow_count(canvas);
            PixelRect const rect { place.left(), place.top(), place.width(), place.height() };
            draw_wrist_button(canvas, button.label, button.enabled, button.primary, rect,
                button_look(button.action, hovered, pressed, lit), std::min(static_cast<float>(rect.h) / 2.0F, 56.0F), 44,
                30, 30);
            // A long destination name on the send button is expected to be shortened.
            if (is_send_previous(button.action) && utf8::to_code_points(button.label).size() > 12) {
                // Drops the entries added since the mark, which keeps them out of the finished
                // image's overflow list. The length is counted in code points, so a Japanese label
                // is not judged by its bytes.
                draw::canvas_take_overflow(canvas, mark);
            }
            picture.zones.push_back(zone_of(place));
        }
        draw::draw_card_note(canvas, card.hint, card.offer_hide, 24, height);
    } else {
        // At 384 px the two left corners of 192 meet and the side becomes a half circle around the
        // dial. The tall card has a smaller corner at the bottom left, where its extra strip lies.
        radii = tall ? CornerRadii { 192.0F, 44.0F, 44.0F, 72.0F } : CornerRadii { 192.0F, 44.0F, 44.0F, 192.0F };
        fill_card_shape(canvas, radii);
        // Set after the body is filled, since the clip would otherwise confine the body to the
        // dial's box as well.
        draw::canvas_set_clip(canvas, dial_box);
        switch (static_cast<CardMark>(card.mark)) {
        case CardMark::CameraWait:
            draw_camera_wait(canvas);
            break;
        case CardMark::Recording:
            draw_countdown(canvas, card.mark_step);
            break;
        case CardMark::Done:
            draw_done(canvas);
            break;
        case CardMark::CaptureWindow:
        case CardMark::Standard:
        default:
            // A mark value that is not listed also lands here and shows the capture dial.
            draw_capture_dial(canvas, card, places, lang, hovered, pressed, lit);
            break;
        }
        // The icon, the texts and the buttons that follow lie to the right of the dial's box,
        // which ends at x 300, and would be cut away if the clip stayed.
        draw::canvas_set_clip(canvas, std::nullopt);
        draw::canvas_draw_icon(canvas, true, 322, 22, 56);
        if (card.offer_hide) {
            draw_hide_menu_button(canvas, lang, hovered, pressed, lit, picture.zones);
        }
        draw::canvas_draw_text(canvas, card.title, { 322, 82, 230, 114 }, 48, 24, true,
            card.mark == static_cast<std::uint8_t>(CardMark::Recording) ? countdown_title : cream, TextAlign::Left, true);
        draw::canvas_draw_text(canvas, card.caption, { 322, 198, 230, 38 }, 30, 22, false, muted, TextAlign::Left, false);
        for (ButtonPlace const& place : places) {
            // A circle was already painted as part of the dial, so only rectangles are drawn here,
            // but both kinds get a hit zone.
            if (place.shape == PlaceShape::Rect) {
                CardButton const& button = place.button;
                draw_wrist_button(canvas, button.label, button.enabled, button.primary,
                    { place.x, place.y, place.w, place.h }, button_look(button.action, hovered, pressed, lit), 56.0F, 42, 28,
                    26);
            }
            picture.zones.push_back(zone_of(place));
        }
        draw::draw_card_note(canvas, card.hint, card.offer_hide, 48, height);
    }
    picture.width = 576;
    picture.height = static_cast<std::uint32_t>(height);
    // Moves the canvas away, so nothing can be drawn after this; the height was kept apart for
    // that reason.
    picture.image = finish_card_shape(std::move(canvas), radii);
    return picture;
}

}
