// SPDX-License-Identifier: MIT
#include "app/update/update_push.h"

#include "app/engine/engine.h"
#include "app/engine/status.h"
#include "app/remote_ui/page_scripts.h"
#include "core/api/web_url.h"

namespace velmarin {

namespace {

// Records a new update state and spreads it. The comparison and the store share one hold of the
// state lock, so of two equal updates arriving together only the first goes on. The lock is
// released before the status goes out and the script runs in the main window and the VR panel,
// each only if its page has the server's origin.
bool same_update(UpdateStatus const& a, UpdateStatus const& b)
{
    return a.state == b.state && a.version == b.version && a.done == b.done && a.total == b.total && a.reason == b.reason
        && a.requested == b.requested;
}

}

void push_update_status(Engine& engine, UpdateStatus status)
{
    std::string server;
    {
        auto state = lock_state(engine);
        if (same_update(state->update, status))
            return;
        state->update = status;
        // Copied because the origin check runs after the lock is released.
        server = state->settings.server_url;
    }
    emit_status(engine);
    auto script = update_push_script(status);
    if (!script)
        return;
    // Only pages of the server get the state: the main window's and the VR panel's.
    auto on_server = [&](std::optional<std::string> const& shown) {
        if (!shown)
            return false;
        auto page = parse_url(*shown);
        return page && is_server_origin(server, *page);
    };
    if (on_server(engine.app->main_window_url()))
        engine.app->eval_in_main(*script);
    if (on_server(engine.app->vrpanel_url()))
        engine.app->eval_in_vrpanel(*script);
}

}
