// SPDX-License-Identifier: MIT
#include "platform/linux/shell/gtk_tray.h"

#include "platform/shell/main_thread.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

// Exports one tray icon on the session bus as an object with properties and methods that the
// desktop's host reads and calls, beside a separately exported menu. Creation makes the menu
// first, then the object, then the watch that announces the object's path to each watcher that
// appears. Hosts pull their data from the stored spec through the property callback, and a change
// is only signalled so that they read again. Clicks and menu choices travel back to the two
// callbacks of the spec. The callbacks hold a raw pointer to the tray, so its destructor ends the
// watch and the registration.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform::shell {

namespace {

constexpr char const* item_interface = "org.kde.StatusNotifierItem";
constexpr char const* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* watcher_path = "/StatusNotifierWatcher";
constexpr int register_timeout_ms = 5000;

// The item as hosts read it (the StatusNotifierItem interface, with the secondary activation
// of Ayatana's hosts).
constexpr char const* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="XAyatanaSecondaryActivate"><arg name="timestamp" type="u" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Null when the XML does not parse or lacks the interface; `create` then leaves the tray off the
// bus, as it does without a session bus.
GDBusInterfaceInfo* item_info()
{
    // Parsed once and kept for the life of the process, as GDBus keeps registered infos.
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, item_interface) : nullptr;
}

// What a menu item's "item-activated" handler needs; freed with the item.
struct ItemTarget {
    // Expires when the tray's destructor resets `m_alive`. An item can outlive the tray if
    // something else still holds it, and `chosen` captures the tray's bare pointer, so this must
    // be checked before every call.
    std::weak_ptr<bool> alive;
    std::function<void(std::string const&)> chosen;
    std::string id;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data)
{
    auto* target = static_cast<ItemTarget*>(data);
    if (target->alive.lock())
        target->chosen(target->id);
}

void free_item_target(gpointer data, GClosure*)
{
    delete static_cast<ItemTarget*>(data);
}

// The item's own name for hosts, and the end of its object path: letters, digits and "_".
std::string item_id(std::string const& id, char other)
{
    std::string out;
    // Works byte by byte: "main.tray-1" becomes "main_tray_1" with "_" and "main-tray-1" with "-".
    // An object path admits only letters, digits and "_" between its slashes, so the path must use
    // "_".
    for (char c : id)
        out += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : other;
    return out;
}

// A label as the exported menu shows it: "_" marks an access key there, "__" is an "_".
std::string menu_label(std::string const& label)
{
    std::string out;
    for (char c : label) {
        // "save_all" goes out as "save__all" and shows as "save_all"; left single, the "_" would
        // vanish and make "a" an access key.
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

// An empty array has no element to take its type from, so the type is given. The result is a
// floating reference, which the reply or the enclosing tuple takes over.
GVariant* no_pixmaps()
{
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}

GtkTray::GtkTray(TraySpec description)
    : m_spec(std::move(description))
{
    // The id "main" gives "/StatusNotifierItem/main" and the menu path
    // "/StatusNotifierItem/main/Menu". Both are fixed here, before anything is exported under
    // them.
    m_path = "/StatusNotifierItem/" + item_id(m_spec.id, '_');
    m_menu_path = m_path + "/Menu";
}

Result<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec description)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    // From here each early return destroys a partly built tray; the destructor therefore tests
    // each handle before it releases it.
    std::unique_ptr<GtkTray> tray(new GtkTray(std::move(description)));
    tray->m_menu = dbusmenu_server_new(tray->m_menu_path.c_str());
    if (!tray->m_menu)
        return fail(std::string("The tray menu cannot be made"));
    // Taken out of the spec first because `set_menu` writes the same field; it puts the items back
    // once the menu stands.
    auto items = std::move(tray->m_spec.menu);
    TRY(tray->set_menu(std::move(items)));

    tray->m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto* info = item_info();
    if (!tray->m_bus || !info)
        return tray;
    static GDBusInterfaceVTable const vtable { &GtkTray::on_method, &GtkTray::on_property, nullptr, {} };
    // The bare pointer stays good when the tray's ownership moves to the caller, since the object
    // itself does not move. The object is registered before the watch starts, so a host told of
    // the path finds something there. A failed registration leaves 0, which `signal` and the
    // destructor take as "not exported".
    tray->m_object = g_dbus_connection_register_object(tray->m_bus, tray->m_path.c_str(), info, &vtable, tray.get(), nullptr, nullptr);
    // Registered with every watcher that comes, a restarted one too.
    tray->m_watcher_watch = g_bus_watch_name_on_connection(
        tray->m_bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, &GtkTray::on_watcher_appeared, nullptr, tray.get(), nullptr);
    return tray;
}

GtkTray::~GtkTray()
{
    // Goes first, so that a menu item still held elsewhere finds the tray gone.
    m_alive.reset();
    if (m_watcher_watch)
        g_bus_unwatch_name(m_watcher_watch);
    if (m_object) {
        // Hosts that keep the item drop it when it says it is no longer active.
        signal("NewStatus", g_variant_new("(s)", "Passive"));
        // Must follow the signal above, which is sent under this registration, and precede the
        // release of the connection.
        g_dbus_connection_unregister_object(m_bus, m_object);
    }
    if (m_menu)
        g_object_unref(m_menu);
    if (m_bus)
        g_object_unref(m_bus);
}

void GtkTray::on_watcher_appeared(GDBusConnection* bus, gchar const*, gchar const* owner, gpointer data)
{
    auto* self = static_cast<GtkTray*>(data);
    // The item names its object path; the watcher takes the caller's connection for it.
    g_dbus_connection_call(bus, owner, watcher_path, watcher_name, "RegisterStatusNotifierItem", g_variant_new("(s)", self->m_path.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, register_timeout_ms, nullptr, nullptr, nullptr);
}

void GtkTray::on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant*,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<GtkTray*>(data);
    // Answered before the work, so the host does not wait for the program's callback. No method in
    // the XML returns a value, hence the null, and the call takes over the invocation, which must
    // not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string_view const name = method;
    if (name == "Activate") {
        // What the host reports is the left button's click, once it is released.
        if (self->m_spec.on_icon)
            self->m_spec.on_icon(TrayIconEvent { TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up });
    } else if (name == "SecondaryActivate" || name == "XAyatanaSecondaryActivate") {
        if (!self->m_spec.secondary_activation_item.empty())
            self->chosen(self->m_spec.secondary_activation_item);
    }
    // ContextMenu: the host shows the exported menu itself. Scroll: nothing.
}

GVariant* GtkTray::on_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GError** error, gpointer data)
{
    auto* self = static_cast<GtkTray*>(data);
    std::string_view const name = property;
    auto const& icon = self->m_spec.icon;
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(("velmarin-" + item_id(self->m_spec.id, '-')).c_str());
    if (name == "Title")
        return g_variant_new_string(self->m_spec.tooltip.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    // An icon at "/opt/app/icons/tray.png" is served as the name "tray" with the theme path
    // "/opt/app/icons"; the host joins the two to find the file.
    if (name == "IconName")
        return g_variant_new_string(icon.stem().c_str());
    if (name == "IconThemePath")
        return g_variant_new_string(icon.parent_path().c_str());
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return no_pixmaps();
    // The "@" puts the ready-made empty pixmap array into the tuple as it is. The fields are icon
    // name, pixmaps, title and text; only the title is filled.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->m_spec.tooltip.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (name == "Menu")
        return g_variant_new_object_path(self->m_menu_path.c_str());
    // GDBus needs the error set whenever null is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

// Builds the whole new menu before the server sees it, so a failure on the way leaves the old menu
// and the stored items as they were.
Result<void> GtkTray::set_menu(std::vector<TrayMenuItem> items)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    if (!root)
        return fail(std::string("The tray menu cannot be made"));
    for (auto const& item : items) {
        DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
        if (!entry) {
            // Frees the entries already added too, as the root holds them.
            g_object_unref(root);
            return fail("The tray menu item " + item.id + " cannot be made");
        }
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.label).c_str());
        // The id is copied because `items` is moved from below, while the target lives as long as
        // its menu item. The signal connection owns the target and frees it through
        // `free_item_target`.
        auto* target = new ItemTarget { m_alive, [this](std::string const& id) { chosen(id); }, item.id };
        g_signal_connect_data(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), target, free_item_target, GConnectFlags {});
        dbusmenu_menuitem_child_append(root, entry);
        g_object_unref(entry); // the root holds it
    }
    // The server holds the new root; the old one goes with its items and their targets.
    dbusmenu_server_set_root(m_menu, root);
    g_object_unref(root);
    m_spec.menu = std::move(items);
    return {};
}

void GtkTray::set_tooltip(std::string_view tooltip)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    // Stored before the signals, which carry no text: hosts answer them by reading Title and
    // ToolTip again, and both come from this field.
    m_spec.tooltip = std::string(tooltip);
    signal("NewTitle");
    signal("NewToolTip");
}

// Takes over a floating `parameters` in either case: the emission consumes it, and without an
// exported object it is sunk and released here, so callers never free it.
void GtkTray::signal(char const* name, GVariant* parameters)
{
    if (m_object)
        g_dbus_connection_emit_signal(m_bus, nullptr, m_path.c_str(), item_interface, name, parameters, nullptr);
    else if (parameters)
        g_variant_unref(g_variant_ref_sink(parameters));
}

// Menu clicks and the host's secondary activation both end here, so the program cannot tell them
// apart.
void GtkTray::chosen(std::string const& id)
{
    if (m_spec.on_menu)
        m_spec.on_menu(id);
}

}
