// SPDX-License-Identifier: MIT
// Time spans on the VR side's millisecond clock.
#pragma once

#include <cstdint>

namespace velmarin::vr {

/// Milliseconds from `since` to `now`; a clock value before `since` counts as none.
constexpr std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) { return now > since ? now - since : 0; }

}
