// SPDX-License-Identifier: MIT
// What every fake service on a test's private bus does first: connect to the bus and
// take its well-known name.
#pragma once

#include <gio/gio.h>

#include <string>

namespace velmarin::fakes {

/// Connects to the message bus at `address`; nullptr with `error` set when it cannot.
GDBusConnection* connect_bus_peer(std::string const& address, std::string& error);

/// Takes the well-known `name` on `connection`; empty on success, else why not.
std::string own_bus_name(GDBusConnection* connection, char const* name);

/// Closes and releases a connection (nothing for nullptr).
void close_bus_peer(GDBusConnection* connection);

}
