// SPDX-License-Identifier: MIT
// A TCP connection to a program on this machine, with every operation bounded by one
// deadline of the monotonic clock (platform/time.h `monotonic_ns`).
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmarin::platform {

class LoopbackTcpListener;
class LoopbackTcpStream;
struct TcpReadiness;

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
    /// Ends the sending side (the peer reads the end of the stream); errors are ignored.
    void shutdown_send();

private:
    friend class LoopbackTcpListener;
    friend TcpReadiness wait_tcp_readable(LoopbackTcpListener const*, std::span<LoopbackTcpStream const* const>, int);
    explicit LoopbackTcpStream(int fd);
    int m_fd { -1 };
};

/// The address of a connection's peer: an IPv4 address (4 bytes) or an IPv6 one (16 bytes).
struct PeerAddress {
    std::vector<std::uint8_t> bytes;
};

/// Whether a peer is this machine: an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool is_loopback_peer(PeerAddress const& peer);

/// A connection taken by `LoopbackTcpListener::accept`.
struct AcceptedTcp {
    LoopbackTcpStream stream;
    PeerAddress peer;
};

/// A TCP listener on 127.0.0.1 at a port the system chooses.
class LoopbackTcpListener {
public:
    /// Binds 127.0.0.1 port 0 and listens with a queue of `backlog` connections.
    static Result<LoopbackTcpListener> bind(int backlog);
    LoopbackTcpListener(LoopbackTcpListener&& other) noexcept;
    LoopbackTcpListener& operator=(LoopbackTcpListener&& other) noexcept;
    LoopbackTcpListener(LoopbackTcpListener const&) = delete;
    LoopbackTcpListener& operator=(LoopbackTcpListener const&) = delete;
    /// Closes the listening socket: from then on nothing listens on the port.
    ~LoopbackTcpListener();

    std::uint16_t port() const { return m_port; }
    /// Waits at most `wait_ms` of real time for a connection; nothing when none came or
    /// accepting failed.
    std::optional<AcceptedTcp> accept(int wait_ms);

private:
    friend TcpReadiness wait_tcp_readable(LoopbackTcpListener const*, std::span<LoopbackTcpStream const* const>, int);
    LoopbackTcpListener(int fd, std::uint16_t port);
    int m_fd { -1 };
    std::uint16_t m_port { 0 };
};

/// What `wait_tcp_readable` found.
struct TcpReadiness {
    /// A connection waits to be accepted.
    bool listener { false };
    /// For each stream in the order given: bytes, or the peer's end, wait to be read.
    std::vector<bool> streams;
};

/// Waits at most `wait_ms` of real time until `listener` (when given) has a connection
/// waiting or one of `streams` has something to read: one wait for a server that serves
/// all its connections from one thread.
TcpReadiness wait_tcp_readable(LoopbackTcpListener const* listener, std::span<LoopbackTcpStream const* const> streams, int wait_ms);

/// How many connections one server of the program holds open at once: a quarter of the
/// process's file descriptor limit (at least 64), so that a crowd of idle connections
/// cannot take the descriptors the rest of the program needs.
std::size_t tcp_connection_limit();

}
