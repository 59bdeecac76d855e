// SPDX-License-Identifier: MIT
// Brings a new Engine to life: the clean-up of old temporary files, the long-lived loops
// and the start-up tasks.
#pragma once

#include <memory>

namespace velmarin {

class Engine;

/// Starts, in order: the clean-up of the clip work folder's old files on the pool, the
/// VRChat watch and the day loop among the engine's loops, and the account refresh (which
/// also hands over the analytics events held back). Called once, right after the Engine
/// was made; never fails.
void start_background_workers(std::shared_ptr<Engine> const& engine);

}
