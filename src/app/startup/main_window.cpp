// SPDX-License-Identifier: MIT
#include "app/startup/main_window.h"

#include "app/engine/engine.h"
#include "app/engine/kept_clips.h"
#include "app/startup/application.h"
#include "app/startup/main_window_geometry.h"
#include "app/startup/run_events.h"
#include "app/webui/desktop_page.h"
#include "core/api/web_url.h"
#include "core/diag.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

constexpr std::int32_t main_min_width = 400;
constexpr std::int32_t main_min_height = 560;

// Signed out, or a clip waits for the player's OK; false before the Engine exists.
bool needs_desktop_page(Application& app)
{
    auto engine = app.engine();
    if (!engine)
        return false;
    auto state = lock_state(*engine);
    return !signed_in(*state) || std::holds_alternative<CaptureReady>(state->capture);
}

}

void open_main_window(Application& app, bool start_hidden)
{
    auto& shell = app.shell();
    auto geometry = std::make_unique<MainWindowGeometry>(shell, "main");
    platform::shell::WindowSpec spec;
    spec.label = "main";
    spec.title = std::string(product_name(current_lang()));
    spec.url = shell.local_url("/offline.html");
    spec.min_width = main_min_width;
    spec.min_height = main_min_height;
    spec.visible = false;
    spec.hooks.close_requested = hide_on_close(app, "main");
    spec.hooks.geometry_changed = [raw = geometry.get()] { raw->window_changed(); };
    auto window = shell.create_window(std::move(spec));
    if (!window) {
        diag_log(fmt::format("[ui] メインの窓を作れませんでした: {}", window.error().full_text()));
        return;
    }
    app.set_main_geometry(std::move(geometry));
    load_window_state(app.window_state_cache(), *app.main_geometry(), window_state_path());
    if (!start_hidden) {
        (*window)->show();
        (*window)->focus();
    }
}

void show_main_window(Application& app)
{
    if (needs_desktop_page(app) && !main_shows_desktop_page(app))
        reload_desktop_page(app, false);
    if (auto* window = app.shell().window("main")) {
        window->show();
        window->focus();
    }
    if (auto engine = app.engine())
        spawn_task(*engine, "kept-clips", [engine] { post_kept_clips(*engine); });
}

void open_guide_page(Application& app)
{
    show_main_window(app);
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
    bool const token = engine && signed_in(*lock_state(*engine));
    if (token && window) {
        auto current = window->current_url();
        auto server = managed_server_url(app);
        Result<Url> url = current ? parse_url(*current) : fail(std::string("no page"));
        Result<Url> origin = server ? parse_server_url(*server) : fail(std::string("no server"));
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
