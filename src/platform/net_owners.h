// SPDX-License-Identifier: MIT
// Who owns which IPv4 socket: the listening TCP sockets and the UDP sockets of every
// process, as rows of (local address, local port, owning process).
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velmarin::platform {

/// One socket of the system's table.
struct PortOwnerRow {
    /// The local IPv4 address, first byte = first number of the dotted form.
    std::array<std::uint8_t, 4> local_address {};
    /// The local port in host byte order.
    std::uint16_t local_port { 0 };
    /// The process that owns the socket.
    std::uint32_t owning_pid { 0 };

    bool operator==(PortOwnerRow const&) const = default;
};

/// The listening IPv4 TCP sockets of all processes, in the order the system lists them.
/// A socket that several processes hold (a forked child, Wine's server under Proton) gives
/// one row per holder, in ascending pid order, so a caller looking for one process finds
/// it whoever else holds the socket. A socket whose owner cannot be found (another user's
/// process we may not inspect) is left out. Fails with "GetExtendedTcpTable {}" when the
/// table cannot be read.
Result<std::vector<PortOwnerRow>> tcp_listen_owners();

/// All UDP sockets that receive IPv4 datagrams (IPv4 sockets, and IPv6 sockets bound to
/// the any-address or to an IPv4-mapped address), in the order the system lists them,
/// one row per holder as above. Fails with "GetExtendedUdpTable {}" when the table cannot
/// be read.
Result<std::vector<PortOwnerRow>> udp_port_owners();

}
