// SPDX-License-Identifier: MIT
#include "fakes/bus_peer.h"

namespace velmarin::fakes {

namespace {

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
    return answer == 1 ? std::string() : std::string("the name is taken");
}

void close_bus_peer(GDBusConnection* connection)
{
    if (!connection)
        return;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

}
