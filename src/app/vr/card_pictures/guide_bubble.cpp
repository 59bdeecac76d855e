// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/guide_bubble.h"

#include "app/context/app_icon.h"
#include "core/draw/png_file.h"
#include "core/draw/resize.h"

#include <algorithm>
#include <cmath>

namespace velmarin::vr {

namespace {

/// The mascot picture, decoded once per thread.
struct MascotPicture {
    std::vector<std::uint8_t> rgba; // empty: it did not decode
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

// Being `thread_local`, the picture needs no lock, at the price of one decoded copy per thread. A
// failed decode is kept too: `rgba` stays empty, and bubbles on that thread are drawn without a
// mascot.
MascotPicture const& mascot_picture()
{
    // The program's icon stands in for the mascot until its own picture is in assets/.
    thread_local MascotPicture const picture = [] {
        MascotPicture made;
        std::string_view const png = app_icon_png();
        made.rgba = draw::decode_png_rgba(
            { reinterpret_cast<unsigned char const*>(png.data()), png.size() }, made.width, made.height);
        return made;
    }();
    return picture;
}

/// Whether (px, py) lies in the triangle: on the same side of all three edges (points on an
/// edge count).
struct Triangle {
    float ax, ay, bx, by, cx, cy;

    bool holds(float px, float py) const
    {
        // Each value is a cross product whose sign tells the side of one edge. For (0,0), (4,0),
        // (0,4) and the point (1,1) they are 4, 8 and 4, so the point is inside. Accepting all
        // negative as well makes the corner order irrelevant.
        float const e0 = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
        float const e1 = (cx - bx) * (py - by) - (cy - by) * (px - bx);
        float const e2 = (ax - cx) * (py - cy) - (ay - cy) * (px - cx);
        return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
    }
};

/// The shadow's alpha: 90/255 of the blurred value, rounded down.
constexpr std::uint64_t shadow_factor = 2960730;

/// Blends a colour (alpha in the top byte, red in the low byte) over one R, G, B, A pixel;
/// an opaque colour simply replaces it.
void blend_over(std::uint8_t* pixel, std::uint32_t colour)
{
    if ((colour >> 24) == 255) {
        pixel[0] = static_cast<std::uint8_t>(colour);
        pixel[1] = static_cast<std::uint8_t>(colour >> 8);
        pixel[2] = static_cast<std::uint8_t>(colour >> 16);
        pixel[3] = 255;
        return;
    }
    draw::blend_pixel(std::span<std::uint8_t, 4>(pixel, 4), colour);
}

// Puts red in the low byte and alpha in the top one, the layout `blend_over` takes apart: (255, 0,
// 0, 128) becomes 0x800000FF.
std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    return std::uint32_t { r } | (std::uint32_t { g } << 8) | (std::uint32_t { b } << 16) | (std::uint32_t { a } << 24);
}

/// Divides the window sums (below 2^32) by 2r + 1 exactly, with a multiplication instead of
/// a division per value.
class WindowDivider {
public:
    // The factor is 2^64 / divisor rounded up, so the high 64 bits of factor times sum are the
    // quotient: with divisor 5, a sum of 14 gives 2. For divisor 1 the factor would be 2^64 and
    // wrap to 0, which is why that case is kept apart.
    explicit WindowDivider(std::uint64_t divisor)
        : m_divisor(divisor)
        , m_factor(divisor > 1 && divisor <= 0xFFFFFFFFU ? ~std::uint64_t { 0 } / divisor + 1 : 0)
    {
    }

    std::uint32_t operator()(std::uint64_t sum) const
    {
        if (m_divisor == 1) {
            return static_cast<std::uint32_t>(sum);
        }
        if (m_factor == 0) {
            return 0; // a divisor past every sum
        }
        // The product needs up to 96 bits, so 64-bit arithmetic would lose the half that holds the
        // quotient.
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::uint32_t>((static_cast<Wide>(m_factor) * sum) >> 64);
    }

private:
    std::uint64_t m_divisor;
    std::uint64_t m_factor;
};

/// The box along every row: a running sum over the window, so the cost per value is the
/// same for every r.
void blur_rows(std::uint8_t const* from, std::uint8_t* to, std::int64_t width, std::int64_t height, std::int64_t r,
    WindowDivider const& divide)
{
    for (std::int64_t row = 0; row < height; ++row) {
        std::uint8_t const* in = from + row * width;
        std::uint8_t* out = to + row * width;
        std::uint64_t sum = 0;
        // The first value's window reaches only to the right, so the sum starts with columns 0 to
        // r. Columns outside the row count as 0 while the divisor stays 2r + 1, which fades the
        // edges: 255, 255, 255 with r = 1 becomes 170, 255, 170.
        for (std::int64_t k = 0; k <= std::min(r, width - 1); ++k) {
            sum += in[k];
        }
        for (std::int64_t k = 0; k < width; ++k) {
            out[k] = static_cast<std::uint8_t>(divide(sum));
            if (k + r + 1 < width) {
                sum += in[k + r + 1];
            }
            // The leaving value is read after its place in the output was written, so `from` and
            // `to` must be different buffers.
            if (k - r >= 0) {
                sum -= in[k - r];
            }
        }
    }
}

/// The box down every column, a row at a time: one running sum per column.
void blur_columns(std::uint8_t const* from, std::uint8_t* to, std::int64_t width, std::int64_t height, std::int64_t r,
    WindowDivider const& divide)
{
    // Keeping a sum for each column lets the pass read memory in row order; following one column
    // at a time would jump a whole width per value.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(width), 0);
    auto const row_of = [&](std::int64_t row) { return from + row * width; };
    for (std::int64_t k = 0; k <= std::min(r, height - 1); ++k) {
        std::uint8_t const* in = row_of(k);
        for (std::int64_t c = 0; c < width; ++c) {
            sums[static_cast<std::size_t>(c)] += in[c];
        }
    }
    for (std::int64_t k = 0; k < height; ++k) {
        std::uint8_t* out = to + k * width;
        for (std::int64_t c = 0; c < width; ++c) {
            out[c] = static_cast<std::uint8_t>(divide(sums[static_cast<std::size_t>(c)]));
        }
        if (k + r + 1 < height) {
            std::uint8_t const* in = row_of(k + r + 1);
            for (std::int64_t c = 0; c < width; ++c) {
                sums[static_cast<std::size_t>(c)] += in[c];
            }
        }
        if (k - r >= 0) {
            std::uint8_t const* in = row_of(k - r);
            for (std::int64_t c = 0; c < width; ++c) {
                sums[static_cast<std::size_t>(c)] -= in[c];
            }
        }
    }
}

}

// Gives one coverage byte per pixel for the rounded body joined with its tail. The body's edge
// comes from a distance formula, the tail's from counting sample points, and the larger of the two
// wins. A width or height of 0 or less gives an empty result.
std::vector<std::uint8_t> bubble_coverage(
    std::int32_t width, std::int32_t height, draw::PixelRect body, float radius, BubbleTail tail)
{
    std::vector<std::uint8_t> bubble(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)));
    if (width <= 0 || height <= 0) {
        return bubble;
    }
    float const half_w = static_cast<float>(body.w) / 2.0F;
    float const half_h = static_cast<float>(body.h) / 2.0F;
    float const centre_x = static_cast<float>(body.x) + half_w;
    float const centre_y = static_cast<float>(body.y) + half_h;
    // The tail's base starts two pixels inside the body's right edge, so the two shapes overlap
    // and no seam shows between them.
    float const xb = static_cast<float>(body.x + body.w - 2);
    float const xt = static_cast<float>(body.x + body.w + tail.length);
    float const y0 = tail.centre_y - tail.half_height;
    float const y1 = tail.centre_y + tail.half_height;
    // The tip sits a little below the tail's centre: with centre 50 and half height 10 it is at
    // 52.7.
    float const yt = tail.centre_y + 0.27F * tail.half_height;
    Triangle const triangle { xb, y0, xb, y1, xt, yt };

    // The body covers nothing more than half a pixel outside its rect, and the tail nothing
    // outside its box: only the rows and columns that either can reach are computed.
    auto const clamp_x = [&](double v) { return static_cast<std::int32_t>(std::clamp<double>(v, 0, width)); };
    // Clamped while still a double, because converting a value outside the `int32` range is
    // undefined.
    auto const clamp_y = [&](double v) { return static_cast<std::int32_t>(std::clamp<double>(v, 0, height)); };
    std::int32_t const first_row = clamp_y(std::min<double>(body.y - 1.0, std::floor(y0) - 2.0));
    std::int32_t const end_row = clamp_y(std::max<double>(static_cast<double>(body.y) + body.h + 1.0, std::ceil(y1) + 2.0));
    std::int32_t const first_column = clamp_x(std::min<double>(body.x - 1.0, std::floor(xb) - 2.0));
    std::int32_t const end_column = clamp_x(std::max<double>(static_cast<double>(body.x) + body.w + 1.0, std::ceil(xt) + 2.0));
    for (std::int32_t r = first_row; r < end_row; ++r) {
        float const py = static_cast<float>(r) + 0.5F;
        // How far the pixel's centre lies past the line through the corner circles' centres;
        // negative means nearer the middle. With height 40 and radius 10, a pixel 19.5 from the
        // centre gives 9.5.
        float const qy = std::abs(py - centre_y) + (radius - half_h);
        bool const tail_row = y0 - 1.0F <= py && py <= y1 + 1.0F;
        std::uint8_t* out = bubble.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
        for (std::int32_t c = first_column; c < end_column; ++c) {
            float const px = static_cast<float>(c) + 0.5F;
            float const qx = std::abs(px - centre_x) + (radius - half_w);
            // Inside the body's straight parts the distance needs no root.
            float const outside_x = std::max(qx, 0.0F);
            float const outside_y = std::max(qy, 0.0F);
            float const d = outside_x == 0.0F && outside_y == 0.0F ? std::max(qx, qy) : std::min(std::max(qx, qy), 0.0F) + std::sqrt(outside_x * outside_x + outside_y * outside_y);
            // Coverage falls from 1 to 0 across one pixel centred on the outline. With radius 10,
            // a corner pixel with `qx` 6 and `qy` 8 has distance 10 and coverage 0.5, stored as
            // 128; on a straight side, distance 9.5 gives 1 and 10.5 gives 0.
            float cover = std::clamp(radius - d + 0.5F, 0.0F, 1.0F);
            // Pixels the body covers fully skip the sampling, since the tail could not raise them
            // further.
            if (cover < 1.0F && tail_row && xb - 1.0F <= px && px <= xt + 1.0F) {
                int count = 0;
                for (int j = 0; j < 4; ++j) {
                    for (int i = 0; i < 4; ++i) {
                        // Samples a 4 by 4 grid at offsets 0.125, 0.375, 0.625 and 0.875 in the
                        // pixel; 8 hits of 16 give coverage 0.5.
                        if (triangle.holds(static_cast<float>(c) + (static_cast<float>(i) + 0.5F) / 4.0F,
                                static_cast<float>(r) + (static_cast<float>(j) + 0.5F) / 4.0F)) {
                            ++count;
                        }
                    }
                }
                // The maximum, not the sum, because body and tail overlap and a sum would count
                // the shared area twice.
                cover = std::max(cover, static_cast<float>(count) / 16.0F);
            }
            out[c] = cover >= 1.0F ? std::uint8_t { 255 } : static_cast<std::uint8_t>(std::lround(cover * 255.0F));
        }
    }
    return bubble;
}

// Blurs in place with a square window of side 2r + 1, as a row pass into a second buffer and a
// column pass back. A buffer smaller than width times height is left unchanged, and r = 0 changes
// no value.
void box_blur(std::vector<std::uint8_t>& values, std::int32_t width, std::int32_t height, std::uint32_t r)
{
    if (width <= 0 || height <= 0 || values.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return;
    }
    // Widened before doubling, so a large r cannot wrap in 32 bits.
    WindowDivider const divide(2 * std::uint64_t { r } + 1);
    std::vector<std::uint8_t> rows(values.size());
    blur_rows(values.data(), rows.data(), width, height, r, divide);
    blur_columns(rows.data(), values.data(), width, height, r, divide);
}

// Draws three layers into an R, G, B, A picture: a black shadow, the canvas cut to the bubble's
// shape, and the mascot on top. An empty size or a canvas with too few bytes gives a fully
// transparent picture.
std::vector<std::uint8_t> compose_guide_bubble(std::span<std::uint8_t const> canvas_pixels, std::int32_t width,
    std::int32_t height, draw::PixelRect body, float radius, BubbleTail tail, BubbleMascot mascot, std::uint32_t blur)
{
    std::size_t const w = static_cast<std::size_t>(std::max(width, 0));
    std::size_t const h = static_cast<std::size_t>(std::max(height, 0));
    std::vector<std::uint8_t> result(w * h * 4);
    if (w == 0 || h == 0 || canvas_pixels.size() < w * h * 4) {
        return result;
    }
    std::vector<std::uint8_t> const bubble = bubble_coverage(width, height, body, radius, tail);

    // The mascot scaled for this call, and the part of its square inside the picture.
    std::vector<std::uint8_t> scaled;
    std::int32_t const size = mascot.size;
    MascotPicture const& picture = mascot_picture();
    // If the picture did not decode or the size is out of range, `scaled` stays empty. The box
    // below then has no width or height, so `mascot_at` is never called on an empty buffer.
    if (!picture.rgba.empty() && size > 0 && static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(size) <= draw::max_scaled_pixels) {
        scaled = draw::resize_triangle(picture.rgba, picture.width, picture.height, 4, static_cast<std::uint32_t>(size),
            static_cast<std::uint32_t>(size));
    }
    std::int32_t const mascot_left = std::clamp(mascot.x, 0, width);
    // Added in 64 bits, since position plus size can exceed the `int32` range.
    std::int32_t const mascot_right = scaled.empty() ? mascot_left : static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t { mascot.x } + size, 0, width));
    std::int32_t const mascot_top = std::clamp(mascot.y, 0, height);
    std::int32_t const mascot_bottom = scaled.empty() ? mascot_top : static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t { mascot.y } + size, 0, height));
    // Valid only inside the clipped box. The offsets count from the unclipped position, so with
    // `mascot.x` = -10 column 0 reads column 10 of the scaled picture.
    auto const mascot_at = [&](std::int32_t c, std::int32_t r) {
        return scaled.data()
            + (static_cast<std::size_t>(r - mascot.y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(c - mascot.x)) * 4;
    };

    // The shadow is cast by bubble and mascot as one outline, so their shadows do not add up where
    // they meet. It works on a copy because `bubble` is still needed unblurred as the cut-out.
    std::vector<std::uint8_t> alpha = bubble;
    for (std::int32_t r = mascot_top; r < mascot_bottom; ++r) {
        for (std::int32_t c = mascot_left; c < mascot_right; ++c) {
            std::uint8_t& value = alpha[static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c)];
            value = std::max(value, mascot_at(c, r)[3]);
        }
    }
    // A second pass turns the box's straight fall-off into a smoother one and spreads the shadow
    // up to 2 * `blur` pixels.
    box_blur(alpha, width, height, blur);
    box_blur(alpha, width, height, blur);
    std::uint32_t const twice = 2 * blur;
    // The shadow drops by a third of that reach, but at least 2 rows: `blur` 6 gives 4, `blur` 4
    // gives 2 and `blur` 0 also gives 2.
    std::int64_t const offset = twice / 3 >= 3 ? twice / 3 : 2;

    for (std::int32_t r = 0; r < height; ++r) {
        std::uint8_t* out = result.data() + static_cast<std::size_t>(r) * w * 4;
        std::uint8_t const* in = canvas_pixels.data() + static_cast<std::size_t>(r) * w * 4;
        // Reading `offset` rows higher moves the shadow down; the first `offset` rows have no
        // source row and get none.
        std::uint8_t const* shadow = r >= offset ? alpha.data() + static_cast<std::size_t>(r - offset) * w : nullptr;
        std::uint8_t const* cover = bubble.data() + static_cast<std::size_t>(r) * w;
        bool const mascot_row = r >= mascot_top && r < mascot_bottom;
        for (std::size_t c = 0; c < w; ++c) {
            std::uint8_t* pixel = out + c * 4;
            // Only alpha is set, as the zeroed colour is already black. A shadow value of 255
            // gives 90 and 128 gives 45. This must come before the two blends, which lie over it.
            pixel[3] = shadow == nullptr ? 0 : static_cast<std::uint8_t>((shadow[c] * shadow_factor) >> 23);
            if (cover[c] > 0) {
                std::uint8_t const* from = in + c * 4;
                // Canvas pixels are stored blue first, so red and blue swap here. The canvas's own
                // alpha is ignored; the bubble's coverage takes its place.
                blend_over(pixel, pack(from[2], from[1], from[0], cover[c]));
            }
            auto const column = static_cast<std::int32_t>(c);
            if (mascot_row && column >= mascot_left && column < mascot_right) {
                std::uint8_t const* m = mascot_at(column, r);
                if (m[3] > 0) {
                    blend_over(pixel, pack(m[0], m[1], m[2], m[3]));
                }
            }
        }
    }
    return result;
}

}
