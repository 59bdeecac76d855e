// SPDX-License-Identifier: MIT
#include "app/startup/run_events.h"

#include "app/engine/engine.h"
#include "app/startup/application.h"
#include "core/diag.h"

namespace velmarin {

// Turns a window's close request into hiding it, and ends the engine's work once the event loop is
// over; both paths save the window state while the windows still exist.
bool on_window_close_requested(Application& app, std::string_view label)
{
    if (label == "main")
        save_window_state(app);
    if (auto* window = app.shell().window(label))
        window->hide();
    return true;
}

std::function<bool()> hide_on_close(Application& app, std::string label)
{
    // The hook owns its label but only refers to `app`, which must outlive it.
    return [&app, label = std::move(label)] { return on_window_close_requested(app, label); };
}

void on_exit_event(Application& app)
{
    diag_log("[boot] 終了します");
    save_window_state(app);
    auto engine = app.engine();
    if (!engine)
        return;
    shutdown_engine(*engine);
}

}
