// SPDX-License-Identifier: MIT
// Reading a Windows-style owner table (the extended TCP/UDP tables): ask for the size,
// then retry while the table keeps growing, then cut the buffer into rows. The table
// call is injected, so the loop runs anywhere; the Linux build reads /proc instead.
#pragma once

#include "base/result.h"
#include "platform/net_owners.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmarin {

/// The result a table call gives when the buffer is too small (it then updates the size).
inline constexpr std::uint32_t table_error_insufficient_buffer = 122;

enum class OwnerTableKind : std::uint8_t {
    Tcp = 1, // listening TCP sockets: 24-byte entries
    Udp,     // UDP sockets: 12-byte entries
};

/// One call of the system: fills `buffer` (null when `size` is 0) and may update `size`;
/// returns 0 on success, 122 when the buffer is too small, another code on failure.
using OwnerTableCall = std::function<std::uint32_t(std::uint8_t* buffer, std::uint32_t& size)>;

/// Runs the size query and at most three sized calls. Fails with "GetExtendedTcpTable {code}"
/// (or Udp) on another result, and with "… の表が大きくなり続けました" when all three
/// tries found the buffer too small again.
Result<std::vector<std::uint8_t>> read_owner_table(OwnerTableKind kind, OwnerTableCall const& call);

/// The rows of a table buffer: the entry count, then the entries; rows stop at the end of
/// the buffer whatever the count says. The port is turned into host byte order.
std::vector<platform::PortOwnerRow> parse_owner_table(OwnerTableKind kind, std::span<std::uint8_t const> buffer);

}
