// SPDX-License-Identifier: MIT
// The service's desktop page in the window "main": whether the window shows it, and
// sending the window back to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

class Application;

/// True when the window "main" shows a page whose path is "/desktop" or starts with
/// "/desktop/" (main thread).
bool main_shows_desktop_page(Application& app);

/// When the window "main" shows a page of the service's origin, sends it to the desktop
/// page (with the start flag when `start`); otherwise nothing (main thread).
void reload_desktop_page(Application& app, bool start);

/// When the window "main" shows a page of the service's origin, sends it to the desktop
/// page with the start flag and `path` as the next page; false when it could not (main
/// thread).
bool navigate_main_next(Application& app, std::string_view path);

/// The configured server URL of the managed Engine; nothing before the Engine exists.
std::optional<std::string> managed_server_url(Application& app);

}
