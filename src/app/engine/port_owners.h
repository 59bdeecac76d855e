// SPDX-License-Identifier: MIT
// Lines that name the owners of a UDP port, for the probe and the diagnostic report.
#pragma once

#include "platform/net_owners.h"
#include "platform/processes.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmarin {

/// One text per row on `port`, in row order: "{name}(pid {pid} {a}.{b}.{c}.{d})", the
/// name taken from `processes` ("?" when the pid is not there).
std::vector<std::string> udp_owners_of_port(std::span<platform::PortOwnerRow const> rows, std::uint16_t port,
    std::span<platform::ProcessInfo const> processes);

}
