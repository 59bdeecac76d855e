// SPDX-License-Identifier: MIT
// The prompt to capture in a world the player has just joined.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>

namespace velmarin {

/// Waits, then prompts for the world joined as join number `join_count` unless one of
/// the skip reasons holds.
void new_world_nudge(Engine& engine, std::uint64_t join_count);

}
