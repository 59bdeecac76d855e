// SPDX-License-Identifier: MIT
// The system random source.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>

namespace velmarin::platform {

/// Fills `out` from the kernel's random source (getrandom). Fails only when the kernel
/// refuses; callers with a fallback use it then.
Result<void> fill_random(std::span<std::uint8_t> out);

}
