// SPDX-License-Identifier: MIT
// A WebSocket server on 127.0.0.1 for the live cue stream, plain or TLS, that follows a
// script per connection: read the upgrade request, answer it (rightly or not), send
// frames of any shape (pings, cues, fragments, oversize lengths, close), read what the
// client sends, stay silent or trickle bytes. For TLS, tests make an authority of their
// own at test time and have it sign the server's certificate.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmarin::fakes {

/// A server's certificate and key, PEM text.
struct TlsIdentity {
    std::string certificate_pem;
    std::string key_pem;
};

/// A certificate authority made for one test: an EC key and a self-signed CA certificate.
class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(TestAuthority const&) = delete;
    TestAuthority& operator=(TestAuthority const&) = delete;

    /// The authority's certificate (PEM), to be trusted by the client.
    std::string const& pem() const { return m_pem; }
    /// A server certificate this authority signs for the DNS names and IP addresses given.
    TlsIdentity issue(std::vector<std::string> const& dns_names, std::vector<std::string> const& ip_addresses) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    std::string m_pem;
};

/// The "Sec-WebSocket-Accept" value a server answers to `key`, computed here on its own so
/// that the client's is checked against an independent one.
std::string ws_accept_value(std::string const& key);

/// One frame the client sent.
struct ClientFrame {
    bool fin { false };
    std::uint8_t opcode { 0 };
    bool masked { false };
    std::vector<std::uint8_t> payload;

    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

/// One accepted connection, as a script sees it. Every read waits at most its limit and
/// ends early when the server is being destroyed.
class FakeWsPeer {
public:
    /// The connection's number, from 0.
    std::size_t index() const { return m_index; }
    /// Reads the request head up to its empty line; false when it did not come whole.
    bool read_request(std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// The request head as read, CR LF included.
    std::string const& request() const { return m_request; }
    /// The value of the request's header `name` (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
    /// "HTTP/1.1 101 Switching Protocols" with the upgrade headers and the accept value
    /// for the request's key.
    void answer_upgrade(std::string_view extra = {});
    /// Sends raw bytes; false when the client has gone.
    bool send(std::string_view bytes);
    /// One frame: FIN, opcode, the shortest length form (or the 64-bit one when
    /// `long_length`), masked with `mask` when given.
    static std::string frame(std::uint8_t opcode, std::string_view payload, bool fin = true,
        std::optional<std::array<std::uint8_t, 4>> mask = std::nullopt, bool long_length = false);
    bool send_frame(std::uint8_t opcode, std::string_view payload, bool fin = true,
        std::optional<std::array<std::uint8_t, 4>> mask = std::nullopt);
    /// The next frame the client sent; nothing when none came whole within `limit`.
    std::optional<ClientFrame> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// Waits until the client ends the connection; false when it did not within `limit`.
    bool wait_end(std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// Makes the close at the end of the script a reset (the client's reads fail).
    void reset_at_close();
    /// Whether the client has ended the connection (seen by a read).
    bool ended() const { return m_ended; }
    /// Whether the server is being destroyed (scripts that loop end then).
    bool stopping() const { return m_stop->load(); }

private:
    friend class FakeWsServer;
    // Bytes received, at least one, until `deadline`; 0 at the end or when none came.
    std::size_t receive(std::chrono::steady_clock::time_point deadline);

    std::size_t m_index { 0 };
    int m_fd { -1 };
    void* m_ssl { nullptr };
    std::atomic<bool> const* m_stop { nullptr };
    std::string m_request;
    std::vector<std::uint8_t> m_buffer;
    bool m_ended { false };
};

class FakeWsServer {
public:
    using Script = std::function<void(FakeWsPeer&)>;

    /// Listens on 127.0.0.1 at a free port; with `tls` every connection starts with a TLS
    /// handshake under that identity. `script` runs once per connection, on the server's
    /// thread, one connection after another; the connection closes when it returns.
    explicit FakeWsServer(Script script, std::optional<TlsIdentity> tls = std::nullopt);
    ~FakeWsServer();
    FakeWsServer(FakeWsServer const&) = delete;
    FakeWsServer& operator=(FakeWsServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    /// "http://127.0.0.1:<port>/" or with another scheme and host.
    std::string url(std::string_view scheme = "http", std::string_view host = "127.0.0.1") const;
    /// Connections accepted so far (TLS handshakes that failed included).
    std::size_t connections() const { return m_connections.load(); }
    /// Connections whose TLS handshake failed.
    std::size_t refused_handshakes() const { return m_refused.load(); }

private:
    void run();

    Script m_script;
    struct Tls;
    std::unique_ptr<Tls> m_tls;
    int m_listen_fd { -1 };
    std::uint16_t m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::atomic<std::size_t> m_connections { 0 };
    std::atomic<std::size_t> m_refused { 0 };
    std::thread m_thread;
};

}
