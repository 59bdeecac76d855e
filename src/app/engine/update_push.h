// SPDX-License-Identifier: MIT
// A changed self-update state: into the status.
#pragma once

#include "app/engine/engine_state.h"

namespace velmarin {

class Engine;

/// Stores `status` as the update state. When any field differs from the stored one (state,
/// version, done, total, reason, requested), pushes the status; an unchanged state does
/// nothing more. Never holds the state lock across a shell call.
void push_update_status(Engine& engine, UpdateStatus status);

}
