// SPDX-License-Identifier: MIT
// The program's icon in the desktop's notification area with its menu, known by an id.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform::shell {

/// One plain item of the tray menu.
struct TrayMenuItem {
    std::string id;
    std::string label;
    bool operator==(TrayMenuItem const&) const = default;
};

enum class TrayIconEventKind : std::uint8_t {
    Click = 1,
    DoubleClick,
    Enter,
    Move,
    Leave,
};
enum class TrayMouseButton : std::uint8_t {
    Left = 1,
    Right,
    Middle,
};
enum class TrayButtonState : std::uint8_t {
    Up = 1,
    Down,
};

/// A mouse event on the icon; button and state matter for clicks only.
struct TrayIconEvent {
    TrayIconEventKind kind { TrayIconEventKind::Click };
    TrayMouseButton button { TrayMouseButton::Left };
    TrayButtonState state { TrayButtonState::Up };
};

/// How a tray icon starts. The handlers run on the main thread.
struct TraySpec {
    std::string id;
    /// A picture file (PNG).
    std::filesystem::path icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    /// Called with the id of a chosen menu item.
    std::function<void(std::string const& id)> on_menu;
    /// Called for mouse events on the icon, where the desktop reports them: the desktop's
    /// activation of the icon (its left click, where it sends one) comes as the left
    /// button's release.
    std::function<void(TrayIconEvent const&)> on_icon;
    /// The menu item that the desktop's secondary activation of the icon (a middle click on
    /// most panels) chooses; empty for none. Desktops that send no activation open the menu
    /// on a left click; this is what stands in for it there.
    std::string secondary_activation_item;
};

/// Every member is called on the main thread.
class Tray {
public:
    virtual ~Tray() = default;
    virtual std::string const& id() const = 0;
    /// Replaces the menu; fails when the menu cannot be made.
    virtual Result<void> set_menu(std::vector<TrayMenuItem> items) = 0;
    /// The menu as last set.
    virtual std::vector<TrayMenuItem> const& menu() const = 0;
    virtual void set_tooltip(std::string_view tooltip) = 0;
};

}
