// SPDX-License-Identifier: MIT
#include "platform/linux/shell/gtk_tray.h"

#include "platform/shell/main_thread.h"

#include <libayatana-appindicator/app-indicator.h>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform::shell {

namespace {

// What a menu item's "activate" handler needs; freed with the item.
struct ItemTarget {
    std::weak_ptr<bool> alive;
    std::function<void(std::string const&)> chosen;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto* target = static_cast<ItemTarget*>(data);
    if (target->alive.lock())
        target->chosen(target->id);
}

void free_item_target(gpointer data, GClosure*)
{
    delete static_cast<ItemTarget*>(data);
}

// The indicator's own id: unique on the desktop, letters, digits and "-" only.
std::string indicator_id(std::string const& id)
{
    std::string out = "velmarin-";
    for (char c : id)
        out += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '-';
    return out;
}

void show_folder_to_icon_theme(std::string const& folder)
{
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme || folder.empty())
        return;
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool listed = false;
    for (gint i = 0; i < count && !listed; ++i)
        listed = folder == paths[i];
    g_strfreev(paths);
    if (!listed)
        gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}

GtkTray::GtkTray(TraySpec description)
    : m_spec(std::move(description))
{
}

Result<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec description)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    std::unique_ptr<GtkTray> tray(new GtkTray(std::move(description)));
    // The indicator asks for the session bus and watches for the panel at the same time;
    // when the panel's answer comes before the bus, it never registers its icon. With the
    // bus already made, the bus comes first. Without a bus the indicator falls back on its
    // own, so a failure here is not one of the tray.
    tray->m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto const& icon = tray->m_spec.icon;
    std::string const folder = icon.parent_path().string();
    std::string const name = icon.stem().string();
    // Without a panel the indicator falls back to an icon of its own and looks for the
    // icon's folder in the default icon theme's search path; a folder it does not find
    // makes it read past the end of that list and crash. With the folder listed there it
    // stops at it (and the fallback icon finds the picture).
    show_folder_to_icon_theme(folder);
    tray->m_indicator = app_indicator_new_with_path(indicator_id(tray->m_spec.id).c_str(), name.c_str(),
        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (!tray->m_indicator)
        return fail(std::string("The tray icon cannot be made"));
    app_indicator_set_title(tray->m_indicator, tray->m_spec.tooltip.c_str());
    auto items = std::move(tray->m_spec.menu);
    TRY(tray->set_menu(std::move(items)));
    app_indicator_set_status(tray->m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

GtkTray::~GtkTray()
{
    m_alive.reset();
    if (m_indicator) {
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_indicator);
    }
    if (m_bus)
        g_object_unref(m_bus);
}

Result<void> GtkTray::set_menu(std::vector<TrayMenuItem> items)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    GtkWidget* menu = gtk_menu_new();
    if (!menu)
        return fail(std::string("The tray menu cannot be made"));
    GtkWidget* secondary = nullptr;
    for (auto const& item : items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
        if (!entry) {
            gtk_widget_destroy(menu);
            return fail("The tray menu item " + item.id + " cannot be made");
        }
        auto* target = new ItemTarget { m_alive, [this](std::string const& id) { chosen(id); }, item.id };
        g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activate), target, free_item_target, GConnectFlags {});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        gtk_widget_show(entry);
        if (item.id == m_spec.secondary_activation_item)
            secondary = entry;
    }
    // The old menu's item stops being the target before the old menu goes; the indicator
    // takes its own reference to the new menu, the floating one ends with the old menu.
    app_indicator_set_secondary_activate_target(m_indicator, nullptr);
    app_indicator_set_menu(m_indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(m_indicator, secondary);
    m_spec.menu = std::move(items);
    return {};
}

void GtkTray::set_tooltip(std::string_view tooltip)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    m_spec.tooltip = std::string(tooltip);
    app_indicator_set_title(m_indicator, m_spec.tooltip.c_str());
}

void GtkTray::chosen(std::string const& id)
{
    if (m_spec.on_menu)
        m_spec.on_menu(id);
}

}
