// SPDX-License-Identifier: MIT
#include "app/vr/spatial/grab_bar_picture.h"

#include <algorithm>
#include <cmath>

namespace velmarin::vr {

namespace {

// Draws the grab bar's capsule and the laser beam into plain byte buffers, keeping no state
// between calls. Both start from a zeroed buffer, find how far each pixel's centre lies from the
// shape, turn that into a coverage from 0 to 1, and write only pixels with some coverage. Colour
// is stored unscaled and coverage goes into alpha alone. The look picks the bar's colour and
// strength, and the length class picks the beam's row count.
struct BarLook {
    std::uint8_t r, g, b;
    float largest_alpha;
};

// Indexed by the look, so the order must match bar_idle, bar_pointed and bar_grabbed.
constexpr BarLook bar_looks[] = {
    { 0xE5, 0xE7, 0xEB, 153 },
    { 0xFB, 0xBF, 0x24, 235 },
    { 0xF5, 0x9E, 0x0B, 255 },
};

}

std::vector<std::uint8_t> grab_bar_texture(std::uint32_t height, std::uint8_t look)
{
    BarLook const& colour = bar_looks[look < std::size(bar_looks) ? look : bar_idle];
    std::vector<std::uint8_t> pixels(std::size_t { grab_bar_picture_width } * height * 4);
    float const h = static_cast<float>(height);
    // Half the thickness: 84 rows give about 10.2 pixels, a radius of 5.1, while 24 rows would
    // give 2.9 and are held at 3, a radius of 1.5.
    float const radius = std::max(h * 0.008F / 0.066F, 3.0F) / 2;
    float const left = 2 + radius;
    float const right = 254 - radius;
    float const middle = h / 2;
    for (std::uint32_t y = 0; y < height; ++y) {
        float const dy = (static_cast<float>(y) + 0.5F) - middle;
        for (std::uint32_t x = 0; x < grab_bar_picture_width; ++x) {
            float const cx = static_cast<float>(x) + 0.5F;
            // Zero between the two cap centres, so there the distance is purely vertical; past
            // them it is measured to the centre, which rounds the ends.
            float const dx = cx < left ? left - cx : (cx > right ? cx - right : 0.0F);
            // The added half makes the edge one pixel wide: a pixel centre exactly on the radius
            // gets 0.5, which is alpha 77 for the idle look.
            float const coverage = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5F, 0.0F, 1.0F);
            if (coverage <= 0)
                continue;
            auto* p = pixels.data() + (std::size_t { y } * grab_bar_picture_width + x) * 4;
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = static_cast<std::uint8_t>(std::clamp(std::round(coverage * colour.largest_alpha), 0.0F, 255.0F));
        }
    }
    return pixels;
}

std::uint32_t laser_beam_rows(std::uint8_t length_class)
{
    switch (length_class) {
    case 0:
        return 1024;
    case 1:
        return 512;
    default:
        return 256;
    }
}

std::vector<std::uint8_t> laser_beam_texture(std::uint8_t length_class)
{
    std::uint32_t const rows = laser_beam_rows(length_class);
    std::vector<std::uint8_t> pixels(std::size_t { laser_beam_width } * rows * 4);
    float const far_span = static_cast<float>(rows) - 6.0F;
    for (std::uint32_t y = 0; y < rows; ++y) {
        float const cy = static_cast<float>(y) + 0.5F;
        // Runs from 0.55 at the disc's centre row to almost 0.9 in the last row, whatever the row
        // count.
        float const opacity = 0.55F + 0.35F * std::clamp((cy - 6.0F) / far_span, 0.0F, 1.0F);
        for (std::uint32_t x = 0; x < laser_beam_width; ++x) {
            float const cx = static_cast<float>(x) + 0.5F;
            float const disc = std::clamp(6.0F - std::hypot(cx - 8.0F, cy - 6.0F) + 0.5F, 0.0F, 1.0F) * 0.95F;
            // Columns 6 to 9 get full coverage and their neighbours exactly 0: the centre 6.5
            // gives 1, and 5.5 gives 0.
            float const beam
                = cy >= 6.0F ? std::clamp(std::min(cx - 6.0F, 10.0F - cx) + 0.5F, 0.0F, 1.0F) * opacity : 0.0F;
            // The larger of the two, not the sum, so the overlap is no more opaque than its
            // stronger part.
            float const coverage = std::max(disc, beam);
            if (coverage <= 0) {
                continue;
            }
            bool const tip = beam <= disc;
            auto* p = pixels.data() + (std::size_t { y } * laser_beam_width + x) * 4;
            p[0] = tip ? 0xFF : 0xFD;
            p[1] = tip ? 0xF4 : 0xE6;
            p[2] = tip ? 0xC8 : 0x8A;
            p[3] = static_cast<std::uint8_t>(std::clamp(std::round(255.0F * coverage), 0.0F, 255.0F));
        }
    }
    return pixels;
}

}
