// SPDX-License-Identifier: MIT
#include "fakes/bus_peer.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace velmarin::fakes {

namespace {

// Serves one D-Bus object from a thread with its own GLib main context. The constructor starts
// that thread, which connects, registers the object and claims the name, then hands the result
// back under a lock. Along this path an empty string means success and anything else is the reason
// for failure. The thread then iterates the context until stop() raises a flag, and stop()
// releases the registration, connection and context only after joining it.
std::string take_error(std::string what, GError* error)
{
    if (error) {
        what += ": ";
        what += error->message;
        g_error_free(error);
    }
    return what;
}

}

GDBusConnection* connect_bus_peer(std::string const& address, std::string& error)
{
    GError* failure = nullptr;
    // The message bus flag makes GDBus greet the bus while connecting; without that greeting the
    // bus would not accept the name request that follows.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &failure);
    if (!connection)
        error = take_error("connect", failure);
    return connection;
}

std::string own_bus_name(GDBusConnection* connection, char const* name)
{
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, guint32 { 4 }), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (!reply)
        return take_error("RequestName", failure);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // The call can succeed and still not grant the name, so only the answer 1 counts as success.
    return answer == 1 ? std::string() : std::string("the name is taken");
}

void close_bus_peer(GDBusConnection* connection)
{
    if (!connection)
        return;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

BusObjectServer::BusObjectServer(std::string const& address, BusObject object, std::string const& what)
    : m_object(object)
{
    std::mutex lock;
    std::condition_variable started;
    std::optional<std::string> outcome;
    // The locals are captured by reference, which holds only because the constructor waits below
    // until the outcome is set.
    m_thread = std::thread([&, address] {
        // GDBus delivers an object's calls to the context that was the thread's default at
        // registration, so this must come before set_up().
        g_main_context_push_thread_default(m_context);
        auto problem = set_up(address);
        bool const serving = problem.empty();
        {
            // Notified under the lock: once the constructor sees the outcome it may return.
            std::lock_guard guard(lock);
            outcome = std::move(problem);
            started.notify_all();
        }
        // From here on only members are used: the constructor's locals may be gone.
        while (serving && !m_stopping.load())
            g_main_context_iteration(m_context, TRUE);
        g_main_context_pop_thread_default(m_context);
    });
    std::string problem;
    {
        std::unique_lock guard(lock);
        // The predicate covers a set-up that finished before this wait began, as well as spurious
        // wakeups.
        started.wait(guard, [&] { return outcome.has_value(); });
        problem = *outcome;
    }
    if (!problem.empty()) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread would end the program.
        stop();
        throw std::runtime_error(what + ": " + problem);
    }
}

BusObjectServer::~BusObjectServer() { stop(); }

std::string BusObjectServer::set_up(std::string const& address)
{
    std::string problem;
    m_connection = connect_bus_peer(address, problem);
    if (!m_connection)
        return problem.empty() ? std::string("no bus") : problem;
    m_node = g_dbus_node_info_new_for_xml(m_object.introspection, nullptr);
    GError* failure = nullptr;
    // The object is registered before the name is taken, so a client that sees the name already
    // finds the object.
    m_registration = g_dbus_connection_register_object(m_connection, m_object.path, m_node->interfaces[0], m_object.vtable,
        m_object.user_data, nullptr, &failure);
    if (!m_registration)
        return take_error("register", failure);
    return own_bus_name(m_connection, m_object.name);
}

void BusObjectServer::stop()
{
    // Once the thread is joined everything below has been released, so another call does nothing.
    if (!m_thread.joinable())
        return;
    // The flag is set before the wakeup: the loop may be blocked in an iteration, and must find
    // the flag raised when it returns.
    m_stopping.store(true);
    g_main_context_wakeup(m_context);
    m_thread.join();
    if (m_registration)
        g_dbus_connection_unregister_object(m_connection, m_registration);
    // Runs what is still pending in the context, now on the calling thread; FALSE ends the loop
    // once nothing is ready instead of blocking.
    while (g_main_context_iteration(m_context, FALSE)) { }
    close_bus_peer(m_connection);
    m_connection = nullptr;
    if (m_node)
        g_dbus_node_info_unref(m_node);
    m_node = nullptr;
    g_main_context_unref(m_context);
}

}
