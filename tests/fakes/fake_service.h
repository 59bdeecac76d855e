// SPDX-License-Identifier: MIT
// The fake service: an HTTP server on 127.0.0.1 at a free port with scripted answers per
// route and a record of every request.
//
//     FakeService service;
//     service.on("GET", "/api/me", FakeAnswer::json(200, R"({"user":{...}})"));
//     auto client = new_api_client(service.base_url(), "token");
//     ...
//     EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer token");
//
// Routes match the method and the path without its query; a route whose path ends in "*"
// matches every path that starts with the text before it, when no route matches exactly (the
// longest such prefix wins). A route answers with the same scripted answer every time, or
// with a function of the request. Unknown routes answer 404 {"error":"not_found"}. With
// `serve_live`, "/api/live" is the service's live cue stream: a WebSocket upgrade, then the
// text frames of `send_live_cue`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmarin::testing {

/// How an answer is put on the wire.
enum class FakeFraming : std::uint8_t {
    Length = 1, // Content-Length
    Chunked,    // Transfer-Encoding: chunked
    UntilClose, // no length: the body ends when the connection closes
    Drop,       // Content-Length of the whole body, then half of it and the connection drops
    Hang,       // never answers (until the service stops)
    Announced,  // Content-Length of `announced_length`, then the body and the connection drops
    Endless,    // Transfer-Encoding: chunked, the body again and again until the client goes away
};

struct FakeAnswer {
    int status { 200 };
    std::string body;
    std::string content_type { "application/json" };
    std::vector<std::pair<std::string, std::string>> headers;
    /// Waited before answering (keep it short in tests).
    int delay_ms { 0 };
    FakeFraming framing { FakeFraming::Length };
    /// The length `Announced` puts in Content-Length.
    std::uint64_t announced_length { 0 };

    static FakeAnswer json(int status, std::string body);
    static FakeAnswer text(int status, std::string body);
    static FakeAnswer hang();
    /// A 200 answer of bytes ("application/octet-stream").
    static FakeAnswer bytes(std::string body, FakeFraming framing = FakeFraming::Length);
};

struct FakePart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct FakeRequest {
    std::string method;
    /// Path with its query, as sent.
    std::string target;
    /// Path without the query.
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// The parts of a multipart/form-data body, in the order sent.
    std::vector<FakePart> parts;

    /// The first header called `name` (any case).
    std::optional<std::string> header(std::string_view name) const;
    bool has_header(std::string_view name) const { return header(name).has_value(); }
};

class FakeService {
public:
    /// Listens on `host` ("127.0.0.1", or "::1" for the IPv6 loopback address), at `port`
    /// (0: a free one); throws when it cannot.
    explicit FakeService(std::string host = "127.0.0.1", int port = 0);
    ~FakeService();
    FakeService(FakeService const&) = delete;
    FakeService& operator=(FakeService const&) = delete;

    int port() const { return m_port; }
    /// "http://127.0.0.1:PORT" ("http://[::1]:PORT" on IPv6).
    std::string base_url() const;

    /// Scripts a route.
    void on(std::string method, std::string path, FakeAnswer answer);
    void on(std::string method, std::string path, std::function<FakeAnswer(FakeRequest const&)> handler);

    /// Every request received so far, in order of arrival.
    std::vector<FakeRequest> requests() const;
    std::size_t request_count() const;
    /// Blocks until `count` requests have arrived (at most a few seconds); false on time-out.
    bool wait_for_requests(std::size_t count) const;

    /// Releases every hanging answer (and ends the live streams).
    void release_hanging();

    /// Serves "/api/live" from now on as the live cue stream: a GET that asks for a
    /// WebSocket is answered "101 Switching Protocols" with the accept value for its key,
    /// and the connection then carries the cues of `send_live_cue` (nothing is read from
    /// the client). Until then the path answers 404 as any unknown one.
    void serve_live();
    /// Sends `message` (a JSON text such as {"t":"clips"}) as one text frame on every live
    /// stream that is open.
    void send_live_cue(std::string message);
    /// How many live streams are open.
    std::size_t live_streams() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::thread m_thread;
    std::string m_host;
    int m_port { 0 };
};

/// A local port on which nothing listens (bound, then closed).
int closed_local_port();

}
