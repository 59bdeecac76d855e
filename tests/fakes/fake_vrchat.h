// SPDX-License-Identifier: MIT
// The fake VRChat, in process: its output log, its OSC input (UDP, every message
// recorded, camera messages acted on) and its OSCQuery service (HTTP with "/?HOST_INFO"
// and the camera nodes). Answers can be scripted per path to play a broken VRChat.
#pragma once

#include "core/osc.h"
#include "fakes/fake_vrchat_log.h"
#include "fakes/udp_listener.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmarin::fakes {

/// One decoded OSC message.
struct OscMessage {
    std::string address;
    std::vector<OscArg> args;
};

/// Decodes one OSC 1.0 message (int, float, string, true, false); nothing when malformed.
std::optional<OscMessage> decode_osc_message(std::string_view bytes);

/// How the fake answers one GET.
struct HttpAnswer {
    unsigned status { 200 };
    std::string body;
    /// Waits this long before answering.
    std::chrono::milliseconds delay { 0 };
    /// Closes the connection without answering (after the delay).
    bool close_without_answer { false };
    /// Sent as it is instead of a built answer (status and body ignored).
    std::optional<std::string> raw;
};

/// A plain answer with `status` and `body`.
HttpAnswer http_answer(unsigned status, std::string body = {});

/// A small HTTP/1.1 server on 127.0.0.1 that answers GETs through a handler and records
/// every request target. One thread per connection; all end with the server.
class FakeHttpServer {
public:
    using Handler = std::function<HttpAnswer(std::string const& target)>;
    /// Listens on 127.0.0.1:`port` (0 picks a free port). Throws when it cannot.
    explicit FakeHttpServer(Handler handler, std::uint16_t port = 0);
    ~FakeHttpServer();
    FakeHttpServer(FakeHttpServer const&) = delete;
    FakeHttpServer& operator=(FakeHttpServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::vector<std::string> targets() const;

private:
    void accept_loop();
    void serve(int fd);
    Handler m_handler;
    int m_listen { -1 };
    int m_wake[2] { -1, -1 };
    std::uint16_t m_port { 0 };
    std::atomic<bool> m_stopping { false };
    mutable std::mutex m_lock;
    std::vector<std::string> m_targets;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

struct FakeVrchatOptions {
    /// The USERPROFILE the log is written under; no log without one.
    std::optional<std::filesystem::path> profile;
    /// The start time that names the first log file.
    std::string log_start { "2026-12-16_03-30-00" };
    /// The OSCQuery service's NAME.
    std::string client_name { "VRChat-Client-F4K3" };
    /// Ports to listen on (0 picks free ones).
    std::uint16_t osc_port { 0 };
    std::uint16_t oscquery_port { 0 };
    /// Start OSC and OSCQuery at all (VRChat with OSC turned off has neither).
    bool osc_enabled { true };
};

class FakeVrchat {
public:
    explicit FakeVrchat(FakeVrchatOptions options = {});
    ~FakeVrchat();

    /// The output log; only with a profile.
    FakeVrchatLog& log();
    std::uint16_t osc_port() const;
    std::uint16_t oscquery_port() const;

    /// Writes the start-up lines VRChat writes when OSC is up (the OSCQuery advertisement).
    void announce_oscquery();

    /// OSC messages received so far; waits for at least `count` of them (at most `limit`).
    std::vector<OscMessage> wait_for_osc(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// Raw OSC datagrams received so far.
    std::vector<std::string> osc_datagrams() const;
    /// Request targets the OSCQuery service received.
    std::vector<std::string> oscquery_targets() const;

    /// Camera state, as OSC changes it and OSCQuery reports it.
    std::int32_t camera_mode() const;
    bool streaming() const;
    bool look_at_me() const;
    void set_camera(std::int32_t mode, bool streaming, bool look_at_me);
    /// The OSC port that "/?HOST_INFO" reports (its own OSC port unless changed).
    void set_reported_osc_port(std::optional<std::string> json_value);

    /// Answers `target` with `answer` from now on (until `unscript`).
    void script(std::string target, HttpAnswer answer);
    /// Answers `target` with each of `answers` in turn, then normally again.
    void script_sequence(std::string target, std::vector<HttpAnswer> answers);
    void unscript(std::string const& target);

    /// The answer the fake gives for `target` when nothing is scripted.
    HttpAnswer default_answer(std::string const& target) const;

private:
    HttpAnswer answer(std::string const& target);
    void on_osc(std::string const& datagram);

    FakeVrchatOptions m_options;
    std::unique_ptr<FakeVrchatLog> m_log;
    mutable std::mutex m_lock;
    std::int32_t m_mode { 0 };
    bool m_streaming { false };
    bool m_look_at_me { false };
    std::optional<std::string> m_reported_osc_port;
    std::map<std::string, std::vector<HttpAnswer>> m_sequences;
    std::map<std::string, HttpAnswer> m_scripts;
    std::unique_ptr<UdpListener> m_osc;
    std::unique_ptr<FakeHttpServer> m_oscquery;
};

}
