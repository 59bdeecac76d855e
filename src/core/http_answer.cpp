// SPDX-License-Identifier: MIT
#include "core/http_answer.h"

#include <algorithm>
#include <charconv>

namespace velmarin {

namespace {

// Turns HTTP/1.x bytes, cut at arbitrary points, into a status and a body of limited size. `feed`
// appends to `m_pending`, hands a full head to `parse_head`, which picks the framing, and lets
// `take_body` move what has arrived into `m_body`; an incomplete piece stays in `m_pending` for
// the next call. Done and Failed are final for `feed`, so a parser serves one answer. The caller
// must call `finish` at the close, because a body without a declared length ends only there.
constexpr std::size_t max_head_bytes = 64 * 1024;
// Checked only while a chunk-size or trailer line still lacks its CRLF, to bound what is buffered
// in waiting for it.
constexpr std::size_t max_line_bytes = 4096;

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Gives a value only when the whole text is a number that fits T: "12a", an empty text, a leading
// "+" and an overflow all give nullopt.
template<typename T>
std::optional<T> parse_number(std::string_view text, int base = 10)
{
    T value {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

HttpAnswerParser::HttpAnswerParser(std::size_t max_body_bytes)
    : m_max_body(max_body_bytes)
{
}

HttpAnswerParser::State HttpAnswerParser::fail(std::string why)
{
    m_state = State::Failed;
    m_failure = std::move(why);
    m_pending.clear();
    return m_state;
}

HttpAnswerParser::State HttpAnswerParser::feed(std::string_view bytes)
{
    if (m_state == State::Done || m_state == State::Failed)
        return m_state;
    m_pending.append(bytes);
    // Loops because an interim answer (status below 200) leaves the state at Head, and the final
    // head may already be waiting in `m_pending`, as when a 100 and a 200 arrive together.
    while (m_state == State::Head) {
        auto end = m_pending.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (m_pending.size() > max_head_bytes)
                return fail("answer head too long");
            return m_state;
        }
        // Keeps the CRLF of the last line and drops the empty line, so `parse_head` finds a CRLF
        // even when the head is a status line alone.
        std::string const head = m_pending.substr(0, end + 2);
        m_pending.erase(0, end + 4);
        parse_head(head);
    }
    // Runs in the same call as the head: body bytes may have come with it, and a body of length 0
    // must reach Done without further input.
    if (m_state == State::Body)
        take_body();
    return m_state;
}

HttpAnswerParser::State HttpAnswerParser::finish()
{
    if (m_state == State::Head)
        return fail("the connection closed before an answer");
    if (m_state == State::Body) {
        if (m_framing == Framing::UntilClose)
            m_state = State::Done;
        else
            return fail("the connection closed before the body ended");
    }
    return m_state;
}

void HttpAnswerParser::parse_head(std::string_view head)
{
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    // "HTTP/1.1 200" is 12 characters: the space at index 8, the status at 9 to 11. A reason
    // phrase may be absent, but if anything follows, it must start with a space.
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ') {
        fail("not an HTTP answer");
        return;
    }
    auto status = parse_number<unsigned>(status_line.substr(9, 3));
    if (!status || *status < 100 || *status > 999 || (status_line.size() > 12 && status_line[12] != ' ')) {
        fail("not an HTTP answer");
        return;
    }
    std::optional<std::uint64_t> length;
    bool chunked = false;
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos)
            end = head.size();
        auto line = head.substr(at, end - at);
        at = end + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto name = trim_blanks(line.substr(0, colon));
        auto value = trim_blanks(line.substr(colon + 1));
        if (equals_ignoring_case(name, "content-length")) {
            auto parsed = parse_number<std::uint64_t>(value);
            // A repeated Content-Length is accepted only with the same value, as two different
            // ones leave the end of the body unclear.
            if (!parsed || (length && *length != *parsed)) {
                fail("bad Content-Length");
                return;
            }
            length = parsed;
        } else if (equals_ignoring_case(name, "transfer-encoding")) {
            // Compares the end of the value, so a list such as "gzip, chunked" counts as chunked.
            chunked = value.size() >= 7 && equals_ignoring_case(value.substr(value.size() - 7), "chunked");
        }
    }
    if (*status < 200)
        return; // an interim answer: the final head follows
    m_status = *status;
    m_state = State::Body;
    // Chunked coding is tested first and so overrides a Content-Length sent beside it.
    if (chunked) {
        m_framing = Framing::Chunked;
        m_chunk = ChunkStep::Size;
    } else if (length) {
        // Refuses by the declared length, before any of the body is stored.
        if (*length > m_max_body) {
            fail("answer larger than the limit");
            return;
        }
        m_framing = Framing::Length;
        m_left = *length;
    } else if (*status == 204 || *status == 304) {
        // These statuses carry no body; without this case the parser would wait for the connection
        // to close.
        m_framing = Framing::Length;
        m_left = 0;
    } else {
        m_framing = Framing::UntilClose;
    }
}

// False means either that the line is incomplete or that it failed as too long; callers return in
// both cases and `m_state` tells which.
bool HttpAnswerParser::take_line(std::string& line)
{
    auto end = m_pending.find("\r\n");
    if (end == std::string::npos) {
        if (m_pending.size() > max_line_bytes)
            fail("chunk line too long");
        return false;
    }
    line = m_pending.substr(0, end);
    m_pending.erase(0, end + 2);
    return true;
}

void HttpAnswerParser::take_body()
{
    switch (m_framing) {
    case Framing::UntilClose:
        if (m_body.size() + m_pending.size() > m_max_body) {
            fail("answer larger than the limit");
            return;
        }
        m_body += m_pending;
        m_pending.clear();
        return;
    case Framing::Length: {
        // The minimum is taken in 64 bits, so the cast cannot cut off a large `m_left`.
        std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, m_pending.size()));
        m_body.append(m_pending, 0, n);
        m_pending.clear(); // bytes past the body are not ours
        m_left -= n;
        if (m_left == 0)
            m_state = State::Done;
        return;
    }
    case Framing::Chunked:
        break;
    }
    // Takes as many steps as the received bytes allow; `m_chunk` and `m_left` keep the place
    // between calls. For "5\r\nhello\r\n0\r\n\r\n", Size reads 5, Data appends "hello", DataEnd
    // drops the CRLF, Size reads 0 and goes to Trailer, and the empty line gives Done.
    for (;;) {
        std::string line;
        switch (m_chunk) {
        case ChunkStep::Size: {
            if (!take_line(line))
                return;
            // Cuts off a chunk extension after ";"; without one, the whole line is taken.
            auto digits = trim_blanks(std::string_view(line).substr(0, line.find(';')));
            auto size = parse_number<std::uint64_t>(digits, 16);
            if (!size) {
                fail("bad chunk size");
                return;
            }
            // Written as a subtraction because adding a huge chunk size to the body's size could
            // wrap around. It cannot go below zero, as this check keeps the body within the limit.
            if (*size > m_max_body - m_body.size()) {
                fail("answer larger than the limit");
                return;
            }
            m_left = *size;
            m_chunk = *size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
            break;
        }
        case ChunkStep::Data: {
            std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, m_pending.size()));
            m_body.append(m_pending, 0, n);
            m_pending.erase(0, n);
            m_left -= n;
            if (m_left > 0)
                return;
            m_chunk = ChunkStep::DataEnd;
            break;
        }
        case ChunkStep::DataEnd:
            // The CRLF may be split between two calls, so nothing is judged until both bytes are
            // there.
            if (m_pending.size() < 2)
                return;
            if (m_pending.compare(0, 2, "\r\n") != 0) {
                fail("bad chunk end");
                return;
            }
            m_pending.erase(0, 2);
            m_chunk = ChunkStep::Size;
            break;
        case ChunkStep::Trailer:
            // Trailer lines are read and dropped; only the empty line ends the answer.
            if (!take_line(line))
                return;
            if (line.empty()) {
                m_state = State::Done;
                m_pending.clear();
                return;
            }
            break;
        }
        if (m_state == State::Failed)
            return;
    }
}

}
