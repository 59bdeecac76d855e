// SPDX-License-Identifier: MIT
#include "core/owner_table.h"

#include <fmt/format.h>

#include <limits>

namespace velmarin {

namespace {

// Fetches a table of socket owners into a byte buffer and cuts such a buffer into rows.
// read_owner_table settles the size by repeated calls; parse_owner_table then needs the same kind,
// because the kind sets the entry size and the offsets. The two share no state, and the parser
// reads nothing beyond the buffer it is given.
char const* call_name(OwnerTableKind kind)
{
    return kind == OwnerTableKind::Tcp ? "GetExtendedTcpTable" : "GetExtendedUdpTable";
}

std::uint32_t read_u32(std::uint8_t const* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
        | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}

Result<std::vector<std::uint8_t>> read_owner_table(OwnerTableKind kind, OwnerTableCall const& call)
{
    std::uint32_t size = 0;
    std::uint32_t code = call(nullptr, size);
    // Success is accepted as well as "too small": either way `size` is what the sized calls start
    // from.
    if (code != 0 && code != table_error_insufficient_buffer)
        return fail(fmt::format("{} {}", call_name(kind), code));
    for (int attempt = 0; attempt < 3; ++attempt) {
        constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
        // The 1024 spare bytes leave room for entries added since the size was given: 4000 becomes
        // 5024. Near the top of 32 bits the size stops at the maximum instead of wrapping round to
        // a small one.
        size = size > max - 1024 ? max : size + 1024;
        std::vector<std::uint8_t> buffer(size);
        std::uint32_t given = size;
        code = call(buffer.data(), given);
        if (code == 0)
            return buffer;
        if (code != table_error_insufficient_buffer)
            return fail(fmt::format("{} {}", call_name(kind), code));
        size = given;
    }
    return fail(fmt::format("{} の表が大きくなり続けました", call_name(kind)));
}

std::vector<platform::PortOwnerRow> parse_owner_table(OwnerTableKind kind, std::span<std::uint8_t const> buffer)
{
    std::vector<platform::PortOwnerRow> rows;
    if (buffer.size() < 4)
        return rows;
    std::uint32_t count = read_u32(buffer.data());
    std::size_t const entry = kind == OwnerTableKind::Tcp ? 24 : 12;
    // Offsets of local address, local port and owner within an entry.
    std::size_t const address_at = kind == OwnerTableKind::Tcp ? 4 : 0;
    std::size_t const port_at = address_at + 4;
    std::size_t const pid_at = kind == OwnerTableKind::Tcp ? 20 : 8;
    // Only whole entries count: a 100-byte buffer has 96 bytes after the count, which is 4 TCP or
    // 8 UDP entries, and a larger count is cut to that.
    std::size_t const fitting = (buffer.size() - 4) / entry;
    std::size_t const n = std::min<std::size_t>(count, fitting);
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t const* e = buffer.data() + 4 + i * entry;
        platform::PortOwnerRow row;
        std::copy_n(e + address_at, 4, row.local_address.begin());
        // The low 16 bits hold the port in network order.
        row.local_port = static_cast<std::uint16_t>(e[port_at] << 8 | e[port_at + 1]);
        row.owning_pid = read_u32(e + pid_at);
        rows.push_back(row);
    }
    return rows;
}

}
