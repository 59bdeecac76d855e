// SPDX-License-Identifier: MIT
// Points of the web pages the lasers reach: the page's CSS pixels, the panel picture's
// pixels turned into them, and the kinds of the page's own pointer hook.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace velmarin {

/// A point of a mirrored page, in its CSS pixels.
struct PagePoint {
    double x { 0 };
    double y { 0 };
    bool operator==(PagePoint const&) const = default;
};

/// The CSS pixels of one panel pixel: the 920-pixel layout on the 1440-pixel panel.
inline constexpr double vrpanel_css_per_px = 0.6388888888888888;

/// A panel picture position (x 0..1439, y 0..899, clamped) in the page's CSS pixels, each
/// rounded to two decimals (halves away from zero); nothing when x or y is not finite.
std::optional<std::pair<double, double>> panel_px_to_css(float x, float y);

/// The kinds of the page's pointer hook.
enum class VrPointerKind : std::uint8_t {
    Down = 1,
    Move,
    Up,
    Cancel,
};

/// The hook's word of `kind` ("down", "move", "up", "cancel").
std::string_view vr_pointer_word(VrPointerKind kind);

}
