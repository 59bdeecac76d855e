// SPDX-License-Identifier: MIT
#include "app/startup/desktop_page.h"

#include "app/engine/engine.h"
#include "app/startup/application.h"
#include "core/api/web_url.h"

namespace velmarin {

namespace {

std::optional<Url> main_url(Application& app)
{
    auto* window = app.shell().window("main");
    if (!window)
        return std::nullopt;
    auto current = window->current_url();
    if (!current)
        return std::nullopt;
    auto url = parse_url(*current);
    return url ? std::optional<Url>(std::move(*url)) : std::nullopt;
}

// Sends "main" to the desktop page when it shows a page of the service's origin. On the
// main thread the window's own address is read (the shown document's: a navigation not yet
// committed does not count); the engine's threads take `navigate_main_to_desktop`, which
// reads the shell's snapshot.
bool navigate_desktop(Application& app, bool start, std::optional<std::string_view> next)
{
    auto server = managed_server_url(app);
    auto current = main_url(app);
    if (!server || !current || !is_server_origin(*server, *current))
        return false;
    auto target = desktop_page_url(*server, start, next);
    if (!target)
        return false;
    auto* window = app.shell().window("main");
    return window && window->navigate(target->text());
}

}

std::optional<std::string> managed_server_url(Application& app)
{
    auto engine = app.engine();
    if (!engine)
        return std::nullopt;
    return server_url(*engine);
}

bool main_shows_desktop_page(Application& app)
{
    auto current = main_url(app);
    return current && is_desktop_page(*current);
}

void reload_desktop_page(Application& app, bool start)
{
    // A window elsewhere (the offline page) stays where it is.
    navigate_desktop(app, start, std::nullopt);
}

bool navigate_main_next(Application& app, std::string_view path)
{
    return navigate_desktop(app, true, path);
}

}
