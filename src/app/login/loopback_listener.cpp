// SPDX-License-Identifier: MIT
#include "app/login/loopback_listener.h"

#include "app/login/loopback_http.h"
#include "platform/time.h"

#include <array>
#include <optional>

namespace velmarin {

namespace {

// The real-time slice of one wait for bytes, between looks at the injected clock.
constexpr std::int64_t read_slice_ns = 100'000'000;
// The time the answer may take to be written.
constexpr std::int64_t write_limit_ns = 5'000'000'000;

// Reads the request head until the peer closes its side, an empty line arrived or the
// limit is reached; nothing when the read limit ran out or reading failed.
std::optional<std::string> read_head(platform::LoopbackTcpStream& stream, TimeSource& time, std::int64_t deadline)
{
    std::string received;
    std::array<char, 1024> piece {};
    while (!loopback_head_complete(received)) {
        if (time.monotonic_ms() >= deadline)
            return std::nullopt;
        auto n = stream.receive_some(piece, platform::monotonic_ns() + read_slice_ns);
        if (!n) {
            auto const* transport = n.error().find<TransportInfo>();
            if (transport && transport->kind == TransportKind::Timeout)
                continue;
            return std::nullopt;
        }
        if (*n == 0)
            break;
        received.append(piece.data(), *n);
    }
    return received;
}

void serve_connection(platform::LoopbackTcpStream stream, std::int64_t read_deadline, std::shared_ptr<LoopbackShared> const& shared,
    TimeSource& time, std::function<void(LoopbackResult)> const& hand_over)
{
    auto head = read_head(stream, time, read_deadline);
    if (!head)
        return;
    auto const request = parse_loopback_request(*head);
    std::string answer(loopback_not_found());
    std::optional<LoopbackResult> result;
    if (!shared->stopped.load()) {
        std::lock_guard guard(shared->slot_lock);
        auto const& slot = shared->slot;
        switch (request.route) {
        case LoopbackRoute::Start:
            if (auto const* provider = std::get_if<std::string>(&slot.start)) {
                shared->start_seen.exchange(true);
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
    (void)stream.send_all(answer, platform::monotonic_ns() + write_limit_ns);
    stream.shutdown_send();
    {
        // The connection closes before the result is handed over.
        auto closing = std::move(stream);
    }
    if (result && hand_over)
        hand_over(std::move(*result));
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
        while (!stop.stop_requested() && !shared->stopped.load()) {
            auto const left = deadline - time->monotonic_ms();
            if (left <= 0)
                break;
            auto accepted = socket->accept(static_cast<int>(std::min<std::int64_t>(left, loopback_accept_slice_ms)));
            if (!accepted)
                continue;
            if (!platform::is_loopback_peer(accepted->peer))
                continue; // closed without an answer
            // The read limit counts from the connection's start.
            auto const read_deadline = time->monotonic_ms() + loopback_read_limit_ms;
            auto stream = std::make_shared<platform::LoopbackTcpStream>(std::move(accepted->stream));
            tasks->spawn("login-loopback-request", [stream, read_deadline, shared, time, hand_over] {
                serve_connection(std::move(*stream), read_deadline, shared, *time, hand_over);
            });
        }
        // The listening socket closes here, even while its connections are still served.
        auto closing = std::move(*socket);
    });
    return handle;
}

}
