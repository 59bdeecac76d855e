// SPDX-License-Identifier: MIT
// The service's live cue stream: one long-lived WebSocket connection to "<base>/api/live"
// (plain TCP for http to this machine, TLS for https) over which the service announces,
// by short cue words, that data the spatial panel shows has changed. The cues go into a
// shared `LiveState` that the panel model drains; `live_cue_task`, on a loop thread of its
// own, keeps the connection, reconnects after every end with a back-off and stops when its
// `LiveLink` is released or the engine shuts down.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

class Engine;
class TimeSource;

/// One message of the channel.
struct LiveCue {
    /// The cue word ("seen", "clips", "groups", "members"; "connected" made here).
    std::string t;
    /// The string items of the message's "g" array, in order.
    std::vector<std::string> g;

    bool operator==(LiveCue const&) const = default;
};

/// The most words besides those the panel acts on (`vr::live_signal_words`) that the queue
/// holds at once.
inline constexpr std::size_t live_queue_other_words = 64;

/// What the stream hands the panel model. One lock guards both fields; it is held only to
/// set or read `connected`, to queue one cue or to take the whole queue.
class LiveState {
public:
    struct Taken {
        bool connected { false };
        std::vector<LiveCue> cues;
    };

    void set_connected(bool connected);
    /// Queues `cue`, at most one cue per word: a cue whose word is queued already gives
    /// the queued one its `g` (the newest list) and leaves it in its place. A word the
    /// panel acts on (`vr::live_signal_words`) always finds its place; of other words at most
    /// `live_queue_other_words` are queued at once, and a cue of a further one is dropped.
    /// The panel reads only the words of what it takes, so it refreshes as it would with
    /// every cue; however long nothing takes them, the queue holds at most 69 cues of at
    /// most one message (64 KiB) each.
    void push(LiveCue cue);
    /// `connected` and the cues queued so far (in the order their words first came),
    /// leaving the queue empty.
    Taken take();

private:
    std::mutex m_lock;
    std::vector<LiveCue> m_queue;
    std::size_t m_other_words { 0 };
    bool m_connected { false };
};

/// The time limits of one attempt that run on the real clock. The timers that span many
/// reads (the 30 s head limit, the ping every 30 s, the 75 s of silence) and the task's
/// waits run on the engine's clock instead.
struct LiveLimits {
    /// Resolving and connecting over TCP.
    std::int64_t connect_ms { 10'000 };
    /// The TLS handshake.
    std::int64_t tls_ms { 10'000 };
    /// Each read of the answer's head.
    std::int64_t head_read_ms { 10'000 };
    /// Each read of the frame loop: how often the stop flag and the timers are looked at.
    /// The close sent at the stop has as long.
    std::int64_t slice_ms { 1'000 };
    /// Each write of the request, a ping or a pong.
    std::int64_t write_ms { 10'000 };
};

/// Where an attempt connects, derived from the server URL.
struct LiveEndpoint {
    bool tls { false };
    std::string host;
    std::uint16_t port { 0 };
    /// The URL's path without trailing "/", then "/api/live".
    std::string path;
    /// The host, with ":" and the port when the URL names one other than its scheme's.
    std::string host_header;
};

/// The endpoint of `base_url`, or the failure text ("URL が読めません: …", "URL にホストが
/// ありません", "… には対応していません").
Result<LiveEndpoint> live_endpoint(std::string_view base_url);

/// The upgrade request: the request line, the seven header lines (the Bearer `token`
/// among them) each ended by CR LF, then the empty line.
std::string live_upgrade_request(LiveEndpoint const& endpoint, std::string_view key, std::string_view token);

/// The most bytes held while the answer's head has not ended: one more is a failure.
inline constexpr std::size_t live_head_max_bytes = 16'384;

/// The length of the answer's head at the start of `bytes` (up to and including the
/// first CR LF CR LF), or nothing while it has not ended.
std::optional<std::size_t> live_head_length(std::span<std::uint8_t const> bytes);

/// Checks the answer's `head` to a request that sent `key`: status 101, "Upgrade:
/// websocket", "Connection: Upgrade" and the matching "Sec-WebSocket-Accept". Gives the
/// failure text, or nothing when the answer opens the stream.
std::optional<std::string> live_upgrade_fault(std::string_view head, std::string_view key);

/// The cue of one complete text message: JSON with a string member "t" (the string items
/// of an array "g" become `g`). Nothing for any other message.
std::optional<LiveCue> decode_live_cue(std::span<std::uint8_t const> message);

/// The connection an attempt talks over once it is open: a TCP or TLS stream in the
/// program. Deadlines are of the monotonic clock (platform/time.h `monotonic_ns`).
class LiveChannel {
public:
    virtual ~LiveChannel() = default;
    /// Sends all of `bytes`. Fails with a transport error (kind Timeout past the deadline).
    virtual Result<void> send_all(std::span<std::uint8_t const> bytes, std::int64_t deadline_ns) = 0;
    /// Receives what is there, waiting for at least one byte; 0 when the peer ended the
    /// stream. Fails with a transport error (kind Timeout when nothing came in time).
    virtual Result<std::size_t> receive_some(std::span<std::uint8_t> buffer, std::int64_t deadline_ns) = 0;
};

/// An attempt on an open connection: sends the upgrade request with `key` and `token`,
/// reads and checks the answer's head, then runs the frame loop until the stop, the
/// service's close or the end of the stream (success) or a failure (its text). Timers read
/// `time`.
Result<void> live_session(LiveChannel& channel, LiveEndpoint const& endpoint, std::string const& key, std::string const& token,
    LiveState& live_state, std::stop_token const& stop, TimeSource& time, LiveLimits const& limits = {});

/// One attempt: connect (refusing a base the token may not travel to), then
/// `live_session` with a fresh key.
Result<void> live_connect(std::string const& base_url, std::string const& token, LiveState& live_state,
    std::stop_token const& stop, TimeSource& time, LiveLimits const& limits = {});

/// Keeps the stream until `stop`: waits for the sign-in, connects, logs each new failure
/// once, backs off 4, 8 … 60 s (2 s after a connection that held over a minute). Waits on
/// the engine's clock.
void live_cue_task(Engine& engine, std::shared_ptr<LiveState> const& live_state, std::stop_token const& stop,
    LiveLimits const& limits = {});

/// The running stream of a spatial panel: its `LiveState` and its stop. Releasing the
/// link stops the task (within about a second in the frame loop); nothing waits for it.
class LiveLink {
public:
    LiveLink() = default;
    LiveLink(LiveLink&& other) noexcept = default;
    LiveLink& operator=(LiveLink&& other) noexcept;
    LiveLink(LiveLink const&) = delete;
    LiveLink& operator=(LiveLink const&) = delete;
    ~LiveLink();

    /// A new `LiveState` and stop, with `live_cue_task` started on a loop thread of the
    /// engine, "live-cues", that ends at the link's stop or the engine's shut-down. Without
    /// a thread (the system gives none, the engine is shutting down) the state stays
    /// unconnected, and a line is logged.
    static LiveLink start(Engine& engine);

    /// Empty until started.
    std::shared_ptr<LiveState> const& state() const { return m_state; }

private:
    std::shared_ptr<LiveState> m_state;
    std::stop_source m_stop { std::nostopstate };
};

}
