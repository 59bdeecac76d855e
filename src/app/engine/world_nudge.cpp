// SPDX-License-Identifier: MIT
#include "app/engine/world_nudge.h"

namespace velmarin {

void new_world_nudge(Engine&, std::uint64_t) { }

}
