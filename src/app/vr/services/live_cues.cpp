// SPDX-License-Identifier: MIT
#include "app/vr/services/live_cues.h"

#include "app/engine/engine.h"
#include "app/engine/engine_api.h"
#include "app/vr/spatial/panel_feed_upkeep.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "core/api/client.h"
#include "core/api/web_url.h"
#include "core/diag.h"
#include "core/json_strict.h"
#include "core/time_source.h"
#include "core/ws_frame.h"
#include "platform/net_stream.h"
#include "platform/time.h"

#include <algorithm>
#include <array>
#include <variant>

namespace velmarin {

namespace {

constexpr std::string_view log_connected = "[vr] パネル: リアルタイムの合図（/api/live）につながりました";
constexpr std::string_view log_ended = "[vr] パネル: リアルタイムの合図（/api/live）が切れました。つなぎ直します";

// Waits between tries: ten seconds while there is no token, otherwise a backoff that live_cue_task
// doubles before it sleeps. From 2 000 ms, short attempts in a row therefore wait 4, 8, 16, 32 and
// then 60 seconds.
constexpr std::int64_t signed_out_wait_ms = 10'000;
constexpr std::int64_t backoff_start_ms = 2'000;
constexpr std::int64_t backoff_max_ms = 60'000;
constexpr std::int64_t backoff_reset_after_ms = 60'000;
constexpr std::int64_t head_total_ms = 30'000;
// Two pings, at about 30 and 60 seconds, fit into the silence limit of 75 seconds, so one lost
// answer does not end the connection. Keep the silence limit above the ping interval when changing
// either.
constexpr std::int64_t ping_every_ms = 30'000;
constexpr std::int64_t silence_limit_ms = 75'000;
// Limit for one message joined from its fragments; exactly 65 536 bytes still pass.
constexpr std::size_t max_message_bytes = 65'536;
constexpr std::size_t head_chunk_bytes = 2'048;
constexpr std::size_t frame_chunk_bytes = 4'096;

std::string failure_log_line(std::string_view failure)
{
    return "[vr] パネル: リアルタイムの合図（/api/live）につなげません: " + std::string(failure) + "（30 秒おきの読み直しで続けます）";
}

// Turns a span into the absolute monotonic nanoseconds the channel calls take: 2 000 ms gives now
// plus 2 000 000 000 ns. It is called afresh for every operation, so each send or read gets its
// full span.
std::int64_t deadline_after(std::int64_t ms)
{
    return platform::monotonic_ns() + ms * 1'000'000;
}

// The result is a view into the caller's text, valid only as long as that text; a text of blanks
// alone gives an empty view.
std::string_view trimmed(std::string_view text)
{
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether the comma-separated header value `list` holds `token` (without regard to case).
bool list_holds(std::string_view list, std::string_view token)
{
    // "keep-alive, Upgrade" is tried as "keep-alive", then as " Upgrade" with its blank trimmed.
    // Without a comma, `substr(0, npos)` takes the whole rest, and the loop ends after that entry.
    while (!list.empty()) {
        auto const comma = list.find(',');
        if (ascii_iequals(trimmed(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Sends one whole frame; the limit covers all of its bytes, and a failure comes back with the text
// that live_cue_task logs.
Result<void> send_frame(LiveChannel& stream, std::uint8_t opcode, std::span<std::uint8_t const> payload, std::int64_t limit_ms)
{
    auto const frame = encode_ws_frame(opcode, payload);
    auto sent = stream.send_all(frame, deadline_after(limit_ms));
    if (!sent)
        return fail("送れません: " + sent.error().text());
    return {};
}

// The program's channel: the TCP or TLS stream of the attempt.
class StreamChannel final : public LiveChannel {
public:
    explicit StreamChannel(platform::NetStream& stream)
        : m_stream(stream)
    {
    }
    Result<void> send_all(std::span<std::uint8_t const> bytes, std::int64_t deadline_ns) override
    {
        return m_stream.send_all(bytes, deadline_ns);
    }
    Result<std::size_t> receive_some(std::span<std::uint8_t> buffer, std::int64_t deadline_ns) override
    {
        return m_stream.receive_some(buffer, deadline_ns);
    }

private:
    // Not owned: the stream must outlive the channel, which live_connect ensures by declaring the
    // stream first.
    platform::NetStream& m_stream;
};

// Connects, then turns the same stream into TLS where the endpoint asks for it. Each stage has its
// own limit and its own message for a timeout, so the log shows which one was slow.
Result<platform::NetStream> open_transport(LiveEndpoint const& endpoint, LiveLimits const& limits)
{
    // A bracketed IPv6 host is an address to the resolver and the TLS check.
    std::string name = endpoint.host;
    // "[::1]" becomes "::1" in this local copy only; the endpoint's host and Host header stay as
    // they were.
    if (name.starts_with('[') && name.ends_with(']'))
        name = name.substr(1, name.size() - 2);
    // A name TLS cannot carry is refused before anything goes out.
    if (endpoint.tls) {
        if (auto fault = platform::tls_server_name_fault(name); !fault.empty())
            return fail("TLS の名前: " + fault);
    }
    auto stream = platform::NetStream::connect(name, endpoint.port, deadline_after(limits.connect_ms));
    if (!stream) {
        if (is_timeout_error(stream.error()))
            return fail(std::string("つなぐのに時間がかかりすぎました"));
        return fail("つなげません: " + stream.error().text());
    }
    (void)stream->set_no_delay();
    if (!endpoint.tls)
        return stream;
    auto tls = stream->start_tls(name, deadline_after(limits.tls_ms));
    if (!tls) {
        if (is_timeout_error(tls.error()))
            return fail(std::string("TLS に時間がかかりすぎました"));
        return fail("TLS: " + tls.error().text());
    }
    return stream;
}

// Reads the answer's head into `buffer` and checks it; the bytes after it stay in `buffer`.
Result<void> read_upgrade_answer(LiveChannel& stream, std::vector<std::uint8_t>& buffer, std::string const& key,
    TimeSource& time, LiveLimits const& limits)
{
    std::int64_t const head_start = time.monotonic_ms();
    std::array<std::uint8_t, head_chunk_bytes> chunk {};
    for (;;) {
        chunk.fill(0);
        auto got = stream.receive_some(chunk, deadline_after(limits.head_read_ms));
        if (!got) {
            if (is_timeout_error(got.error()))
                return fail(std::string("応答がありません"));
            return fail("読めません: " + got.error().text());
        }
        // Zero bytes mean the other side has ended the stream, so the head can no longer be
        // completed.
        if (*got == 0)
            return fail(std::string("応答の前に切れました"));
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
        // The whole buffer is searched after every read, so an end mark split across two reads is
        // still found.
        if (auto length = live_head_length(buffer)) {
            std::string const head = utf8::decode_lossy(
                std::string_view(reinterpret_cast<char const*>(buffer.data()), *length));
            // The server may send its first frames right behind the head. Removing exactly the
            // head leaves them at the front of the buffer, where live_session parses them as
            // frames.
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*length));
            if (auto fault = live_upgrade_fault(head, key))
                return fail(std::move(*fault));
            return {};
        }
        // Reached only while the head is incomplete, so the buffer grows at most one chunk past
        // the limit.
        if (buffer.size() > live_head_max_bytes)
            return fail(std::string("応答の頭が長すぎます"));
        // Each read has its own limit; a server that trickles the head byte by byte meets
        // this one.
        if (time.monotonic_ms() - head_start >= head_total_ms)
            return fail(std::string("応答の頭が 30 秒で届きません"));
    }
}

}

// Changes the flag only; cues already queued stay for the next take().
void LiveState::set_connected(bool connected)
{
    std::lock_guard guard(m_lock);
    m_connected = connected;
}

// Keeps at most one cue per word. A repeated word takes over the newer `g` but keeps its place in
// the queue, so a slow reader finds the latest state of each word rather than a backlog.
void LiveState::push(LiveCue cue)
{
    std::lock_guard guard(m_lock);
    // Looked up before the cap is applied, so a word already queued is updated even when the queue
    // holds its full number of other words.
    if (auto queued = std::ranges::find(m_queue, cue.t, &LiveCue::t); queued != m_queue.end()) {
        queued->g = std::move(cue.g);
        return;
    }
    // The words in live_signal_words bypass the cap and always get in; only other words are
    // counted, and beyond the limit new ones are dropped. Together with the merging above, this
    // bounds the queue.
    if (std::ranges::find(vr::live_signal_words, cue.t) == vr::live_signal_words.end()) {
        if (m_other_words == live_queue_other_words)
            return;
        ++m_other_words;
    }
    m_queue.push_back(std::move(cue));
}

// Hands over the flag and the queue under one lock, so both belong to the same moment. The swap
// empties the queue, which is why the count of other words must return to zero with it; the flag
// stays.
LiveState::Taken LiveState::take()
{
    std::lock_guard guard(m_lock);
    Taken taken;
    taken.connected = m_connected;
    taken.cues.swap(m_queue);
    m_other_words = 0;
    return taken;
}

Result<LiveEndpoint> live_endpoint(std::string_view base_url)
{
    auto url = parse_url(base_url);
    if (!url)
        return fail("URL が読めません: " + url.error().text());
    if (!url->host || url->host->empty())
        return fail(std::string("URL にホストがありません"));
    LiveEndpoint endpoint;
    if (url->scheme == "https")
        endpoint.tls = true;
    else if (url->scheme != "http")
        return fail(url->scheme + " には対応していません");
    endpoint.host = *url->host;
    endpoint.port = url->port.value_or(endpoint.tls ? 443 : 80);
    std::string_view path = url->path;
    // All trailing slashes go, so a path of "/" ends up as "/api/live" and not "//api/live".
    while (path.ends_with('/'))
        path.remove_suffix(1);
    endpoint.path = std::string(path) + "/api/live";
    // The port is added only when the parsed URL carries one; the scheme's default port is left
    // out of the header.
    endpoint.host_header = endpoint.host;
    if (url->port)
        endpoint.host_header += ":" + std::to_string(*url->port);
    return endpoint;
}

// The key must be the one later given to live_upgrade_fault, which works out the expected answer
// from it. The empty line at the end closes the head; without it the server would keep waiting for
// more headers.
std::string live_upgrade_request(LiveEndpoint const& endpoint, std::string_view key, std::string_view token)
{
    std::string request;
    request += "GET " + endpoint.path + " HTTP/1.1\r\n";
    request += "Host: " + endpoint.host_header + "\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    request += "Authorization: Bearer " + std::string(token) + "\r\n";
    request += "User-Agent: " + std::string(api_user_agent) + "\r\n";
    request += "\r\n";
    return request;
}

// The length includes the four bytes of the end mark, so it is also the offset of the first byte
// after the head. No value means more bytes are needed, not that the head is wrong.
std::optional<std::size_t> live_head_length(std::span<std::uint8_t const> bytes)
{
    constexpr std::array<std::uint8_t, 4> end { '\r', '\n', '\r', '\n' };
    auto const found = std::ranges::search(bytes, end);
    if (found.empty())
        return std::nullopt;
    return static_cast<std::size_t>(found.end() - bytes.begin());
}

// Returns nothing when the server has truly switched to WebSocket, else the reason as text for the
// log. The status must be 101, and all three headers checked below must fit.
std::optional<std::string> live_upgrade_fault(std::string_view head, std::string_view key)
{
    std::string_view const status_line = head.substr(0, head.find('\n'));
    // "HTTP/1.1 101 Switching Protocols": the three digits after the first blank.
    auto const blank = status_line.find(' ');
    // In "HTTP/1.1 101 Switching Protocols" the blank is at 8, the digits at 9 to 11, and the
    // character at 12 must be a blank or a line end, so "1010" is refused. The size test comes
    // first because the text may stop right after the digits.
    bool const switching = blank != std::string_view::npos && status_line.substr(0, blank).starts_with("HTTP/")
        && status_line.substr(blank + 1, 3) == "101"
        && (status_line.size() == blank + 4 || status_line[blank + 4] == ' ' || status_line[blank + 4] == '\r');
    if (!switching)
        return "つなげません（" + std::string(trimmed(status_line)) + "）";
    bool upgrade = false;
    bool connection = false;
    bool accept = false;
    std::string const expected_accept = ws_accept_for(key);
    // With no line break the status line is the whole head, and its size plus one would lie past
    // the end, where `substr` throws; the minimum prevents that.
    std::string_view rest = head.substr(std::min(head.size(), status_line.size() + 1));
    while (!rest.empty()) {
        auto const end = rest.find('\n');
        std::string_view const line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        auto const colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view const name = trimmed(line.substr(0, colon));
        std::string_view const value = trimmed(line.substr(colon + 1));
        // Each flag is only ever raised, so a header that appears several times counts if one of
        // its lines fits. Names and the first two values ignore case, but the accept value is
        // Base64 and must match exactly; an empty expected value never matches.
        if (ascii_iequals(name, "Upgrade"))
            upgrade = upgrade || ascii_iequals(value, "websocket");
        else if (ascii_iequals(name, "Connection"))
            connection = connection || list_holds(value, "Upgrade");
        else if (ascii_iequals(name, "Sec-WebSocket-Accept"))
            accept = accept || (!expected_accept.empty() && value == expected_accept);
    }
    if (!upgrade)
        return std::string("WebSocket に切り替わりません（Upgrade）");
    if (!connection)
        return std::string("WebSocket に切り替わりません（Connection）");
    if (!accept)
        return std::string("WebSocket に切り替わりません（Sec-WebSocket-Accept）");
    return std::nullopt;
}

// Needs a string "t"; "g" is optional, and its entries that are not strings are skipped:
// {"t":"x","g":["a",1,"b"]} gives the word "x" with "a" and "b". Text that is not strict JSON
// gives no cue.
std::optional<LiveCue> decode_live_cue(std::span<std::uint8_t const> message)
{
    auto const text = utf8::decode_lossy(std::string_view(reinterpret_cast<char const*>(message.data()), message.size()));
    auto value = parse_json_strict(text);
    if (!value)
        return std::nullopt;
    JsonValue const* t = value->find("t");
    if (t == nullptr || t->kind() != JsonKind::String)
        return std::nullopt;
    LiveCue cue;
    cue.t = t->text();
    if (JsonValue const* g = value->find("g")) {
        for (auto const& item : g->items()) {
            if (item.kind() == JsonKind::String)
                cue.g.push_back(item.text());
        }
    }
    return cue;
}

// Runs the handshake and then the frame loop on one thread until the connection ends. A requested
// stop, a close frame and a plain end of stream count as success; everything else is an error.
// live_cue_task relies on this difference for its log.
Result<void> live_session(LiveChannel& channel, LiveEndpoint const& endpoint, std::string const& key, std::string const& token,
    LiveState& live_state, std::stop_token const& stop, TimeSource& time, LiveLimits const& limits)
{
    std::string const request = live_upgrade_request(endpoint, key, token);
    auto sent = channel.send_all(std::span(reinterpret_cast<std::uint8_t const*>(request.data()), request.size()),
        deadline_after(limits.write_ms));
    if (!sent)
        return fail("送れません: " + sent.error().text());

    // Filled by the handshake with whatever followed the head, then used as the receive buffer of
    // the loop.
    std::vector<std::uint8_t> frame_buffer;
    if (auto answer = read_upgrade_answer(channel, frame_buffer, key, time, limits); !answer)
        return answer;

    // The timers start before anyone can see the connection.
    std::int64_t last_received = time.monotonic_ms();
    std::int64_t last_ping = last_received;
    live_state.set_connected(true);
    diag_log(log_connected);
    // This cue is made here, not received. It goes through the same queue after every successful
    // handshake, so the reader learns of a new connection even if it never saw the flag change.
    live_state.push(LiveCue { "connected", {} });
    std::vector<std::uint8_t> message;
    std::array<std::uint8_t, frame_chunk_bytes> chunk {};
    // Sent as a text message, not as a protocol ping frame.
    static constexpr std::array<std::uint8_t, 4> ping_text { 'p', 'i', 'n', 'g' };

    for (;;) {
        // Checked on every pass. A quiet read lasts at most one slice, so a stop is noticed soon;
        // the close frame is a courtesy whose failure does not matter.
        if (stop.stop_requested()) {
            (void)send_frame(channel, ws_opcode_close, {}, limits.slice_ms);
            return {};
        }
        // Parsing comes before reading, because one read can bring several frames and the
        // handshake may have left some. Waiting for new bytes first would delay frames that are
        // already here.
        auto taken = read_ws_frame(frame_buffer);
        if (std::holds_alternative<WsFrameTooLarge>(taken))
            return fail(std::string("フレームが大きすぎます"));
        if (std::holds_alternative<WsFrameIncomplete>(taken)) {
            std::int64_t const now = time.monotonic_ms();
            // Measured from the last complete frame; bytes of an unfinished one do not count.
            if (now - last_received > silence_limit_ms)
                return fail(std::to_string(silence_limit_ms / 1000) + " 秒なにも届きません");
            if (now - last_ping >= ping_every_ms) {
                last_ping = now;
                if (auto pinged = send_frame(channel, ws_opcode_text, ping_text, limits.write_ms); !pinged)
                    return pinged;
            }
            chunk.fill(0);
            auto got = channel.receive_some(chunk, deadline_after(limits.slice_ms));
            if (!got) {
                // The slice ran out with nothing to read, which is normal: back to the top for the
                // stop, silence and ping checks.
                if (is_timeout_error(got.error()))
                    continue;
                return fail("読めません: " + got.error().text());
            }
            if (*got == 0)
                return {};
            frame_buffer.insert(frame_buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
            continue;
        }
        auto frame = std::get<WsFrame>(std::move(taken));
        frame_buffer.erase(frame_buffer.begin(), frame_buffer.begin() + static_cast<std::ptrdiff_t>(frame.size));
        // Every complete frame counts as a sign of life, whatever its opcode.
        last_received = time.monotonic_ms();
        switch (frame.opcode) {
        case ws_opcode_ping:
            // The protocol requires the pong to carry the ping's payload unchanged.
            if (auto ponged = send_frame(channel, ws_opcode_pong, frame.payload, limits.write_ms); !ponged)
                return ponged;
            break;
        case ws_opcode_close:
            (void)send_frame(channel, ws_opcode_close, {}, limits.slice_ms);
            return {};
        case ws_opcode_continuation:
        case ws_opcode_text:
            // Fragments collect in `message` until one carries `fin`. Control frames may arrive
            // between them and leave the collected part untouched.
            message.insert(message.end(), frame.payload.begin(), frame.payload.end());
            // Tested on every fragment, so a message that never finishes cannot grow without
            // bound.
            if (message.size() > max_message_bytes)
                return fail(std::string("合図が大きすぎます"));
            if (frame.fin) {
                // A message that gives no cue is dropped and the connection goes on.
                if (auto cue = decode_live_cue(message))
                    live_state.push(std::move(*cue));
                message.clear();
            }
            break;
        // Other opcodes, such as a pong, need no answer; they have already renewed
        // `last_received`.
        default:
            break;
        }
    }
}

// Makes one attempt, from address to end of connection. The address checks must stay ahead of
// open_transport, so that a refused server is not even contacted.
Result<void> live_connect(std::string const& base_url, std::string const& token, LiveState& live_state,
    std::stop_token const& stop, TimeSource& time, LiveLimits const& limits)
{
    auto endpoint = live_endpoint(base_url);
    if (!endpoint)
        return fail(std::move(endpoint).error());
    // The token travels only encrypted or to this machine, and only to a server the
    // program would take (a settings file's address is kept even when it is not).
    if (!may_carry_token(base_url))
        return fail(std::string("トークンは https か、このパソコンの中へしか送りません"));
    if (auto checked = checked_server_url(base_url); !checked)
        return fail("トークンを送らない接続先です: " + checked.error().text());
    auto stream = open_transport(*endpoint, limits);
    if (!stream)
        return fail(std::move(stream).error());
    StreamChannel channel { *stream };
    // Each attempt gets a new key, so an accept value from an earlier handshake does not fit.
    return live_session(channel, *endpoint, new_ws_handshake_key(), token, live_state, stop, time, limits);
}

// Repeats attempts until a stop is requested, waiting between them. Only this loop clears the
// connected flag, so live_session can return from anywhere without doing so.
void live_cue_task(Engine& engine, std::shared_ptr<LiveState> const& live_state, std::stop_token const& stop,
    LiveLimits const& limits)
{
    TimeSource& time = *engine.time;
    std::int64_t backoff_ms = backoff_start_ms;
    std::string last_error;
    for (;;) {
        if (stop.stop_requested())
            return;
        // Asked for again in every round, so a new token or address takes effect at the next
        // attempt; a running session keeps the values it started with.
        ApiClient const client = api_client(engine);
        if (!client.token) {
            (void)time.sleep_ms(signed_out_wait_ms, stop);
            continue;
        }
        std::int64_t const attempt_start = time.monotonic_ms();
        auto outcome = live_connect(client.base, *client.token, *live_state, stop, time, limits);
        // Comes before the stop check, so the flag does not stay set when the task ends.
        live_state->set_connected(false);
        if (stop.stop_requested())
            return;
        // The same failure in a row is logged once. A connection that ended normally clears the
        // remembered text, so the next failure is logged even if it reads the same.
        if (outcome) {
            diag_log(log_ended);
            last_error.clear();
        } else if (outcome.error().text() != last_error) {
            last_error = outcome.error().text();
            diag_log(failure_log_line(last_error));
        }
        // Judged by the length of the attempt, not its outcome: after more than 60 seconds the
        // wait is 2 seconds again, while a connection that drops quickly still doubles it.
        if (time.monotonic_ms() - attempt_start > backoff_reset_after_ms)
            backoff_ms = backoff_start_ms;
        else
            backoff_ms = std::min(backoff_ms * 2, backoff_max_ms);
        (void)time.sleep_ms(backoff_ms, stop);
    }
}

// Stops this link's own task before taking over the other's, since nothing else could stop it
// afterwards. The other is left without a stop state, so its destructor does not end the task that
// has moved here.
LiveLink& LiveLink::operator=(LiveLink&& other) noexcept
{
    if (this != &other) {
        if (m_stop.stop_possible())
            m_stop.request_stop();
        m_state = std::move(other.m_state);
        m_stop = std::exchange(other.m_stop, std::stop_source(std::nostopstate));
    }
    return *this;
}

// Only asks the task to stop and does not wait for it. The thread may run on for a while, which
// works because it holds its own share of the state.
LiveLink::~LiveLink()
{
    if (m_stop.stop_possible())
        m_stop.request_stop();
}

LiveLink LiveLink::start(Engine& engine)
{
    LiveLink link;
    link.m_state = std::make_shared<LiveState>();
    link.m_stop = std::stop_source();
    // The task holds its thread for the whole connection and sleeps between tries: a
    // loop of its own, not a worker of the engine's jobs.
    bool const started = engine.loops.start("live-cues",
        [engine = engine_handle(engine), state = link.m_state, link_stop = link.m_stop.get_token()](std::stop_token const& engine_stop) {
            // Joins both stops into the single token the task takes. A callback runs at once if
            // its stop was already requested, and both callbacks are destroyed before `either`,
            // which they refer to.
            std::stop_source either;
            std::stop_callback const on_link(link_stop, [&either] { either.request_stop(); });
            std::stop_callback const on_engine(engine_stop, [&either] { either.request_stop(); });
            live_cue_task(*engine, state, either.get_token());
        });
    // The link is returned all the same: its state then stays disconnected with an empty queue.
    if (!started)
        diag_log("[vr] パネル: リアルタイムの合図（/api/live）のスレッドを始められません");
    return link;
}

}
