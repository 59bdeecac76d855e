// SPDX-License-Identifier: MIT
// Finding VRChat's OSCQuery service without the log: ask each TCP port VRChat's process
// listens on for its host information, then see who holds the UDP port VRChat receives
// OSC on.
#pragma once

#include "app/engine/engine.h"
#include "base/result.h"
#include "platform/net_owners.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The system calls the probe makes; tests replace them.
struct ProbeSystem {
    std::function<Result<std::vector<platform::PortOwnerRow>>()> tcp_listen_owners;
    std::function<Result<std::vector<platform::PortOwnerRow>>()> udp_port_owners;
    std::function<std::string(std::uint32_t pid)> process_names;
    std::function<Result<std::string>(std::uint16_t port, std::string_view path, std::chrono::milliseconds limit)> oscquery_get;
};

/// The real tables, process names and OSCQuery client.
ProbeSystem system_probe();

/// The candidate ports of `pid`: its listeners on 0.0.0.0 or 127.0.0.1 other than port 0,
/// ascending, each once, at most the 16 lowest.
std::vector<std::uint16_t> oscquery_candidates(std::span<platform::PortOwnerRow const> rows, std::uint32_t pid);

/// One probe run for VRChat's process `pid`: updates the process record, the probe-side
/// port, the OSC-off hint and the OSC port owner text when `pid` is still VRChat's
/// process, logs what changed and pushes the status when the hint, owner or chosen port
/// changed. Blocks for the table reads and at most 16 requests of 0.4 s.
void probe_oscquery(Engine& engine, std::uint32_t pid, ProbeSystem const& system);

}
