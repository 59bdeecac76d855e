// SPDX-License-Identifier: MIT
// Reading one HTTP/1.x answer from bytes as they arrive: the status line and headers,
// then the body framed by Content-Length, chunked transfer coding, or the end of the
// connection. Pure: the caller owns the socket and the time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

class HttpAnswerParser {
public:
    enum class State : std::uint8_t {
        Head = 1, // waiting for the end of the (final) head
        Body,     // the head is read; waiting for the rest of the body
        Done,     // the whole answer is read
        Failed,   // the bytes are not an HTTP answer (see `failure`)
    };

    /// At most this many bytes of body are accepted.
    explicit HttpAnswerParser(std::size_t max_body_bytes);

    /// Takes the next bytes of the connection. Bytes after a complete answer are ignored.
    State feed(std::string_view bytes);
    /// The peer closed the connection: ends a body that runs until the close, and fails
    /// an answer that is cut short.
    State finish();

    State state() const { return m_state; }
    /// The status of the final head; set from `Body` on.
    std::optional<unsigned> status() const { return m_status; }
    /// The body read so far (all of it once `Done`).
    std::string const& body() const { return m_body; }
    /// Why the answer failed, once `Failed`.
    std::string const& failure() const { return m_failure; }

private:
    enum class Framing : std::uint8_t {
        Length = 1,
        Chunked,
        UntilClose,
    };
    enum class ChunkStep : std::uint8_t {
        Size = 1, // a chunk-size line
        Data,     // chunk data
        DataEnd,  // the CRLF after chunk data
        Trailer,  // trailer lines up to an empty one
    };

    State fail(std::string why);
    void parse_head(std::string_view head);
    void take_body();
    bool take_line(std::string& line);

    std::size_t m_max_body;
    State m_state { State::Head };
    std::string m_pending; // received bytes not consumed yet
    std::optional<unsigned> m_status;
    Framing m_framing { Framing::UntilClose };
    std::uint64_t m_left { 0 }; // body or chunk bytes still to come
    ChunkStep m_chunk { ChunkStep::Size };
    std::string m_body;
    std::string m_failure;
};

}
