// SPDX-License-Identifier: MIT
// The texts of the small wrist badge (the pill): its main line, the update line under it,
// its second line and its style.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin::vr {

/// The wrist badge's texts, as the wrist logic makes them for `draw_wrist_pill`.
struct CaptureTexts {
    std::string text;                // main line (the pill's title)
    std::optional<std::string> hint; // line under the plate (an update is ready)
    std::optional<std::string> sub;  // second line inside the plate
    std::uint8_t style { 0 };        // 0 time to the next alert, 1 recording, 2 capture possible, 3 clip to check
    bool operator==(CaptureTexts const&) const = default;
};

/// The pill picture's name for the same record.
using WristPill = CaptureTexts;

}
