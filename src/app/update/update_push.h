// SPDX-License-Identifier: MIT
// A changed self-update state: into the status, and into the service's page that "main"
// shows.
#pragma once

#include "app/engine/engine_state.h"

namespace velmarin {

class Engine;

/// Stores `status` as the update state. When any field differs from the stored one (state,
/// version, done, total, reason, requested), pushes the status and runs the update script
/// in the window "main" when it shows a page of the server's origin; an unchanged state
/// does nothing more. Never holds the state lock across a shell call.
void push_update_status(Engine& engine, UpdateStatus status);

}
