// SPDX-License-Identifier: MIT
// One pulse of a vibration pattern, as the notices name their patterns and the haptics
// queue plays them.
#pragma once

#include <cstdint>

namespace velmarin::vr {

/// A pulse `offset_ms` after the pattern starts, `duration_s` long, of strength
/// `amplitude` (0 to 1).
struct HapticPulse {
    std::uint64_t offset_ms { 0 };
    float duration_s { 0 };
    float amplitude { 0 };
    bool operator==(HapticPulse const&) const = default;
};

}
