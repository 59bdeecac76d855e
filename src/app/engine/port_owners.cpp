// SPDX-License-Identifier: MIT
#include "app/engine/port_owners.h"

#include <fmt/format.h>

namespace velmarin {

// Scans the rows for the port and formats one text per match, so a process bound on two addresses
// appears twice. The processes list is searched afresh for each match; the first entry with the
// pid wins.
std::vector<std::string> udp_owners_of_port(std::span<platform::PortOwnerRow const> rows, std::uint16_t port,
    std::span<platform::ProcessInfo const> processes)
{
    std::vector<std::string> out;
    for (auto const& row : rows) {
        if (row.local_port != port)
            continue;
        std::string_view name = "?";
        for (auto const& process : processes) {
            if (process.pid == row.owning_pid) {
                name = process.name;
                break;
            }
        }
        auto const& a = row.local_address;
        out.push_back(fmt::format("{}(pid {} {}.{}.{}.{})", name, row.owning_pid, a[0], a[1], a[2], a[3]));
    }
    return out;
}

}
