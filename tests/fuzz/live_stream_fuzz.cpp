// SPDX-License-Identifier: MIT
// The live cue stream's own session (`live_session`: the upgrade request, the answer's
// head, the frame loop) over a connection that delivers arbitrary bytes from the service
// in pieces of any size, on a clock that moves with every read. Nothing crashes, every
// failure has its text, the queue stays within its bound, everything the program sends is
// one masked final frame of a kind it sends, and on a still clock the pieces give the same
// outcome, cues and answers as the whole.
//
// Input: byte 0 chooses the piece size, byte 1 whether a valid answer head comes first
// (bit 0, so that any bytes reach the frame loop) and how far the clock moves per read
// (bits 1-2: 0, 1 s, 31 s or 76 s); the rest is what the service sends.
#include "app/vr/services/live_cues.h"
#include "app/vr/spatial/panel_feed_upkeep.h"
#include "core/time_source.h"
#include "core/ws_frame.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using velmarin::LiveCue;

constexpr std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view token = "tok";
constexpr std::array<std::int64_t, 4> clock_steps_ms { 0, 1'000, 31'000, 76'000 };

// A clock that moves only when the connection is read.
class ReadClock final : public velmarin::TimeSource {
public:
    using TimeSource::sleep_ms;
    std::int64_t wall_ms() const override { return 1'700'000'000'000 + m_now; }
    std::int64_t monotonic_ms() const override { return m_now; }
    bool sleep_ms(std::int64_t, std::stop_token const&) override { return true; }
    void advance(std::int64_t ms) { m_now += ms; }

private:
    std::int64_t m_now { 1'000'000 };
};

// The service's bytes, handed over `piece` at a time; the end of them ends the stream.
class ScriptedChannel final : public velmarin::LiveChannel {
public:
    ScriptedChannel(std::span<std::uint8_t const> input, std::size_t piece, ReadClock& clock, std::int64_t step_ms)
        : m_input(input)
        , m_piece(piece)
        , m_clock(clock)
        , m_step_ms(step_ms)
    {
    }

    velmarin::Result<void> send_all(std::span<std::uint8_t const> bytes, std::int64_t) override
    {
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        return {};
    }

    velmarin::Result<std::size_t> receive_some(std::span<std::uint8_t> buffer, std::int64_t) override
    {
        m_clock.advance(m_step_ms);
        std::size_t const count = std::min({ m_piece, buffer.size(), m_input.size() - m_at });
        std::copy_n(m_input.begin() + static_cast<std::ptrdiff_t>(m_at), count, buffer.begin());
        m_at += count;
        return count;
    }

    std::vector<std::uint8_t> sent;

private:
    std::span<std::uint8_t const> m_input;
    std::size_t m_at { 0 };
    std::size_t m_piece;
    ReadClock& m_clock;
    std::int64_t m_step_ms;
};

struct Sent {
    std::uint8_t opcode { 0 };
    std::vector<std::uint8_t> payload;
    bool operator==(Sent const&) const = default;
};

struct Outcome {
    std::optional<std::string> failure;
    bool connected { false };
    std::vector<LiveCue> cues;
    std::vector<Sent> sent;
    bool operator==(Outcome const&) const = default;
};

Outcome run(std::span<std::uint8_t const> input, std::size_t piece, std::int64_t step_ms)
{
    ReadClock clock;
    ScriptedChannel channel(input, piece, clock, step_ms);
    velmarin::LiveState state;
    velmarin::LiveEndpoint const endpoint { false, "127.0.0.1", 80, "/api/live", "127.0.0.1" };
    auto const result = velmarin::live_session(channel, endpoint, std::string(key), std::string(token), state, {}, clock);

    Outcome outcome;
    if (!result) {
        outcome.failure = result.error().text();
        if (outcome.failure->empty())
            std::abort();
    }
    auto taken = state.take();
    outcome.connected = taken.connected;
    outcome.cues = std::move(taken.cues);
    if (outcome.cues.size() > velmarin::vr::live_signal_words.size() + velmarin::live_queue_other_words)
        std::abort();

    // First the upgrade request, then only frames the program sends.
    std::string const request = velmarin::live_upgrade_request(endpoint, key, token);
    std::span<std::uint8_t const> rest(channel.sent);
    if (rest.size() < request.size() || !std::equal(request.begin(), request.end(), rest.begin()))
        std::abort();
    rest = rest.subspan(request.size());
    while (!rest.empty()) {
        if ((rest[0] & 0x80) == 0 || rest.size() < 2 || (rest[1] & 0x80) == 0)
            std::abort();
        auto frame = velmarin::read_ws_frame(rest);
        auto* whole = std::get_if<velmarin::WsFrame>(&frame);
        if (whole == nullptr || !whole->fin)
            std::abort();
        bool const known = whole->opcode == velmarin::ws_opcode_pong || whole->opcode == velmarin::ws_opcode_close
            || (whole->opcode == velmarin::ws_opcode_text && whole->payload == std::vector<std::uint8_t> { 'p', 'i', 'n', 'g' });
        if (!known)
            std::abort();
        outcome.sent.push_back({ whole->opcode, std::move(whole->payload) });
        rest = rest.subspan(whole->size);
    }
    return outcome;
}

std::vector<std::uint8_t> with_valid_head(std::span<std::uint8_t const> frames)
{
    std::string const head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
        + velmarin::ws_accept_for(key) + "\r\n\r\n";
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    return bytes;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t const piece = 1 + data[0] % 97;
    bool const head_first = (data[1] & 1) != 0;
    std::int64_t const step_ms = clock_steps_ms[(data[1] >> 1) & 3];
    std::span<std::uint8_t const> const rest(data + 2, size - 2);
    std::vector<std::uint8_t> const input = head_first ? with_valid_head(rest) : std::vector<std::uint8_t>(rest.begin(), rest.end());

    auto const pieces = run(input, piece, step_ms);
    if (step_ms != 0)
        return 0;
    auto const whole = run(input, input.size() + 1, 0);
    // Where a long head is found to be too long depends on where the reads end.
    bool const head_too_long = pieces.failure == "応答の頭が長すぎます" || whole.failure == "応答の頭が長すぎます";
    if (!head_too_long && pieces != whole)
        std::abort();
    // A valid head always opens the stream, whatever follows it.
    if (head_first && !whole.connected)
        std::abort();
    return 0;
}
