// SPDX-License-Identifier: MIT
// The desktop cue's pictures and places: the centre cue's logo-and-text picture with its
// glow, and where the centre cue, the corner badge and the bird navigation go on the
// screen. No window system here.
#pragma once

#include "core/messages.h"
#include "platform/cue_windows.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmarin {

/// An R, G, B, A picture with straight alpha.
struct RgbaPicture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

inline constexpr std::uint32_t centre_cue_width = 520;
inline constexpr std::uint32_t centre_cue_height = 300;

/// r(x): the nearest whole number, halves away from zero, clamped to 32 bits.
std::int32_t round_px(double value);

/// The glow under the centre cue: `alpha` (width × height values) widened by 3 pixels in
/// each direction (the largest value within 3 to the left and right, then up and down),
/// then blurred twice, each time horizontally then vertically, by the sum of the 9 values
/// around a pixel divided by 9 (outside counts as 0).
std::vector<std::uint8_t> cue_glow(std::span<std::uint8_t const> alpha, std::uint32_t width, std::uint32_t height);

/// The centre cue's 520 × 300 picture: `logo` (R, G, B, A, logo_size × logo_size) made
/// 168 × 168 at (176, 23), `text` on one line in #F3F4F6 under it at the largest size from
/// 58 px to 28 px that fits, over a black glow. Nothing when the canvas cannot be made.
std::optional<RgbaPicture> centre_cue_picture(std::string_view text, Lang language, RgbaPicture const& logo);

/// The program's logo for the centre cue (decoded from the built-in icon).
RgbaPicture centre_cue_logo();

/// `picture` resized to width × height with a triangle filter, as premultiplied B, G, R, A
/// (each colour × alpha / 255). Empty when the picture's buffer is short or a side is 0.
std::vector<std::uint8_t> premultiplied_bgra(RgbaPicture const& picture, std::uint32_t width, std::uint32_t height);

/// The scale for a DPI: max(dpi, 96) / 96 (96 when the DPI is unknown).
double cue_scale(std::optional<std::int32_t> dpi);

/// The centre cue's place over VRChat's client area `client` at `scale`.
platform::ScreenBox centre_cue_box(platform::ScreenBox client, double scale);

/// The corner badge's place in the work area at `scale`: r(260 s) × r(64 s), r(16 s) from the
/// right and bottom edges.
platform::ScreenBox corner_badge_box(platform::ScreenBox work_area, double scale);

/// The bird navigation's place over VRChat's client area for a picture of
/// picture_width × picture_height (0 counts as 1): upright beside VRChat's camera panel,
/// or wide along the top.
platform::ScreenBox place_bird_nav(
    platform::ScreenBox client, std::uint32_t picture_width, std::uint32_t picture_height, bool beside, double scale);

/// The wide bird card's width limit for a client area `client_width` wide at `scale`:
/// W × 0.66 / (0.23333333 s), at most 2688, rounded down to a multiple of 64.
std::uint32_t bird_nav_width_limit(std::int32_t client_width, double scale);

/// Whether the bird card goes beside VRChat's camera panel: asked for and wide enough.
bool bird_nav_beside(bool asked, std::int32_t client_width, double scale);

}
