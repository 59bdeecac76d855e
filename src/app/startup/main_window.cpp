// SPDX-License-Identifier: MIT
#include "app/startup/main_window.h"

#include "app/capture_flow/desktop_meta.h"
#include "app/engine/account_prefs.h"
#include "app/engine/engine.h"
#include "app/remote_ui/remote_ui.h"
#include "app/startup/application.h"
#include "app/startup/desktop_page.h"
#include "app/startup/main_window_geometry.h"
#include "app/startup/run_events.h"
#include "core/api/web_url.h"
#include "core/diag.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Signed out, or a clip waits for the player's OK; false before the Engine exists.
bool needs_desktop_page(Application& app)
{
    auto engine = app.engine();
    if (!engine)
        return false;
    // One lock covers both conditions, so they are judged on the same state. It is released on
    // return, before the caller touches the window.
    auto state = lock_state(*engine);
    return !signed_in(*state) || state->capture.holds<CaptureReady>();
}

}

void open_main_window(Application& app, bool start_hidden)
{
    auto* application = &app;
    RemoteUiParts parts;
    parts.shell = &app.shell();
    parts.tasks = app.tasks();
    parts.engine = [application] { return application->engine(); };
    parts.granted = app.granted_origins();
    if (auto path = window_state_path())
        parts.data_dir = path->parent_path();
    parts.primary_monitor = [application]() -> std::optional<MonitorSize> {
        for (auto const& monitor : application->shell().monitors()) {
            if (!monitor.primary)
                continue;
            // The shell gives logical pixels; the size rule works from physical ones.
            double const scale = monitor.scale_factor;
            // Multiplying restores the physical size: a work area of 1536 by 824 at scale 1.25
            // gives 1920 by 1030. The cast drops any fraction.
            return MonitorSize { static_cast<std::int32_t>(monitor.work_area.width * scale),
                static_cast<std::int32_t>(monitor.work_area.height * scale), scale };
        }
        return std::nullopt;
    };
    parts.prepare_main_window = [application](platform::shell::WindowSpec& description) {
        // The geometry object is made before the window, so that its hook can be part of the
        // description. The hook keeps a raw pointer while ownership moves to the application,
        // which must hold the object for as long as the window can report changes.
        auto geometry = std::make_unique<MainWindowGeometry>(application->shell(), "main");
        description.hooks.close_requested = hide_on_close(*application, "main");
        description.hooks.geometry_changed = [raw = geometry.get()] { raw->window_changed(); };
        application->set_main_geometry(std::move(geometry));
    };
    parts.restore_main_placement = [application](platform::shell::WebWindow&) {
        if (auto* geometry = application->main_geometry())
            load_window_state(application->window_state_cache(), *geometry, window_state_path());
    };
    parts.show_main_window = [application] { show_main_window(*application); };
    parts.note_first_launch = [](Engine& engine) { note_first_launch(engine); };
    auto ui = RemoteUi::make(std::move(parts));
    // The application gets the UI before the opening task starts, so `show_main_window` can
    // already find it and ask for a visible window while "main" does not exist yet.
    app.set_remote_ui(ui);
    ui->spawn_open_remote_ui(start_hidden);
}

void show_main_window(Application& app)
{
    // This comes before showing, so the window is already on its way to the desktop page when it
    // comes forward. A window that is there already is not loaded again.
    if (needs_desktop_page(app) && !main_shows_desktop_page(app))
        reload_desktop_page(app, false);
    if (auto* window = app.shell().window("main")) {
        window->show();
        window->focus();
    } else if (auto ui = app.remote_ui()) {
        // Still being made (the server is probed first): it is made shown.
        ui->show_once_made();
    }
    if (auto engine = app.engine()) {
        note_first_launch(*engine);
        spawn_task(*engine, "kept-clips", [engine] { post_kept_clips_task(*engine); });
    }
}

void open_guide_page(Application& app)
{
    show_main_window(app);
    // In this state `show_main_window` has already steered the window towards the desktop page;
    // opening the guide would lead away from the sign-in or the waiting clip.
    if (needs_desktop_page(app))
        return;
    auto* window = app.shell().window("main");
    if (!window)
        return;
    auto current = window->current_url();
    auto server = managed_server_url(app);
    if (!current || !server)
        return;
    auto url = parse_url(*current);
    if (!url || !is_server_origin(*server, *url))
        return;
    if (is_desktop_page(*url))
        navigate_main_next(app, "/?guide=1");
    else
        window->evaluate_script(guide_open_script);
}

void reload_main_server_page(Application& app)
{
    auto engine = app.engine();
    auto* window = app.shell().window("main");
    // The state lock is a temporary that ends with this statement. Keeping it would hold the state
    // locked when `show_main_window` locks it again below.
    bool const token = engine && signed_in(*lock_state(*engine));
    if (token && window) {
        auto current = window->current_url();
        auto server = managed_server_url(app);
        Result<Url> url = current ? parse_url(*current) : fail(std::string("no page"));
        Result<Url> origin = server ? parse_server_url(*server) : fail(std::string("no server"));
        // Comparing origins lets any path or query of the service match. A missing page or server
        // is an error value here, so the navigation is skipped and the window is still shown.
        if (url && origin && url_origin(*url) == url_origin(*origin)) {
            if (is_desktop_page(*url)) {
                reload_desktop_page(app, true);
            } else {
                // A failed navigation only leaves the page where it is.
                (void)window->navigate(url_origin(*origin) + "/");
            }
        }
    }
    show_main_window(app);
}

}
