// SPDX-License-Identifier: MIT
#include "app/vr/common/page_point.h"

#include <algorithm>
#include <cmath>

namespace velmarin {

namespace {

// The panel picture's last pixel column and row.
constexpr double panel_last_x = 1439;
constexpr double panel_last_y = 899;

// Clamping comes before scaling, so a point off the picture lands on its edge: x 2000 becomes
// 1439, then 919.3611, then 919.36.
double to_css(float px, double largest)
{
    double const clamped = std::clamp(static_cast<double>(px), 0.0, largest);
    return std::round(clamped * vrpanel_css_per_px * 100.0) / 100.0;
}

}

std::optional<std::pair<double, double>> panel_px_to_css(float x, float y)
{
    // Clamping would not turn a NaN into a number, and would move an infinity to an edge as if it
    // were a real point.
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return std::pair { to_css(x, panel_last_x), to_css(y, panel_last_y) };
}

std::string_view vr_pointer_word(VrPointerKind kind)
{
    switch (kind) {
    case VrPointerKind::Down:
        return "down";
    case VrPointerKind::Move:
        return "move";
    case VrPointerKind::Up:
        return "up";
    case VrPointerKind::Cancel:
        return "cancel";
    }
    // A value outside the enumeration ends the gesture instead of pressing or moving.
    return "cancel";
}

}
