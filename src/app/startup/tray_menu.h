// SPDX-License-Identifier: MIT
// The tray icon's menu in the UI language and what its items and clicks do.
#pragma once

#include "core/messages.h"
#include "platform/shell/tray.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

class Application;

/// The id of the program's one tray icon.
inline constexpr std::string_view tray_icon_id = "main";

/// The menu in `lang`: "open", "logs", "guide_hide" only while `guide_active`, "quit".
std::vector<platform::shell::TrayMenuItem> tray_menu_items(Lang lang, bool guide_active);

/// The menu for `lang`, with "guide_hide" while the managed Engine's guide applies (never
/// before the Engine is managed). Takes the state lock briefly; callers must not hold it.
std::vector<platform::shell::TrayMenuItem> build_tray_menu(Application& app, Lang lang);

/// Puts a freshly built menu in the current UI language on the tray icon; nothing when
/// there is no icon yet. Failures are dropped (main thread).
void refresh_tray_menu(Application& app);

/// A chosen menu item (main thread): "open" shows the main window, "logs" brings the
/// service's page back, "quit" ends the program with exit code 0, "guide_hide" turns the
/// guide off and rebuilds the menu. Ids are compared byte for byte; others do nothing.
void on_tray_menu_event(Application& app, std::string const& id);

/// A mouse event on the icon (main thread): the release of the left button shows the main
/// window; every other event does nothing.
void on_tray_icon_event(Application& app, platform::shell::TrayIconEvent const& event);

}
