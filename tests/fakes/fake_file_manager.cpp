// SPDX-License-Identifier: MIT
#include "fakes/fake_file_manager.h"

#include "fakes/bus_peer.h"

#include <gio/gio.h>

#include <mutex>

namespace velmarin::fakes {

namespace {

// Stands in for the desktop's file manager on a test's bus. BusObjectServer passes calls on its
// own thread to Impl::on_method, which stores the URIs of each ShowItems call, and the test reads
// them back with shown() under the same mutex.
constexpr char const* introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

}

struct FakeFileManager::Impl {
    mutable std::mutex lock;
    std::vector<std::vector<std::string>> shown;
    // Last: its thread calls the handler below until the server is gone.
    std::unique_ptr<BusObjectServer> server;

    // GDBus passes the Impl back as `data`. The other two methods get the same empty reply but
    // leave no record.
    static void on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* items = nullptr;
            gchar const* startup = nullptr;
            // "as" hands over an iterator that must be freed, while "&s" borrows text owned by the
            // message, so each URI is copied.
            g_variant_get(parameters, "(as&s)", &items, &startup);
            std::vector<std::string> uris;
            gchar const* uri = nullptr;
            while (g_variant_iter_next(items, "&s", &uri))
                uris.emplace_back(uri);
            g_variant_iter_free(items);
            std::lock_guard guard(self->lock);
            self->shown.push_back(std::move(uris));
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
};

FakeFileManager::FakeFileManager(std::string const& bus_address)
    : m_impl(std::make_unique<Impl>())
{
    static GDBusInterfaceVTable const vtable { &Impl::on_method, nullptr, nullptr, {} };
    m_impl->server = std::make_unique<BusObjectServer>(bus_address,
        BusObject { introspection, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", &vtable, m_impl.get() },
        "fake file manager");
}

// Stops the server before the lock and the list that its thread uses go away.
FakeFileManager::~FakeFileManager() { m_impl->server.reset(); }

std::vector<std::vector<std::string>> FakeFileManager::shown() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->shown;
}

}
