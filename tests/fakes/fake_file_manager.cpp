// SPDX-License-Identifier: MIT
#include "fakes/fake_file_manager.h"

#include "fakes/bus_peer.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmarin::fakes {

namespace {

constexpr char const* introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

}

struct FakeFileManager::Impl {
    GMainContext* context { g_main_context_new() };
    GDBusConnection* connection { nullptr };
    GDBusNodeInfo* node { nullptr };
    guint registration { 0 };
    std::atomic<bool> stopping { false };
    std::thread thread;

    mutable std::mutex lock;
    std::condition_variable changed;
    bool ready { false };
    std::string start_error;
    std::vector<std::vector<std::string>> shown;

    static void on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* items = nullptr;
            gchar const* startup = nullptr;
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

    void run(std::string address)
    {
        g_main_context_push_thread_default(context);
        auto finish_start = [&](std::string error) {
            std::lock_guard guard(lock);
            start_error = std::move(error);
            ready = true;
            changed.notify_all();
        };
        std::string problem;
        connection = connect_bus_peer(address, problem);
        if (!connection) {
            finish_start(problem.empty() ? "no bus" : problem);
            g_main_context_pop_thread_default(context);
            return;
        }
        node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static GDBusInterfaceVTable const vtable { &Impl::on_method, nullptr, nullptr, {} };
        registration = g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, nullptr);
        auto taken = registration ? own_bus_name(connection, "org.freedesktop.FileManager1") : std::string("register failed");
        finish_start(taken);
        if (taken.empty()) {
            while (!stopping.load())
                g_main_context_iteration(context, TRUE);
        }
        g_main_context_pop_thread_default(context);
    }

    ~Impl()
    {
        if (registration)
            g_dbus_connection_unregister_object(connection, registration);
        while (g_main_context_iteration(context, FALSE)) { }
        close_bus_peer(connection);
        if (node)
            g_dbus_node_info_unref(node);
        g_main_context_unref(context);
    }
};

FakeFileManager::FakeFileManager(std::string const& bus_address)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->thread = std::thread([impl = m_impl.get(), bus_address] { impl->run(bus_address); });
    std::unique_lock guard(m_impl->lock);
    m_impl->changed.wait(guard, [&] { return m_impl->ready; });
    if (!m_impl->start_error.empty()) {
        std::string error = m_impl->start_error;
        guard.unlock();
        m_impl->stopping.store(true);
        m_impl->thread.join();
        throw std::runtime_error("fake file manager: " + error);
    }
}

FakeFileManager::~FakeFileManager()
{
    m_impl->stopping.store(true);
    g_main_context_wakeup(m_impl->context);
    m_impl->thread.join();
}

std::vector<std::vector<std::string>> FakeFileManager::shown() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->shown;
}

}
