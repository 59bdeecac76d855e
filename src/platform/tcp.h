// SPDX-License-Identifier: MIT
// A TCP connection to a program on this machine, with every operation bounded by one
// deadline of the monotonic clock (platform/time.h `monotonic_ns`).
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmarin::platform {

class LoopbackTcpStream {
public:
    /// Connects to 127.0.0.1:`port`. Fails with a transport error of kind Connect (refused,
    /// unreachable) or Timeout (the deadline passed).
    static Result<LoopbackTcpStream> connect(std::uint16_t port, std::int64_t deadline_ns);

    LoopbackTcpStream(LoopbackTcpStream&& other) noexcept;
    LoopbackTcpStream& operator=(LoopbackTcpStream&& other) noexcept;
    LoopbackTcpStream(LoopbackTcpStream const&) = delete;
    LoopbackTcpStream& operator=(LoopbackTcpStream const&) = delete;
    ~LoopbackTcpStream();

    /// Sends all of `bytes`. Fails with kind Request, or Timeout.
    Result<void> send_all(std::string_view bytes, std::int64_t deadline_ns);
    /// Receives what is available (waiting for at least one byte); 0 when the peer closed.
    /// Fails with kind Body, or Timeout.
    Result<std::size_t> receive_some(std::span<char> buffer, std::int64_t deadline_ns);

private:
    explicit LoopbackTcpStream(int fd);
    int m_fd { -1 };
};

}
