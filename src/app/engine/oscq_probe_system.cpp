// SPDX-License-Identifier: MIT
#include "app/engine/oscq_probe.h"

#include "core/oscquery.h"
#include "platform/processes.h"

namespace velmarin {

// Fills the hooks of a ProbeSystem with lambdas that forward their arguments unchanged to the
// platform tables, the process lookup and the OSCQuery client, keeping no state.
ProbeSystem system_probe()
{
    return ProbeSystem {
        [] { return platform::tcp_listen_owners(); },
        [] { return platform::udp_port_owners(); },
        [](std::uint32_t pid) { return platform::process_names(pid); },
        [](std::uint16_t port, std::string_view path, std::chrono::milliseconds limit) { return oscquery_get(port, path, limit); },
    };
}

}
