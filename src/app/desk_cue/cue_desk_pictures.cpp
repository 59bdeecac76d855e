// SPDX-License-Identifier: MIT
#include "app/desk_cue/cue_desk_pictures.h"

#include "app/context/app_icon.h"
#include "core/draw/canvas.h"
#include "core/draw/pixels.h"
#include "core/draw/png_file.h"
#include "core/draw/resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace velmarin {

namespace {

// Composes the centre cue's bitmap and computes where the desktop cue's windows go. Logo and text
// are first put on a transparent layer, whose alpha feeds the glow; the layer is then blended over
// that glow. Pictures keep straight alpha until premultiplied_bgra converts them at their final
// size. The placement functions take a client or work area in pixels and a scale such as cue_scale
// gives, and round to whole pixels through round_px.
constexpr std::uint32_t logo_side = 168;
constexpr std::int32_t logo_x = 176;
constexpr std::int32_t logo_y = 23;
constexpr std::uint32_t text_colour = 0xF6F4F3; // #F3F4F6 with red in the low byte
constexpr std::int32_t glow_reach = 3;
constexpr std::int32_t blur_reach = 4;

// Runs `filter(in, out, length)` over every row (or every column) of the width × height
// values; `in(i)` reads and `out(i, v)` writes position i of the line.
template<typename Filter>
void filter_lines(std::vector<std::uint8_t>& values, std::uint32_t width, std::uint32_t height, bool along_rows, Filter filter)
{
    // Results go to a second buffer because the filters still read positions behind the one being
    // written, as when blur subtracts the value leaving its window.
    std::vector<std::uint8_t> result(values.size());
    auto const lines = along_rows ? height : width;
    auto const length = static_cast<std::int32_t>(along_rows ? width : height);
    // Neighbours in a column lie one full row apart, so one filter serves both directions.
    std::size_t const step = along_rows ? 1 : width;
    for (std::uint32_t line = 0; line < lines; ++line) {
        std::size_t const start = along_rows ? static_cast<std::size_t>(line) * width : line;
        auto in = [&](std::int32_t i) { return values[start + static_cast<std::size_t>(i) * step]; };
        auto out = [&](std::int32_t i, std::uint8_t v) { result[start + static_cast<std::size_t>(i) * step] = v; };
        filter(in, out, length);
    }
    values.swap(result);
}

// The largest value within `glow_reach` of each position.
void widen(std::vector<std::uint8_t>& values, std::uint32_t width, std::uint32_t height, bool along_rows)
{
    filter_lines(values, width, height, along_rows, [](auto in, auto out, std::int32_t length) {
        for (std::int32_t i = 0; i < length; ++i) {
            std::uint8_t best = 0;
            for (std::int32_t k = std::max(i - glow_reach, 0); k <= std::min(i + glow_reach, length - 1); ++k)
                best = std::max(best, in(k));
            out(i, best);
        }
    });
}

// The sum of the 9 values around each position (outside counts as 0), divided by 9.
void blur(std::vector<std::uint8_t>& values, std::uint32_t width, std::uint32_t height, bool along_rows)
{
    filter_lines(values, width, height, along_rows, [](auto in, auto out, std::int32_t length) {
        std::uint32_t sum = 0;
        // Starts with the window of position 0, which has only positions 0 to 4. The divisor stays
        // 9 there, so a line of 255s gives 1275 / 9 = 141 at its end and fades towards the edges.
        for (std::int32_t k = 0; k <= std::min(blur_reach, length - 1); ++k)
            sum += in(k);
        for (std::int32_t i = 0; i < length; ++i) {
            out(i, static_cast<std::uint8_t>(sum / 9));
            // Slides the sum to the window of i + 1: at i = 4, position 9 enters and position 0
            // leaves.
            if (i + blur_reach + 1 < length)
                sum += in(i + blur_reach + 1);
            if (i - blur_reach >= 0)
                sum -= in(i - blur_reach);
        }
    });
}

std::span<std::uint8_t, 4> pixel_at(std::vector<std::uint8_t>& pixels, std::size_t index)
{
    return std::span<std::uint8_t, 4>(pixels.data() + index * 4, 4);
}

std::int32_t clamp_side(double value) { return std::max(round_px(value), 1); }

}

std::int32_t round_px(double value)
{
    double const rounded = std::round(value);
    // Clamped while still a double, because converting an out-of-range double to an integer is
    // undefined.
    return static_cast<std::int32_t>(std::clamp(rounded, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
        static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

std::vector<std::uint8_t> cue_glow(std::span<std::uint8_t const> alpha, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> values(alpha.begin(), alpha.end());
    // The filters index by width × height, so a buffer of another size is returned unfiltered
    // rather than read out of bounds.
    if (width == 0 || height == 0 || values.size() != static_cast<std::size_t>(width) * height)
        return values;
    // The row pass followed by the column pass yields the maximum of the whole 7 × 7 square around
    // a pixel.
    widen(values, width, height, true);
    widen(values, width, height, false);
    for (int round = 0; round < 2; ++round) {
        blur(values, width, height, true);
        blur(values, width, height, false);
    }
    return values;
}

RgbaPicture centre_cue_logo()
{
    auto const png = app_icon_png();
    RgbaPicture logo;
    logo.pixels = draw::decode_png_rgba(std::span(reinterpret_cast<unsigned char const*>(png.data()), png.size()), logo.width, logo.height);
    // Resets the sides too when decoding gives no pixels; centre_cue_picture then draws the text
    // alone.
    if (logo.pixels.empty())
        logo = {};
    return logo;
}

std::optional<RgbaPicture> centre_cue_picture(std::string_view text, Lang language, RgbaPicture const& logo)
{
    constexpr auto w = centre_cue_width;
    constexpr auto h = centre_cue_height;
    auto canvas = draw::canvas_new(w, h, language);
    if (!canvas)
        return std::nullopt;
    draw::canvas_clear(*canvas, 0);
    // White on a cleared canvas makes the colour channels a measure of text coverage; the real
    // colour is applied when blending below.
    draw::canvas_draw_text(*canvas, text, { 20, 198, 480, 84 }, 58, 28, true, draw::colour_from_hex(0xFFFFFF), draw::TextAlign::Centre, false);
    auto const drawn = draw::canvas_finish(std::move(*canvas), 0).pixels;
    std::size_t const count = static_cast<std::size_t>(w) * h;
    if (drawn.size() < count * 4)
        return std::nullopt;

    std::vector<std::uint8_t> layer(count * 4, 0);
    if (!logo.pixels.empty()) {
        auto const small = draw::resize_triangle(logo.pixels, logo.width, logo.height, 4, logo_side, logo_side);
        // Plain copying is enough because the layer is still transparent. The logo ends at x 344
        // and y 191, inside the 520 × 300 picture; an empty resize result skips it.
        for (std::uint32_t row = 0; row < logo_side && !small.empty(); ++row)
            std::copy_n(small.data() + static_cast<std::size_t>(row) * logo_side * 4, logo_side * 4,
                layer.data() + ((static_cast<std::size_t>(logo_y) + row) * w + logo_x) * 4);
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The strongest channel becomes the alpha in the high byte: coverage 128 blends
        // 0x80F6F4F3.
        auto const coverage = std::max({ drawn[i * 4], drawn[i * 4 + 1], drawn[i * 4 + 2] });
        if (coverage > 0)
            draw::blend_pixel(pixel_at(layer, i), (static_cast<std::uint32_t>(coverage) << 24) | text_colour);
    }

    std::vector<std::uint8_t> alpha(count);
    for (std::size_t i = 0; i < count; ++i)
        alpha[i] = layer[i * 4 + 3];
    auto const glow = cue_glow(alpha, w, h);

    RgbaPicture picture { std::vector<std::uint8_t>(count * 4, 0), w, h };
    for (std::size_t i = 0; i < count; ++i) {
        // Only alpha is written, so the glow stays black; a full 255 becomes 217, leaving it
        // slightly see-through.
        picture.pixels[i * 4 + 3] = static_cast<std::uint8_t>(glow[i] * 217U / 255U);
        auto const* p = layer.data() + i * 4;
        // Repacks the layer's bytes with alpha high and red low, the same layout as text_colour.
        draw::blend_pixel(pixel_at(picture.pixels, i),
            (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0]);
    }
    return picture;
}

std::vector<std::uint8_t> premultiplied_bgra(RgbaPicture const& picture, std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || picture.width == 0 || picture.height == 0
        || picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
        return {};
    std::vector<std::uint8_t> pixels = (width == picture.width && height == picture.height) ? std::vector<std::uint8_t>(picture.pixels.begin(), picture.pixels.begin() + static_cast<std::ptrdiff_t>(width) * height * 4) : draw::resize_triangle(picture.pixels, picture.width, picture.height, 4, width, height);
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::uint32_t const a = pixels[i + 3];
        // Red is saved first because its byte receives blue. With alpha 128, a red of 200 becomes
        // 200 × 128 / 255 = 100.
        auto const r = pixels[i];
        pixels[i] = static_cast<std::uint8_t>(pixels[i + 2] * a / 255);
        pixels[i + 1] = static_cast<std::uint8_t>(pixels[i + 1] * a / 255);
        pixels[i + 2] = static_cast<std::uint8_t>(r * a / 255);
    }
    return pixels;
}

double cue_scale(std::optional<std::int32_t> dpi) { return std::max(dpi.value_or(96), 96) / 96.0; }

platform::ScreenBox centre_cue_box(platform::ScreenBox client, double scale)
{
    double const aspect = static_cast<double>(centre_cue_width) / centre_cue_height;
    double const target = std::max(0.12 * client.height, 64.0 * scale);
    double const widest = 0.9 * client.width;
    // The height sets the size unless 90% of the client width is too small for it. A 1920 × 1080
    // client at scale 1 gives 129.6 high, so 225 × 130; a client 200 wide gives 180 × 104.
    bool const narrow = widest < aspect * target;
    auto const width = clamp_side(std::min(widest, aspect * target));
    auto const height = clamp_side(narrow ? widest / aspect : target);
    return { client.x + (client.width - width) / 2, client.y + (client.height - height) / 2, width, height };
}

platform::ScreenBox corner_badge_box(platform::ScreenBox work_area, double scale)
{
    auto const width = round_px(260 * scale);
    auto const height = round_px(64 * scale);
    auto const margin = round_px(16 * scale);
    // A 1920 × 1040 work area at the origin and scale 1 puts the badge at (1644, 960).
    return { work_area.x + work_area.width - margin - width, work_area.y + work_area.height - height - margin, width, height };
}

platform::ScreenBox place_bird_nav(
    platform::ScreenBox client, std::uint32_t picture_width, std::uint32_t picture_height, bool beside, double scale)
{
    auto const pw = static_cast<float>(std::max<std::uint32_t>(picture_width, 1));
    auto const ph = static_cast<float>(std::max<std::uint32_t>(picture_height, 1));
    auto const w = static_cast<float>(client.width);
    auto const h = static_cast<float>(client.height);
    float u = 0;
    if (beside) {
        // Fits 20% of the client width, then shrinks if the card exceeds 40% of the height: a 400
        // × 600 picture on 1920 × 1080 goes from 0.96 to 0.72, so 288 × 432.
        u = 0.2F * w / pw;
        if (u * ph > 0.39999998F * h)
            u = 0.39999998F * h / ph;
    } else {
        u = std::min({ 0.32F * h / 1080.0F, 0.45F * w / pw, 0.1F * h / ph });
        // The order matters: this minimum may exceed the limits above, but the caps after it win,
        // so a small client still contains the card.
        u = std::max(u, 0.23333333F * static_cast<float>(scale));
        u = std::min({ u, 0.66F * w / pw, 0.2F * h / ph });
    }
    auto const width = clamp_side(pw * u);
    auto const height = clamp_side(ph * u);
    // The card's right edge sits at 98% of the width, unless that would put its left edge before
    // 78%. On 1920 pixels, a 288 wide card starts at 1882 - 288 = 1594.
    if (beside)
        return { client.x + std::max(round_px(0.78 * client.width), round_px(0.98 * client.width) - width), client.y + round_px(0.25 * client.height),
            width, height };
    return { client.x + (client.width - width) / 2, client.y + round_px(0.035 * client.height), width, height };
}

std::uint32_t bird_nav_width_limit(std::int32_t client_width, double scale)
{
    // The widest picture that fills 66% of the client at place_bird_nav's minimum factor. A client
    // 800 wide at scale 1 gives 2262, rounded down to 2240.
    double const limit = client_width * 0.66 / (0.23333333 * scale);
    auto const whole = static_cast<std::uint32_t>(std::clamp(limit, 0.0, 2688.0));
    return whole / 64 * 64;
}

// The 20% matches the width place_bird_nav allows beside the panel; at scale 1 the client must be
// at least 1565 wide.
bool bird_nav_beside(bool asked, std::int32_t client_width, double scale) { return asked && 312.94119 * scale <= 0.2 * client_width; }

}
