// SPDX-License-Identifier: MIT
// A TCP connection to any host by name, optionally wrapped in TLS, with every operation
// bounded by one deadline of the monotonic clock (platform/time.h `monotonic_ns`).
//
// TLS trusts the system's store of root certificates (the same one the service HTTP
// client trusts), checks the server's certificate against the host name (or the IP
// address) it was asked for, sends the name (SNI), offers TLS 1.3 and 1.2 and sends no
// client certificate.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmarin::platform {

class NetStream {
public:
    /// Resolves `host` and connects to `port`, trying the resolved addresses in order until
    /// one connects, all before the deadline. Fails with a transport error of kind Timeout
    /// when the deadline passed, else of kind Connect whose text is the system's (a name
    /// with no address gives "could not resolve to any address").
    static Result<NetStream> connect(std::string const& host, std::uint16_t port, std::int64_t deadline_ns);

    NetStream(NetStream&& other) noexcept;
    NetStream& operator=(NetStream&& other) noexcept;
    NetStream(NetStream const&) = delete;
    NetStream& operator=(NetStream const&) = delete;
    ~NetStream();

    /// Switches off Nagle's algorithm; gives whether that worked.
    bool set_no_delay();
    /// Runs the TLS handshake for `server_name` (a name checked by `tls_server_name_fault`
    /// first, or an IP address) before the deadline. Fails with kind Timeout, or with kind
    /// Connect carrying the TLS library's reason. From then on every send and receive goes
    /// through TLS.
    Result<void> start_tls(std::string const& server_name, std::int64_t deadline_ns);
    /// Sends all of `bytes`. Fails with kind Request, or Timeout.
    Result<void> send_all(std::span<std::uint8_t const> bytes, std::int64_t deadline_ns);
    /// Receives what is available (waiting for at least one byte); 0 when the peer ended
    /// the stream. Fails with kind Body, or Timeout.
    Result<std::size_t> receive_some(std::span<std::uint8_t> buffer, std::int64_t deadline_ns);

private:
    struct Tls;
    explicit NetStream(int fd);
    int m_fd { -1 };
    std::unique_ptr<Tls> m_tls;
};

/// Why `host` cannot be a TLS server name (empty, too long, a label over 63 bytes or with
/// characters other than letters, digits and "-"); empty for a usable name or an IP
/// address.
std::string tls_server_name_fault(std::string_view host);

}
