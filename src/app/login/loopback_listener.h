// SPDX-License-Identifier: MIT
// The loopback login listener: a tiny HTTP server on 127.0.0.1 that lives as long as one
// browser login. "/start" sends the browser on to the provider's page (or shows a notice
// once the login went on elsewhere), "/cb" takes the login's code or error word and sends
// the browser to the service's done page; every other request gets a bare 404.
#pragma once

#include "core/loop_threads.h"
#include "core/tasks.h"
#include "core/time_source.h"
#include "platform/tcp.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace velmarin {

/// A page with one paragraph, shown by "/start" once the login continues in another tab.
struct LoopbackNotice {
    std::string text;
    /// "ja", "en", "ko" or "zh-Hant".
    std::string lang_tag;
};

struct LoopbackSlot {
    /// The login id "/cb" must carry.
    std::string id;
    /// Where the browser goes after a result.
    std::string done_url;
    /// What "/start" answers: a redirect to the provider's page, or a notice.
    std::variant<std::string, LoopbackNotice> start;
};

/// The parts a listener shares with its handle.
struct LoopbackShared {
    /// Set when the handle is dropped: every request gets 404, the listener ends.
    std::atomic<bool> stopped { false };
    /// Set when "/start" was answered with a redirect; never cleared.
    std::atomic<bool> start_seen { false };
    /// Held only while an answer is chosen or the slot replaced; never taken before the
    /// engine's state lock by the listener.
    std::mutex slot_lock;
    LoopbackSlot slot;
};

/// The running listener of the current login. Dropping it tells the listener to stop.
class LoopbackHandle {
public:
    LoopbackHandle(std::shared_ptr<LoopbackShared> shared, std::uint16_t port);
    ~LoopbackHandle();
    LoopbackHandle(LoopbackHandle const&) = delete;
    LoopbackHandle& operator=(LoopbackHandle const&) = delete;

    std::uint16_t port() const { return m_port; }
    bool stopped() const { return m_shared->stopped.load(); }
    bool start_seen() const { return m_shared->start_seen.load(); }
    LoopbackShared& shared() { return *m_shared; }

private:
    std::shared_ptr<LoopbackShared> m_shared;
    std::uint16_t m_port { 0 };
};

/// A login result taken by "/cb".
struct LoopbackResult {
    std::string id;
    /// A code (else an error word).
    bool is_code { false };
    std::string value;
};

/// Where a listener runs: its thread on `loops`, which serves every connection itself; the
/// results it takes are handed over as jobs of `tasks`; its time limits count on `time`.
struct LoopbackRuntime {
    std::shared_ptr<TimeSource> time;
    LoopThreads* loops { nullptr };
    std::shared_ptr<Tasks> tasks;
};

/// How long a connection may take to send its request.
inline constexpr std::int64_t loopback_read_limit_ms = 5000;
/// The longest wait for a connection between looks at the stop flag and the deadline.
inline constexpr int loopback_accept_slice_ms = 300;

/// Starts the listener on `listener` for `lifetime_ms` (of `runtime.time`'s monotonic clock)
/// with `slot`; `hand_over` gets each result of "/cb" for the slot's id, after the browser
/// got its answer, as a job of `runtime.tasks`. Connections are served side by side, each
/// within `loopback_read_limit_ms` of its start, up to `platform::tcp_connection_limit()`
/// at once.
std::unique_ptr<LoopbackHandle> start_loopback_listener(platform::LoopbackTcpListener listener, std::int64_t lifetime_ms,
    LoopbackSlot slot, LoopbackRuntime const& runtime, std::function<void(LoopbackResult)> hand_over);

}
