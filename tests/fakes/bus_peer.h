// SPDX-License-Identifier: MIT
// What every fake service on a test's private bus does: connect to the bus, take its
// well-known name and serve one object on a thread of its own.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <string>
#include <thread>

namespace velmarin::fakes {

/// Connects to the message bus at `address`; nullptr with `error` set when it cannot.
GDBusConnection* connect_bus_peer(std::string const& address, std::string& error);

/// Takes the well-known `name` on `connection`; empty on success, else why not.
std::string own_bus_name(GDBusConnection* connection, char const* name);

/// Closes and releases a connection (nothing for nullptr).
void close_bus_peer(GDBusConnection* connection);

/// The one object a fake service serves.
struct BusObject {
    /// Introspection XML; its first interface is registered.
    char const* introspection { nullptr };
    char const* path { nullptr };
    /// The well-known name taken after the registration.
    char const* name { nullptr };
    /// The handlers; their user data is `user_data`. Called on the server's thread.
    GDBusInterfaceVTable const* vtable { nullptr };
    void* user_data { nullptr };
};

/// Serves a `BusObject` on its own thread with its own main context: the thread connects to
/// the bus at `address`, registers the object and takes its name, then serves until the
/// server is destroyed. The constructor returns once serving has begun and throws
/// std::runtime_error("<what>: <why>") when a step failed. Destruction stops the thread,
/// then unregisters the object and closes the connection.
class BusObjectServer {
public:
    BusObjectServer(std::string const& address, BusObject object, std::string const& what);
    ~BusObjectServer();
    BusObjectServer(BusObjectServer const&) = delete;
    BusObjectServer& operator=(BusObjectServer const&) = delete;

    /// The server's connection (for signals); valid for the server's lifetime.
    GDBusConnection* connection() const { return m_connection; }

private:
    std::string set_up(std::string const& address);
    void stop();

    BusObject m_object;
    GMainContext* m_context { g_main_context_new() };
    GDBusConnection* m_connection { nullptr };
    GDBusNodeInfo* m_node { nullptr };
    guint m_registration { 0 };
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

}
