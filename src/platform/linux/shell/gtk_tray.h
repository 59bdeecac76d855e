// SPDX-License-Identifier: MIT
// The tray icon on the desktop's StatusNotifierItem host (libayatana-appindicator): an
// icon with a title and an exported menu. Such hosts open the menu on a click and report
// no clicks of their own; the secondary activation chooses a menu item instead.
#pragma once

#include "platform/shell/tray.h"

#include <memory>

#include <gtk/gtk.h>

// The library's own C declaration, repeated so its header stays out of ours.
// NOLINTNEXTLINE(modernize-use-using,bugprone-reserved-identifier)
typedef struct _AppIndicator AppIndicator;

namespace velmarin::platform::shell {

class GtkTray final : public Tray {
public:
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
    void chosen(std::string const& id);

    TraySpec m_spec;
    GDBusConnection* m_bus { nullptr };
    AppIndicator* m_indicator { nullptr };
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
};

}
