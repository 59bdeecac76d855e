// SPDX-License-Identifier: MIT
// One UDP datagram to a program on this machine.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string_view>

namespace velmarin::platform {

/// Binds a new UDP socket to 127.0.0.1 with a port the system picks, sends `bytes` as one
/// datagram to 127.0.0.1:`port` and closes the socket on every path. Fails with the
/// system's error of the bind or the send; with nobody listening the send still succeeds.
Result<void> send_loopback_datagram(std::uint16_t port, std::string_view bytes);

}
