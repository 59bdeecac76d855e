// SPDX-License-Identifier: MIT
#include "app/vr/preview/phone_body.h"

#include "app/vr/spatial/ui_list.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

namespace velmarin::vr {

namespace {

// Channels are fractions where 1 is full brightness. They are not limited while colours are mixed;
// channel() clamps them at the end.
struct Rgb {
    float r { 0 };
    float g { 0 };
    float b { 0 };
};

// w = 0 gives a and w = 1 gives b. The weight is not clamped here, so callers must keep it between
// 0 and 1.
Rgb mix(Rgb a, Rgb b, float w) { return { a.r + w * (b.r - a.r), a.g + w * (b.g - a.g), a.b + w * (b.b - a.b) }; }

Rgb bytes(float r, float g, float b) { return { r / 255.0F, g / 255.0F, b / 255.0F }; }

Rgb shimmer(float t)
{
    auto const c = shimmer_colour(t);
    return { c.r, c.g, c.b };
}

constexpr Rgb white { 1.0F, 1.0F, 1.0F };

float clamp01(float v) { return std::clamp(v, 0.0F, 1.0F); }

// Signed distance of (px, py) to a box (centre, half size) with rounded corners; negative
// inside.
float rounded_box(float px, float py, float cx, float cy, float bx, float by, float radius)
{
    // For a 100 × 100 box with radius 10, a point 55 right of the centre has qx = 15 and qy = -40,
    // giving 15 + 0 - 10 = 5 outside. The centre has -40 for both, giving 0 - 40 - 10 = -50.
    float const qx = std::abs(px - cx) - (bx - radius);
    float const qy = std::abs(py - cy) - (by - radius);
    float const ox = std::max(qx, 0.0F);
    float const oy = std::max(qy, 0.0F);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0F) - radius;
}

float coverage(float d) { return clamp01(0.5F - d); }

std::uint8_t channel(float c) { return static_cast<std::uint8_t>(std::lround(255.0F * clamp01(c))); }

// The negated comparison also catches NaN, so a texture side is at least one pixel. The upper
// limit is tested before the cast, because converting a double that is out of range is undefined.
std::uint32_t saturated_pixels(double value)
{
    double const rounded = std::round(value);
    if (!(rounded >= 1.0))
        return 1;
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

struct Pixel {
    Rgb colour;
    float alpha { 1 };
};

Pixel frame_pixel(float px, float py, float w, float h)
{
    float const d = rounded_box(px, py, w / 2, h / 2, w / 2, h / 2, 34.0F);
    float const cov = coverage(d);
    if (cov <= 0.0F)
        return { {}, 0.0F };
    // t runs from 0 on the outline to 1 at 3.6 pixels inside, where the rim ends and the dark face
    // begins. At 1.8 pixels t is 0.5 and the rim colour still weighs 1 - 0.25 = 0.75.
    float const t = clamp01(d / -3.6F);
    Rgb colour = bytes(11, 12, 14);
    if (t < 1.0F)
        colour = mix(colour, shimmer(1.0F - t), clamp01(1.0F - t * t));
    return { colour, cov };
}

// Painted in layers, each over the ones before: body, camera module, lenses, flash. Reordering
// them would hide the smaller parts. The alpha comes from the body's outline alone.
Pixel back_pixel(float px, float py, float w, float h)
{
    float const d = rounded_box(px, py, w / 2, h / 2, w / 2, h / 2, 34.0F);
    float const cov = coverage(d);
    if (cov <= 0.0F)
        return { {}, 0.0F };
    // m runs from 0 at the top left to 1 at the bottom right, taking the base from (59, 62, 70) to
    // (31, 33, 38) in byte values.
    float const m = (px / w + py / h) / 2.0F;
    Rgb base { 0.23137255F - 0.10980392F * m, 0.24313726F - 0.11372548F * m, 0.27450982F - 0.1254902F * m };
    // A bell-shaped diagonal streak, at most 10% white where m is 0.32 and about 3.7% at 0.07 to
    // either side.
    float const sheen_x = (m - 0.32F) / 0.07F;
    base = mix(base, white, 0.1F * std::exp(-(sheen_x * sheen_x)));
    // The root makes the dark edge give way quickly: 1.2 pixels inside, a quarter of the 4.8, the
    // base already weighs half.
    float const e = std::sqrt(clamp01(d / -4.8F));
    Rgb colour = mix(bytes(21, 22, 26), base, e);

    // Centre and half sizes put the module at x 24 to 132 and y 24 to 156, which is why its
    // gradient below starts at 24 and spans 132.
    float const dm = rounded_box(px, py, 78.0F, 90.0F, 54.0F, 66.0F, 22.0F);
    if (dm < 1.0F) {
        float const t = clamp01((py - 24.0F) / 132.0F);
        Rgb const module_base { 0.16470589F - 0.078431375F * t, 0.17254902F - 0.08235294F * t, 0.19607843F - 0.09411765F * t };
        float const rim = (1.0F - clamp01(dm / -2.4F)) * 0.6F;
        colour = mix(colour, mix(module_base, bytes(140, 144, 152), rim), coverage(dm));
    }
    constexpr float lens_radius = 20.8F;
    for (float const ly : { 58.0F, 122.0F }) {
        float const lx = 66.0F;
        float const delta = std::hypot(px - lx, py - ly);
        float const dl = delta - lens_radius;
        if (dl >= 1.0F)
            continue;
        // rho is 0 at the lens centre and 1 on its rim. It passes 1 slightly in the soft edge, so
        // the ring's shimmer position is clamped.
        float const rho = delta / lens_radius;
        Rgb lens;
        if (rho > 0.86F) {
            lens = shimmer(clamp01((rho - 0.86F) / 0.14F));
        } else if (rho > 0.62F) {
            lens = bytes(6, 6, 7);
        } else {
            float const u = rho / 0.62F;
            lens = { 0.101960786F - 0.08235294F * u, 0.14117648F - 0.11764707F * u, 0.2509804F - 0.21176472F * u };
        }
        float const spot = clamp01(2.496F - std::hypot(px - (lx - 5.2F), py - (ly - 5.2F)) + 0.5F);
        lens = mix(lens, white, std::min(1.0F, 0.8F * spot));
        colour = mix(colour, lens, coverage(dl));
    }
    float const flash_distance = std::hypot(px - 110.0F, py - 90.0F) - 7.2F;
    if (flash_distance < 1.0F) {
        float const a = std::min(1.0F, std::abs(px - 110.0F) / 7.2F);
        Rgb const flash { 0.9137255F - 0.19607842F * a, 0.8901961F - 0.20784312F * a, 0.8117647F - 0.22745097F * a };
        colour = mix(colour, flash, coverage(flash_distance));
    }
    return { colour, cov };
}

// Start and end are fractions of the texture's height, counted from its first row.
struct Button {
    float start;
    float end;
};

Pixel edge_pixel(PhoneBodyKind kind, float px, float py, float w, float h)
{
    float const u = px / w;
    float const v = py / h;
    Rgb colour = shimmer(u);
    static constexpr Button right_buttons[] = { { 0.27F, 0.38F } };
    static constexpr Button left_buttons[] = { { 0.22F, 0.31F }, { 0.34F, 0.43F } };
    // Stays empty for the top, bottom and corners, so the loop below does nothing there.
    std::span<Button const> buttons;
    if (kind == PhoneBodyKind::SideRight)
        buttons = right_buttons;
    else if (kind == PhoneBodyKind::SideLeft)
        buttons = left_buttons;
    for (auto const& button : buttons) {
        if (v > button.start && v < button.end) {
            // The button shows a narrower part of the shimmer, 0.15 to 0.85 across the width, so
            // it stands out from the edge around it.
            colour = mix(colour, shimmer(0.5F + (u - 0.5F) * 0.7F), 0.6F);
            colour = mix(colour, white, 0.06F);
        }
        // Draws the seam at both ends of a button. It is tested apart from the button's inside
        // because the line also covers up to 0.8 pixels beyond it.
        if (h * std::min(std::abs(v - button.start), std::abs(v - button.end)) < 0.8F)
            colour = mix(colour, bytes(21, 22, 26), 0.7F);
    }
    if (kind == PhoneBodyKind::Bottom) {
        float const cx = w / 2;
        float const cy = h / 2;
        // The corner radius equals the half width, so the port has round ends. On a 24 × 234
        // texture it is about 8.6 pixels wide and 32.8 long.
        float const port = rounded_box(px, py, cx, cy, 0.18F * w, 0.07F * h, 0.18F * w);
        colour = mix(colour, bytes(12, 13, 16), coverage(port));
        // Six round holes in a row, from 0.7 to 0.84 of the height; at 24 × 234 they have a radius
        // of 2.16 pixels and lie about 6.6 apart.
        for (int l = 0; l < 6; ++l) {
            float const distance = std::hypot(px - cx, py - h * (0.7F + 0.028F * static_cast<float>(l)));
            colour = mix(colour, bytes(16, 17, 20), clamp01(0.5F + 0.09F * w - distance));
        }
    }
    return { colour, 1.0F };
}

PhoneBodyPart part(PhoneBodyKind kind, std::array<std::array<float, 4>, 3> pose, float width, float height)
{
    return { pose, width, height, kind };
}

}

std::string_view phone_body_kind_name(PhoneBodyKind kind)
{
    switch (kind) {
    case PhoneBodyKind::Frame: return "Frame";
    case PhoneBodyKind::Back: return "Back";
    case PhoneBodyKind::SideRight: return "SideRight";
    case PhoneBodyKind::SideLeft: return "SideLeft";
    case PhoneBodyKind::Top: return "Top";
    case PhoneBodyKind::Bottom: return "Bottom";
    case PhoneBodyKind::Corner: return "Corner";
    }
    return "Frame";
}

// Each pose holds three rows of a rotation with the position in the last column. Its first two
// columns are the directions of the picture's width and height, the third the way it faces. The
// edge strips are centred at z = -0.004 and 0.008 wide, so they close the gap between z = 0 and
// the back at -0.008.
std::vector<PhoneBodyPart> phone_body()
{
    using K = PhoneBodyKind;
    std::vector<PhoneBodyPart> parts {
        part(K::Frame, { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, -0.0008F } } }, 0.095F, 0.165F),
        part(K::Back, { { { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, -1, -0.008F } } }, 0.095F, 0.165F),
        part(K::SideRight, { { { 0, 0, 1, 0.0475F }, { 0, 1, 0, 0 }, { -1, 0, 0, -0.004F } } }, 0.008F, 0.148F),
        part(K::SideLeft, { { { 0, 0, -1, -0.0475F }, { 0, 1, 0, 0 }, { 1, 0, 0, -0.004F } } }, 0.008F, 0.148F),
        part(K::Top, { { { 0, 1, 0, 0 }, { 0, 0, 1, 0.0825F }, { 1, 0, 0, -0.004F } } }, 0.008F, 0.078F),
        part(K::Bottom, { { { 0, 1, 0, 0 }, { 0, 0, -1, -0.0825F }, { -1, 0, 0, -0.004F } } }, 0.008F, 0.078F),
    };
    static constexpr std::array<std::array<float, 2>, 4> signs { { { 1, 1 }, { -1, 1 }, { -1, -1 }, { 1, -1 } } };
    // Three flat strips stand in for each rounded corner of radius 0.0085, the 34 pixels of the
    // face's outline at 4000 per unit. Their middles lie at 0.0085 × cos 15° = 0.00821037. A strip
    // 0.00475 long slightly exceeds the chord of 0.0044, so neighbours overlap without gaps.
    constexpr float radius = 0.00821037F;
    for (std::size_t i = 0; i < signs.size(); ++i) {
        float const cx = 0.039F * signs[i][0];
        float const cy = 0.074F * signs[i][1];
        for (int k = 0; k < 3; ++k) {
            // The signs go round by quadrant, so corner 0 gets 15, 45 and 75 degrees and corner 1
            // gets 105, 135 and 165. Changing the order of the signs would turn the strips away
            // from their corners.
            double const degrees = (k + 0.5) * 30.0 + static_cast<double>(i) * 90.0;
            auto const theta = static_cast<float>(degrees * std::numbers::pi / 180.0);
            float const c = std::cos(theta);
            float const s = std::sin(theta);
            parts.push_back(part(K::Corner, { { { 0, -s, c, cx + radius * c }, { 0, c, s, cy + radius * s }, { -1, 0, 0, -0.004F } } },
                0.008F, 0.00475F));
        }
    }
    return parts;
}

std::pair<std::uint32_t, std::uint32_t> phone_body_texture_size(PhoneBodyPart const& part)
{
    // Gives 380 × 660 pixels for both faces. The pixel constants in frame_pixel and back_pixel
    // (corner radius, module, lenses, flash) rely on this scale and must change with it.
    if (part.kind == PhoneBodyKind::Frame || part.kind == PhoneBodyKind::Back)
        return { saturated_pixels(static_cast<double>(part.width) * 4000.0),
            saturated_pixels(static_cast<double>(part.height) * 4000.0) };
    // Edge strips are 24 pixels wide and keep the part's proportions: 444 high for the sides, 234
    // for top and bottom, 14 for a corner strip.
    return { 24, saturated_pixels(static_cast<double>(part.height) / static_cast<double>(part.width) * 24.0) };
}

// Writes RGBA rows from the top, sampling at pixel centres (hence the 0.5). The colour is not
// multiplied by the alpha.
PhoneBodyTexture phone_body_texture(PhoneBodyPart const& part)
{
    auto const [width, height] = phone_body_texture_size(part);
    PhoneBodyTexture texture;
    texture.width = width;
    texture.height = height;
    texture.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    auto const w = static_cast<float>(width);
    auto const h = static_cast<float>(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float const px = static_cast<float>(x) + 0.5F;
            float const py = static_cast<float>(y) + 0.5F;
            Pixel pixel;
            if (part.kind == PhoneBodyKind::Frame)
                pixel = frame_pixel(px, py, w, h);
            else if (part.kind == PhoneBodyKind::Back)
                pixel = back_pixel(px, py, w, h);
            else
                pixel = edge_pixel(part.kind, px, py, w, h);
            auto* out = &texture.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            out[0] = channel(pixel.colour.r);
            out[1] = channel(pixel.colour.g);
            out[2] = channel(pixel.colour.b);
            out[3] = channel(pixel.alpha);
        }
    }
    return texture;
}

}
