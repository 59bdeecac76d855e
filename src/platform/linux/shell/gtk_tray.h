// SPDX-License-Identifier: MIT
// The tray icon as a StatusNotifierItem of the program's own on the session bus: the icon,
// its title and its menu (exported with libdbusmenu), registered with the desktop's
// StatusNotifierWatcher whenever one is there. The host's Activate (sent on a left click
// where the desktop does so) is the icon's left click; hosts that send none open the menu,
// and their secondary activation chooses a menu item.
#pragma once

#include "platform/shell/tray.h"

#include <memory>

#include <gio/gio.h>

// The library's own C declarations, repeated so its header stays out of ours.
// NOLINTBEGIN(modernize-use-using,bugprone-reserved-identifier)
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
// NOLINTEND(modernize-use-using,bugprone-reserved-identifier)

namespace velmarin::platform::shell {

class GtkTray final : public Tray {
public:
    /// Fails when the menu cannot be made. Without a session bus the tray exists and no
    /// desktop shows it.
    static Result<std::unique_ptr<GtkTray>> create(TraySpec description);
    ~GtkTray() override;
    GtkTray(GtkTray const&) = delete;
    GtkTray& operator=(GtkTray const&) = delete;

    std::string const& id() const override { return m_spec.id; }
    Result<void> set_menu(std::vector<TrayMenuItem> items) override;
    std::vector<TrayMenuItem> const& menu() const override { return m_spec.menu; }
    void set_tooltip(std::string_view tooltip) override;

private:
    explicit GtkTray(TraySpec description);
    static void on_method(GDBusConnection*, gchar const* sender, gchar const* path, gchar const* interface, gchar const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, gchar const* sender, gchar const* path, gchar const* interface, gchar const* property,
        GError** error, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, gchar const* name, gchar const* owner, gpointer self);
    void chosen(std::string const& id);
    void signal(char const* name, GVariant* parameters = nullptr);

    TraySpec m_spec;
    std::string m_path;
    std::string m_menu_path;
    GDBusConnection* m_bus { nullptr };
    guint m_object { 0 };
    guint m_watcher_watch { 0 };
    DbusmenuServer* m_menu { nullptr };
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
};

}
