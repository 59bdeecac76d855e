// SPDX-License-Identifier: MIT
#include "fakes/fake_service.h"

#include "base/ascii.h"
#include "core/thread.h"
#include "fakes/fake_ws_server.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>

namespace velmarin::testing {

namespace {

}

FakeAnswer FakeAnswer::json(int status, std::string body)
{
    // The content type stays at the struct's default, which is already JSON, so only the status
    // and the body are set.
    FakeAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

FakeAnswer FakeAnswer::text(int status, std::string body)
{
    FakeAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.content_type = "text/plain";
    return answer;
}

FakeAnswer FakeAnswer::hang()
{
    // The status left in this answer is never sent: handle() waits for the release first and then
    // answers 503.
    FakeAnswer answer;
    answer.framing = FakeFraming::Hang;
    return answer;
}

FakeAnswer FakeAnswer::bytes(std::string body, FakeFraming framing)
{
    FakeAnswer answer;
    answer.body = std::move(body);
    answer.content_type = "application/octet-stream";
    answer.framing = framing;
    return answer;
}

std::optional<std::string> FakeRequest::header(std::string_view name) const
{
    // Names compare without regard to case, so "authorization" finds "Authorization". A header
    // sent with an empty value counts as found; nullopt means that it was not sent.
    for (auto const& [key, value] : headers) {
        if (ascii_iequals(key, name))
            return value;
    }
    return std::nullopt;
}

// Shared by the test's thread and httplib's handler threads. The lock guards all fields below it,
// including the cue queues that `live` points to; `changed` is notified when a request is
// recorded, a cue is queued or the hanging answers are released.
struct FakeService::State {
    httplib::Server server;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, std::function<FakeAnswer(FakeRequest const&)>> routes;
    std::vector<FakeRequest> requests;
    // Once set it is never cleared, so a hanging answer or live stream that starts after the
    // release ends at once.
    bool released { false };
    // The live cue streams: each open one's cues not yet written.
    bool live_served { false };
    // The sender and the stream's content provider share each queue through its pointer. A queue
    // is listed from the upgrade until its provider ends, so the size of this list is the number
    // of open streams.
    std::vector<std::shared_ptr<std::deque<std::string>>> live;

    // The upgrade of a live stream, then its cues until the client or the service goes.
    void serve_live_stream(FakeRequest const& request, httplib::Response& res)
    {
        res.status = 101;
        res.set_header("Upgrade", "websocket");
        res.set_header("Connection", "Upgrade");
        // A WebSocket client checks this value against the key it sent and gives up the handshake
        // when they differ.
        res.set_header("Sec-WebSocket-Accept", fakes::ws_accept_value(request.header("Sec-WebSocket-Key").value_or("")));
        auto pending = std::make_shared<std::deque<std::string>>();
        {
            // The queue is listed before httplib starts writing the answer, so a cue sent in
            // between waits in it instead of being lost.
            std::lock_guard guard(lock);
            live.push_back(pending);
        }
        // One call of this provider serves the whole stream. It holds the lock except while it
        // writes, probes the socket or waits, so that the test can queue cues and other requests
        // can be recorded.
        res.set_content_provider("application/octet-stream", [this, pending](std::size_t, httplib::DataSink& sink) {
            std::unique_lock guard(lock);
            for (;;) {
                // Checked before the queue, so cues still waiting at the release are dropped.
                if (released)
                    break;
                if (!pending->empty()) {
                    // The frame is built before pop_front destroys the cue it is made from, and
                    // the cue is removed before the lock is let go, so it is written once even
                    // when new cues are appended during the write.
                    auto const frame = fakes::FakeWsPeer::frame(1, pending->front());
                    pending->pop_front();
                    guard.unlock();
                    bool const written = sink.write(frame.data(), frame.size());
                    guard.lock();
                    if (!written)
                        break;
                    continue;
                }
                // A notification ends the wait early. The 100 ms limit is there for a client that
                // leaves while no cue is sent: without it the loop would not reach the check of
                // the socket below.
                changed.wait_for(guard, std::chrono::milliseconds(100));
                guard.unlock();
                bool const writable = sink.is_writable();
                guard.lock();
                if (!writable)
                    break;
            }
            // Compares pointers, so just this stream's queue goes even when others hold equal
            // cues. The lock is held again on every way out of the loop.
            std::erase(live, pending);
            // Ends the answer and with it the connection.
            return false;
        });
    }

    // The route of the longest prefix ("/api/clips/*") that the path starts with.
    std::function<FakeAnswer(FakeRequest const&)> prefix_route(FakeRequest const& request) const
    {
        // The caller must hold the lock, as this reads `routes`. The result stays empty when no
        // prefix fits, which handle() turns into the 404 answer.
        std::function<FakeAnswer(FakeRequest const&)> found;
        std::size_t longest = 0;
        for (auto const& [key, handler] : routes) {
            auto const& [method, path] = key;
            if (method != request.method || !path.ends_with('*'))
                continue;
            std::string_view prefix(path.data(), path.size() - 1);
            if (request.path.starts_with(prefix) && prefix.size() >= longest) {
                longest = prefix.size();
                found = handler;
            }
        }
        return found;
    }

    void handle(FakeRequest request, httplib::Response& res)
    {
        std::function<FakeAnswer(FakeRequest const&)> handler;
        {
            // The request is recorded before it is answered, so a test can wait for one that
            // hangs. The handler is copied out and called without the lock, which lets it call
            // on() or requests() itself without a deadlock.
            std::lock_guard guard(lock);
            requests.push_back(request);
            auto it = routes.find({ request.method, request.path });
            if (it != routes.end())
                handler = it->second;
            else
                handler = prefix_route(request);
        }
        changed.notify_all();
        bool live_stream = false;
        {
            std::lock_guard guard(lock);
            live_stream = live_served && request.method == "GET" && request.path == "/api/live";
        }
        // The live stream goes before any scripted route for this path. A plain GET without the
        // upgrade header falls through to the routes.
        if (live_stream && request.header("Upgrade") == "websocket") {
            serve_live_stream(request, res);
            return;
        }
        FakeAnswer answer = handler ? handler(request) : FakeAnswer::json(404, R"({"error":"not_found"})");
        if (answer.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
        if (answer.framing == FakeFraming::Hang) {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return released; });
            res.status = 503;
            return;
        }
        res.status = answer.status;
        for (auto const& [name, value] : answer.headers)
            res.set_header(name, value);
        // httplib calls the content providers after this function has returned, when `answer` is
        // gone, so they share ownership of the body.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        switch (answer.framing) {
        case FakeFraming::Length:
        case FakeFraming::Hang:
            res.set_content(*body, answer.content_type);
            break;
        case FakeFraming::Chunked:
            res.set_chunked_content_provider(answer.content_type, [body](std::size_t, httplib::DataSink& sink) {
                // Two writes give the client more than one chunk to join: a body of 5 bytes goes
                // out as 2 and then 3.
                std::size_t half = body->size() / 2;
                sink.write(body->data(), half);
                sink.write(body->data() + half, body->size() - half);
                sink.done();
                return true;
            });
            break;
        case FakeFraming::Endless:
            // done() is never called, so httplib keeps calling the provider until a write fails.
            res.set_chunked_content_provider(answer.content_type, [body](std::size_t, httplib::DataSink& sink) { return sink.write(body->data(), body->size()); });
            break;
        case FakeFraming::UntilClose:
            res.set_header("Connection", "close");
            res.set_content_provider(answer.content_type, [body](std::size_t, httplib::DataSink& sink) {
                sink.write(body->data(), body->size());
                sink.done();
                return true;
            });
            break;
        case FakeFraming::Announced:
            // With an announced length of 100 and a body of 10 bytes, the client gets 10 and then
            // loses the connection, because returning false makes httplib abandon the answer.
            res.set_content_provider(static_cast<std::size_t>(answer.announced_length), answer.content_type,
                [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                    sink.write(body->data(), body->size());
                    return false;
                });
            break;
        case FakeFraming::Drop:
            // A body of 5 bytes is announced as 5, but 2 are sent before the connection drops.
            res.set_content_provider(body->size(), answer.content_type,
                [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                    sink.write(body->data(), body->size() / 2);
                    return false;
                });
            break;
        }
    }
};

namespace {

FakeRequest record_of(httplib::Request const& req)
{
    FakeRequest request;
    request.method = req.method;
    request.target = req.target;
    // Without a "?" find gives npos and substr keeps the whole target. Percent escapes stay as
    // sent, so a route has to be scripted in its escaped form.
    request.path = req.target.substr(0, req.target.find('?'));
    for (auto const& [name, value] : req.headers)
        request.headers.emplace_back(name, value);
    // httplib keeps headers sorted by name; the order sent does not matter to the tests.
    request.body = req.body;
    return request;
}

}

FakeService::FakeService(std::string host, int port)
    : m_state(std::make_unique<State>())
    , m_host(std::move(host))
{
    // The server and its handlers live inside State, which outlives the listening thread.
    State* state = m_state.get();
    auto plain = [state](httplib::Request const& req, httplib::Response& res) { state->handle(record_of(req), res); };
    // With a content reader httplib leaves the body to the handler. It is read to its end before
    // handle() runs, so a recorded request is complete.
    auto with_reader = [state](httplib::Request const& req, httplib::Response& res, httplib::ContentReader const& reader) {
        FakeRequest request = record_of(req);
        if (req.is_multipart_form_data()) {
            reader(
                [&](httplib::MultipartFormData const& file) {
                    // httplib announces a part here before it delivers that part's bytes, possibly
                    // in several pieces, so the last element is the part being filled.
                    request.parts.push_back(FakePart { file.name, file.filename, file.content_type, {} });
                    return true;
                },
                [&](char const* data, std::size_t length) {
                    request.parts.back().content.append(data, length);
                    return true;
                });
        } else {
            reader([&](char const* data, std::size_t length) {
                request.body.append(data, length);
                return true;
            });
        }
        state->handle(std::move(request), res);
    };
    auto& server = m_state->server;
    server.Get(".*", plain);
    server.Delete(".*", plain);
    server.Post(".*", with_reader);
    server.Put(".*", with_reader);
    server.Patch(".*", with_reader);
    // One request per connection, so that an answer without a length ends with its connection.
    server.set_keep_alive_max_count(1);
    // Both ways of binding report failure as -1, so one check covers them. It throws before the
    // thread starts, when there is nothing to join.
    if (port == 0)
        m_port = server.bind_to_any_port(m_host);
    else
        m_port = server.bind_to_port(m_host, port) ? port : -1;
    if (m_port <= 0)
        throw std::runtime_error("the fake service could not bind a port");
    m_thread = spawn_thread("fake-service", [state] { state->server.listen_after_bind(); });
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            server.stop();
            m_thread.join();
            throw std::runtime_error("the fake service did not start listening within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeService::~FakeService()
{
    // Must come before the stop: a handler still waiting for the release would keep its worker
    // busy, and the join below would not return.
    release_hanging();
    m_state->server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeService::base_url() const
{
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" becomes
    // "[::1]".
    auto const host = m_host.find(':') == std::string::npos ? m_host : "[" + m_host + "]";
    return "http://" + host + ":" + std::to_string(m_port);
}

void FakeService::on(std::string method, std::string path, FakeAnswer answer)
{
    on(std::move(method), std::move(path), [answer = std::move(answer)](FakeRequest const&) { return answer; });
}

void FakeService::on(std::string method, std::string path, std::function<FakeAnswer(FakeRequest const&)> handler)
{
    std::lock_guard guard(m_state->lock);
    // A second script for the same method and path replaces the first; a request that has already
    // copied its handler still gets the old answer.
    m_state->routes[{ std::move(method), std::move(path) }] = std::move(handler);
}

std::vector<FakeRequest> FakeService::requests() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->requests;
}

std::size_t FakeService::request_count() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->requests.size();
}

bool FakeService::wait_for_requests(std::size_t count) const
{
    std::unique_lock guard(m_state->lock);
    // Counts from the start of the service, not from this call, so it returns at once when enough
    // requests are already there.
    return m_state->changed.wait_for(guard, std::chrono::seconds(5), [&] { return m_state->requests.size() >= count; });
}

void FakeService::serve_live()
{
    std::lock_guard guard(m_state->lock);
    m_state->live_served = true;
}

void FakeService::send_live_cue(std::string message)
{
    {
        std::lock_guard guard(m_state->lock);
        // Each open stream gets its own copy. A stream opened later does not get this cue, so a
        // test should wait for live_streams() to rise before it sends.
        for (auto const& pending : m_state->live)
            pending->push_back(message);
    }
    m_state->changed.notify_all();
}

std::size_t FakeService::live_streams() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->live.size();
}

void FakeService::release_hanging()
{
    {
        std::lock_guard guard(m_state->lock);
        m_state->released = true;
    }
    m_state->changed.notify_all();
}

int closed_local_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // Port 0 lets the system choose, and getsockname writes the chosen port back into `address`.
    // listen() is never called on the socket.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}
