// SPDX-License-Identifier: MIT
#include "fakes/fake_status_notifier_watcher.h"

#include "fakes/bus_peer.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace velmarin::fakes {

namespace {

// Plays the desktop side of the tray protocol on a test's bus. Registrations arrive through a
// BusObjectServer, whose handlers append each item to a list under a lock and wake
// wait_for_item(). Reading and clicking go the other way, as blocking calls over a separate client
// connection, and need only the TrayItemRef that wait_for_item() returned, not the list.
// wait_for_menu() repeats read() until the labels match or time runs out.
constexpr char const* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* watcher_path = "/StatusNotifierWatcher";
constexpr char const* item_interface = "org.kde.StatusNotifierItem";
constexpr char const* menu_interface = "com.canonical.dbusmenu";
// Limits each single call. read() makes up to four of them in a row, so a very slow item can hold
// it for close to 12 seconds.
constexpr int call_timeout_ms = 3000;

// The argument and property types here have to agree with the format string in on_method() and the
// variants on_get_property() returns.
constexpr char const* watcher_interface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A property of the item, or nullptr.
GVariant* item_property(GDBusConnection* connection, TrayItemRef const& item, char const* name)
{
    // No error is collected: a timeout, a vanished item and an unknown property all end as a null
    // reply.
    GVariant* reply = g_dbus_connection_call_sync(connection, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", item_interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (!reply)
        return nullptr;
    GVariant* value = nullptr;
    // Unpacking "v" gives a reference of its own, so the value outlives the reply and the caller
    // has to release it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::optional<std::string> item_text(GDBusConnection* connection, TrayItemRef const& item, char const* name)
{
    GVariant* value = item_property(connection, item, name);
    if (!value)
        return std::nullopt;
    // A value of another type becomes an empty string, so nullopt means only that the call failed.
    // The text is copied before the variant that holds it is released.
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    return out;
}

}

struct FakeStatusNotifierWatcher::Impl {
    // The panel's own connection, for the calls to the items.
    GDBusConnection* client { nullptr };
    // Guards items, which the server's thread fills while a test's thread waits for or copies
    // them.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TrayItemRef> items;
    // Last: its thread calls the handlers below until the server is gone.
    std::unique_ptr<BusObjectServer> server;

    static void on_method(GDBusConnection* connection, gchar const* sender, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            gchar const* service = nullptr;
            // The text is borrowed from the parameters, and TrayItemRef copies it. From sender
            // ":1.5", "/Item" becomes ":1.5" with "/Item", while "org.x.Item" becomes that name
            // with "/StatusNotifierItem".
            g_variant_get(parameters, "(&s)", &service);
            // An item names either its object path (on the sender's connection) or a bus name.
            TrayItemRef item = service[0] == '/' ? TrayItemRef { sender, service } : TrayItemRef { service, "/StatusNotifierItem" };
            {
                std::lock_guard guard(self->lock);
                // Repeated registrations are not merged: an item that registers twice is listed
                // twice.
                self->items.push_back(item);
            }
            // Notified after the lock is released, so that the waiter does not wake only to block
            // on it.
            self->changed.notify_all();
            // This ends the invocation, and with it the borrowed text; the signal below is built
            // from the copied item.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            std::string const full = item.bus_name + item.path;
            g_dbus_connection_emit_signal(connection, nullptr, watcher_path, watcher_name, "StatusNotifierItemRegistered",
                g_variant_new("(s)", full.c_str()), nullptr);
        } else if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
            // Nothing is stored for a host, as the property below reports one in any case.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
        }
    }

    static GVariant* on_get_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GError** error,
        gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        // True from the start, so an item that asks before it registers already finds a host.
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0)
            return g_variant_new_int32(0);
        if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            // Held until the list is built, as a registration may grow items meanwhile. Each entry
            // joins bus name and path without a separator, ":1.5/Item" for example, the same text
            // the signal carries.
            std::lock_guard guard(self->lock);
            for (auto const& item : self->items)
                g_variant_builder_add(&list, "s", (item.bus_name + item.path).c_str());
            return g_variant_builder_end(&list);
        }
        // GDBus requires the error to be set whenever a property getter returns null.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
        return nullptr;
    }

    ~Impl()
    {
        // Ends the handlers first, while the mutex and the list they use still exist.
        server.reset();
        close_bus_peer(client);
    }
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(std::string const& bus_address)
    : m_impl(std::make_unique<Impl>())
{
    // Static, so that it outlives any server that was given its address.
    static GDBusInterfaceVTable const vtable { &Impl::on_method, &Impl::on_get_property, nullptr, {} };
    // Items may register before the client below is connected; the handlers use only the lock, the
    // condition and the list, which exist by now.
    m_impl->server = std::make_unique<BusObjectServer>(bus_address,
        BusObject { watcher_interface, watcher_path, watcher_name, &vtable, m_impl.get() }, "fake status notifier watcher");
    std::string error;
    m_impl->client = connect_bus_peer(bus_address, error);
    if (!m_impl->client)
        throw std::runtime_error("fake status notifier watcher: " + error);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() = default;

std::optional<TrayItemRef> FakeStatusNotifierWatcher::wait_for_item(std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_impl->lock);
    // The condition is checked before sleeping, so an item that registered earlier is returned at
    // once, and a spurious wake-up goes back to waiting.
    if (!m_impl->changed.wait_for(guard, limit, [&] { return !m_impl->items.empty(); }))
        return std::nullopt;
    // The latest registration, copied while the lock is still held: after two items, this is the
    // second.
    return m_impl->items.back();
}

std::optional<TrayItemView> FakeStatusNotifierWatcher::read(TrayItemRef const& item) const
{
    auto* client = m_impl->client;
    TrayItemView view;
    auto title = item_text(client, item, "Title");
    auto status = item_text(client, item, "Status");
    auto menu_path = item_text(client, item, "Menu");
    if (!title || !status || !menu_path)
        return std::nullopt;
    view.title = *title;
    view.status = *status;
    // Asks for the whole menu: parent 0 is the root, depth -1 means all levels, and an empty name
    // list means all properties.
    GVariant* reply = g_dbus_connection_call_sync(client, item.bus_name.c_str(), menu_path->c_str(), menu_interface, "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE,
        call_timeout_ms, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    guint32 revision = 0;
    gint32 root_id = 0;
    GVariant* root_props = nullptr;
    GVariantIter* children = nullptr;
    // The properties come as a new reference and the children as an allocated iterator; both are
    // released after the loop.
    g_variant_get(reply, "(u(i@a{sv}av))", &revision, &root_id, &root_props, &children);
    GVariant* child = nullptr;
    // Each step hands out a new reference to the child, released at the end of the pass. Only the
    // top level is read; the grandchildren are unpacked because the type has them, and their
    // iterator is freed.
    while (g_variant_iter_next(children, "v", &child)) {
        gint32 id = 0;
        GVariant* props = nullptr;
        GVariantIter* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &props, &grandchildren);
        TrayMenuEntry entry { id, {} };
        gchar const* label = nullptr;
        // The menu protocol lets an item leave out properties at their default, and the lookup
        // leaves the variable alone when the key is missing, so an entry without the property
        // counts as visible.
        gboolean visible = TRUE;
        g_variant_lookup(props, "visible", "b", &visible);
        // The label points into props and is copied before props is released. An entry without
        // one, such as a separator, stays in the view with an empty label.
        if (g_variant_lookup(props, "label", "&s", &label))
            entry.label = label;
        if (visible)
            view.menu.push_back(std::move(entry));
        g_variant_iter_free(grandchildren);
        g_variant_unref(props);
        g_variant_unref(child);
    }
    g_variant_iter_free(children);
    g_variant_unref(root_props);
    g_variant_unref(reply);
    return view;
}

std::optional<TrayItemView> FakeStatusNotifierWatcher::wait_for_menu(TrayItemRef const& item, std::vector<std::string> const& labels,
    std::chrono::milliseconds limit) const
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    std::optional<TrayItemView> last;
    while (true) {
        last = read(item);
        // The labels must agree in number and order; a failed read just counts as not there yet.
        if (last && menu_labels(*last) == labels)
            return last;
        // Checked after the read, so even a limit of zero reads once, and the caller gets the last
        // view to compare. A slow call can carry the wait past the limit.
        if (std::chrono::steady_clock::now() >= deadline)
            return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool FakeStatusNotifierWatcher::click(TrayItemRef const& item, std::int32_t id) const
{
    auto menu_path = item_text(m_impl->client, item, "Menu");
    if (!menu_path)
        return false;
    // The arguments are entry, event name, event data and timestamp; the data and the time are
    // only fillers here. A reply shows that the item answered the call, not what the click led to.
    GVariant* reply = g_dbus_connection_call_sync(m_impl->client, item.bus_name.c_str(), menu_path->c_str(), menu_interface, "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), guint32 { 0 }), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
        nullptr, nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

namespace {

// Calls the item's `method` with a point of the screen, as a host does on a click.
bool call_with_point(GDBusConnection* client, TrayItemRef const& item, char const* method)
{
    // An error reply also gives null, which is how activate() reports that an item refused the
    // call.
    GVariant* reply = g_dbus_connection_call_sync(client, item.bus_name.c_str(), item.path.c_str(), item_interface, method,
        g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

}

bool FakeStatusNotifierWatcher::secondary_activate(TrayItemRef const& item) const
{
    return call_with_point(m_impl->client, item, "SecondaryActivate");
}

bool FakeStatusNotifierWatcher::activate(TrayItemRef const& item) const
{
    return call_with_point(m_impl->client, item, "Activate");
}

std::vector<std::string> menu_labels(TrayItemView const& view)
{
    std::vector<std::string> out;
    // Hidden entries are already gone, as read() drops them; an entry without a label adds an
    // empty string.
    for (auto const& entry : view.menu)
        out.push_back(entry.label);
    return out;
}

}
