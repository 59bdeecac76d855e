// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/hand_cue_card.h"

#include "core/message_ids.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmarin::vr {

namespace {

// Draws one fixed-size cue card and returns it as a finished picture. A fresh canvas is cleared,
// then gets its text, its icon and, with hand_notify set, an arrow written straight into canvas
// memory. Finishing the canvas cuts the round ends, and only after that is the background made
// translucent, because that step finds background pixels by their exact colour in the finished
// bytes. Nothing is kept between calls, so a blinking arrow means drawing the card again with the
// other blink value.
constexpr std::uint32_t background_hex = 0x0B0E14;
constexpr draw::Colour hand_cue_text = rgb(0xF3F4F6);
constexpr std::uint8_t amber_r = 0xF5, amber_g = 0x9E, amber_b = 0x0B;

constexpr float arrow_shift_px = 10.0F;
constexpr std::int32_t arrow_square = 96;
// Half of the card's height of 150, so the left and right ends become half circles.
constexpr float card_radius = 75.0F;

struct HandCueLayout {
    std::int32_t icon_x;
    std::int32_t text_x;
    std::int32_t text_w;
};

// Keeps the arrow's square clear of icon and text. For hand 0 the arrow is centred at x 63 and its
// square ends at 111, before the icon at 118. For other hands the text ends at 438 and the square
// starts at 449. Without an arrow the text takes the freed width.
HandCueLayout layout_of(HandCueCardInput const& input)
{
    if (!input.hand_notify)
        return { 20, 148, 396 };
    return input.hand == 0 ? HandCueLayout { 118, 248, 292 } : HandCueLayout { 20, 150, 288 };
}

void draw_texts(draw::GdiCanvas& canvas, HandCueCardInput const& input, HandCueLayout const& layout)
{
    auto const box = [&](std::int32_t y, std::int32_t h) { return draw::PixelRect { layout.text_x, y, layout.text_w, h }; };
    // A text alone in the tall box may take two lines.
    auto const draw = [&](std::string_view text, draw::PixelRect rect, std::int32_t max_size, std::int32_t min_size, bool wrap) {
        draw::canvas_draw_text(canvas, text, rect, max_size, min_size, true, hand_cue_text, draw::TextAlign::Centre, wrap);
    };
    if (input.text.empty()) {
        draw(message_text(input.lang, wrist_place_look_message(input.wrist_place)), box(10, 130), 54, 32, true);
        return;
    }
    // Only the first line feed splits; a later one stays inside the second line's text. The two
    // boxes meet at y 75, the middle of the card.
    if (auto const split = input.text.find('\n'); split != std::string_view::npos) {
        draw(input.text.substr(0, split), box(8, 67), 40, 22, false);
        draw(input.text.substr(split + 1), box(75, 67), 40, 22, false);
        return;
    }
    draw(input.text, box(10, 130), 46, 24, true);
}

// Whether the point (u along the arrow, v across it) lies on the arrow: a shaft and a head.
bool on_arrow(float u, float v)
{
    // The head's half width shrinks from about 36 at u = -2.3 to 0 at the tip, u = 46. Shaft and
    // head overlap between -2.3 and 4.6, so no gap can open at the joint. The farthest corner is
    // under 48 from the centre, which is why a square of 96 holds the arrow at any angle.
    float const across = std::abs(v);
    bool const shaft = u >= -46.0F && u <= 4.6F && across <= 11.96F;
    bool const head = u >= -2.3F && u <= 46.0F && across <= 0.75F * (46.0F - u);
    return shaft || head;
}

std::uint8_t arrow_blend(std::uint8_t old, std::uint8_t colour, std::uint32_t a)
{
    // Adding 127 rounds to nearest, and a = 255 gives exactly the new colour. Half coverage, a =
    // 127, takes red from 11 to (11 * 128 + 245 * 127 + 127) / 255 = 128.
    return static_cast<std::uint8_t>((std::uint32_t { old } * (255 - a) + std::uint32_t { colour } * a + 127) / 255);
}

// The amber arrow, 4 × 4 samples a pixel, blended into the canvas's B, G, R, A memory.
void draw_arrow(draw::GdiCanvas& canvas, std::uint8_t hand, std::uint8_t blink)
{
    // The canvas's y grows downward, so 45 degrees points down and right, and 135 points down and
    // left.
    float const angle = (hand == 0 ? 135.0F : 45.0F) * std::numbers::pi_v<float> / 180.0F;
    float const dx = std::cos(angle);
    float const dy = std::sin(angle);
    float const shift = blink != 0 ? arrow_shift_px : 0.0F;
    float const cx = (hand == 0 ? 63.0F : 497.0F) + dx * shift;
    float const cy = 75.0F + dy * shift;

    // The pixels are written directly, so the loop bounds themselves must keep to the clip area.
    // An empty overlap runs no loop.
    auto const clip = draw::canvas_clip_area(canvas);
    auto const left = std::max(static_cast<std::int32_t>(std::floor(cx)) - arrow_square / 2, clip.x);
    auto const top = std::max(static_cast<std::int32_t>(std::floor(cy)) - arrow_square / 2, clip.y);
    auto const right = std::min(static_cast<std::int32_t>(std::floor(cx)) + arrow_square / 2, clip.x + clip.w);
    auto const bottom = std::min(static_cast<std::int32_t>(std::floor(cy)) + arrow_square / 2, clip.y + clip.h);
    auto pixels = draw::canvas_pixels(canvas);
    auto const stride = static_cast<std::size_t>(canvas.width()) * 4;
    constexpr std::array<float, 4> offsets { 0.125F, 0.375F, 0.625F, 0.875F };
    for (std::int32_t y = top; y < bottom; ++y) {
        for (std::int32_t x = left; x < right; ++x) {
            std::uint32_t inside = 0;
            for (float const oy : offsets) {
                for (float const ox : offsets) {
                    float const px = static_cast<float>(x) + ox - cx;
                    float const py = static_cast<float>(y) + oy - cy;
                    // Turns the sample's offset from the centre back by the arrow's angle, giving
                    // the along and across distances on_arrow expects.
                    if (on_arrow(px * dx + py * dy, -px * dy + py * dx))
                        ++inside;
                }
            }
            if (inside == 0)
                continue;
            // Maps 0 to 16 hits onto 0 to 255. Even one hit (a = 15) lifts red from 11 to 25, so
            // the arrow's faint edge no longer equals the background and keeps its alpha later.
            auto const a = inside * 255 / 16;
            auto* pixel = pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            pixel[0] = arrow_blend(pixel[0], amber_b, a);
            pixel[1] = arrow_blend(pixel[1], amber_g, a);
            pixel[2] = arrow_blend(pixel[2], amber_r, a);
        }
    }
    draw::canvas_pixels_written(canvas);
}

// The background shows through at two thirds of its alpha; text, logo and arrow do not.
void soften_background(std::vector<std::uint8_t>& pixels)
{
    // The finished picture holds R, G, B, A, unlike the canvas's B, G, R, A, so this must run
    // after canvas_finish. The match is exact: blended edge pixels of text and icon differ from
    // the background and keep their alpha.
    constexpr auto r = static_cast<std::uint8_t>(background_hex >> 16);
    constexpr auto g = static_cast<std::uint8_t>((background_hex >> 8) & 0xFF);
    constexpr auto b = static_cast<std::uint8_t>(background_hex & 0xFF);
    for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
        if (pixels[at] == r && pixels[at + 1] == g && pixels[at + 2] == b)
            pixels[at + 3] = hand_cue_background_alpha(pixels[at + 3]);
    }
}

}

MessageId wrist_place_look_message(std::uint8_t wrist_place)
{
    switch (wrist_place) {
    case 1:
        return msg::look_at_arm;
    case 2:
        return msg::look_at_wrist;
    default:
        return msg::look_at_palm;
    }
}

std::optional<PanelPicture> draw_hand_cue_card(HandCueCardInput const& input)
{
    auto canvas = draw::canvas_new(hand_cue_card_width, hand_cue_card_height, input.lang);
    if (!canvas)
        return std::nullopt;
    draw::canvas_clear(*canvas, rgb(background_hex));
    auto const layout = layout_of(input);
    draw_texts(*canvas, input, layout);
    draw::canvas_draw_icon(*canvas, false, layout.icon_x, 19, 112);
    if (input.hand_notify)
        draw_arrow(*canvas, input.hand, input.blink);
    PanelPicture picture { draw::canvas_finish(std::move(*canvas), card_radius), {}, hand_cue_card_width, hand_cue_card_height };
    soften_background(picture.image.pixels);
    return picture;
}

}
