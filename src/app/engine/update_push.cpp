// SPDX-License-Identifier: MIT
#include "app/engine/update_push.h"

#include "app/engine/engine.h"
#include "app/engine/status.h"

namespace velmarin {

namespace {

// Stores a new update state and emits the status only when one of the six compared fields differs.
bool same_update(UpdateStatus const& a, UpdateStatus const& b)
{
    return a.state == b.state && a.version == b.version && a.done == b.done && a.total == b.total && a.reason == b.reason
        && a.requested == b.requested;
}

}

void push_update_status(Engine& engine, UpdateStatus status)
{
    {
        auto state = lock_state(engine);
        if (same_update(state->update, status))
            return;
        state->update = std::move(status);
    }
    // `emit_status` takes the state lock itself, so the scope above must have ended first.
    emit_status(engine);
}

}
