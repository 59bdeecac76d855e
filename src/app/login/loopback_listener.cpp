// SPDX-License-Identifier: MIT
#include "app/login/loopback_listener.h"

#include "app/login/loopback_http.h"
#include "platform/time.h"

#include <algorithm>
#include <array>
#include <optional>

namespace velmarin {

namespace {

// The real-time slice of one wait while connections are open, between looks at the
// injected clock (their read limits count on it).
constexpr int read_slice_ms = 100;
// The time the answer may take to be written. An answer is a few hundred bytes, which
// the socket's send buffer always takes at once.
constexpr std::int64_t write_limit_ns = 1'000'000'000;

// A connection whose request is being read.
struct Connection {
    platform::LoopbackTcpStream stream;
    std::string received;
    // On the injected clock, counted from the connection's start.
    std::int64_t read_deadline { 0 };
};

// Chooses the answer to the connection's request, writes it and closes the connection; the result of a
// callback for the slot's id, to be handed over after that.
std::optional<LoopbackResult> answer_request(Connection connection, LoopbackShared& shared)
{
    auto const request = parse_loopback_request(connection.received);
    std::string answer(loopback_not_found());
    std::optional<LoopbackResult> result;
    if (!shared.stopped.load()) {
        std::lock_guard guard(shared.slot_lock);
        auto const& slot = shared.slot;
        switch (request.route) {
        case LoopbackRoute::Start:
            if (auto const* provider = std::get_if<std::string>(&slot.start)) {
                shared.start_seen.exchange(true);
                answer = loopback_redirect(*provider);
            } else {
                auto const& notice = std::get<LoopbackNotice>(slot.start);
                answer = loopback_notice(notice.text, notice.lang_tag);
            }
            break;
        case LoopbackRoute::CallbackCode:
        case LoopbackRoute::CallbackError:
            if (request.id == slot.id) {
                answer = loopback_redirect(slot.done_url);
                result = LoopbackResult { request.id, request.route == LoopbackRoute::CallbackCode, request.value };
            }
            break;
        case LoopbackRoute::Other:
            break;
        }
    }
    (void)connection.stream.send_all(answer, platform::monotonic_ns() + write_limit_ns);
    connection.stream.shutdown_send();
    // The connection closes (with `connection`) before the result is handed over.
    return result;
}

// Reads what `connection` has; whether it is done with: its head is complete (or the peer
// ended it), or reading failed (`failed`).
bool read_available(Connection& connection, bool& failed)
{
    std::array<char, 1024> piece {};
    failed = false;
    while (!loopback_head_complete(connection.received)) {
        auto n = connection.stream.receive_some(piece, platform::monotonic_ns());
        if (!n) {
            auto const* transport = n.error().find<TransportInfo>();
            if (transport && transport->kind == TransportKind::Timeout)
                return false; // nothing more for now
            failed = true;
            return true;
        }
        if (*n == 0)
            return true;
        connection.received.append(piece.data(), *n);
    }
    return true;
}

// The listener's thread: takes connections and reads all of them side by side with one
// wait, each within its own read limit, so that connections that send nothing never hold
// up one that does, nor any job of the program. Once stopped or past its lifetime it stops
// listening and finishes the connections it holds.
void serve_listener(platform::LoopbackTcpListener socket, std::int64_t deadline, std::shared_ptr<LoopbackShared> const& shared,
    TimeSource& time, std::shared_ptr<Tasks> const& tasks, std::function<void(LoopbackResult)> const& hand_over, std::stop_token const& stop)
{
    std::optional<platform::LoopbackTcpListener> listening(std::move(socket));
    std::vector<Connection> open;
    std::size_t const limit = platform::tcp_connection_limit();
    std::vector<platform::LoopbackTcpStream const*> streams;
    while (!stop.stop_requested()) {
        auto const now = time.monotonic_ms();
        if (listening && (shared->stopped.load() || now >= deadline))
            listening.reset(); // nothing listens on the port from here on
        if (!listening && open.empty())
            return;
        // Connections past their read limit are closed without an answer.
        std::erase_if(open, [&](Connection const& connection) { return connection.read_deadline <= now; });

        int wait_ms = read_slice_ms;
        if (open.empty() && listening)
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(deadline - now, 0, loopback_accept_slice_ms));
        streams.clear();
        for (auto const& connection : open)
            streams.push_back(&connection.stream);
        // A full table leaves further connections queued until one of these is done.
        auto const ready = platform::wait_tcp_readable(listening && open.size() < limit ? &*listening : nullptr, streams, wait_ms);

        std::vector<Connection> still_open;
        std::vector<Connection> finished;
        for (std::size_t i = 0; i < open.size(); ++i) {
            bool failed = false;
            if (!ready.streams[i] || !read_available(open[i], failed))
                still_open.push_back(std::move(open[i]));
            else if (!failed)
                finished.push_back(std::move(open[i]));
        }
        open = std::move(still_open);
        for (auto& connection : finished) {
            auto result = answer_request(std::move(connection), *shared);
            if (result && hand_over)
                tasks->spawn("login-loopback-result", [hand_over, result = std::move(*result)]() mutable { hand_over(std::move(result)); });
        }
        if (ready.listener) {
            while (open.size() < limit) {
                auto accepted = listening->accept(0);
                if (!accepted)
                    break;
                if (!platform::is_loopback_peer(accepted->peer))
                    continue; // closed without an answer
                open.push_back(Connection { std::move(accepted->stream), {}, time.monotonic_ms() + loopback_read_limit_ms });
            }
        }
    }
}

}

LoopbackHandle::LoopbackHandle(std::shared_ptr<LoopbackShared> shared, std::uint16_t port)
    : m_shared(std::move(shared))
    , m_port(port)
{
}

LoopbackHandle::~LoopbackHandle()
{
    m_shared->stopped.store(true);
}

std::unique_ptr<LoopbackHandle> start_loopback_listener(platform::LoopbackTcpListener listener, std::int64_t lifetime_ms,
    LoopbackSlot slot, LoopbackRuntime const& runtime, std::function<void(LoopbackResult)> hand_over)
{
    auto shared = std::make_shared<LoopbackShared>();
    shared->slot = std::move(slot);
    auto handle = std::make_unique<LoopbackHandle>(shared, listener.port());
    auto const deadline = runtime.time->monotonic_ms() + lifetime_ms;
    auto socket = std::make_shared<platform::LoopbackTcpListener>(std::move(listener));
    runtime.loops->start("login-loopback", [socket, shared, deadline, time = runtime.time, tasks = runtime.tasks, hand_over = std::move(hand_over)](std::stop_token stop) {
        serve_listener(std::move(*socket), deadline, shared, *time, tasks, hand_over, stop);
    });
    return handle;
}

}
