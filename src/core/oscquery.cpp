// SPDX-License-Identifier: MIT
#include "core/oscquery.h"

#include "base/utf8.h"
#include "core/diag.h"
#include "platform/tcp.h"
#include "platform/time.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

namespace velmarin {

namespace {

constexpr std::size_t max_header_bytes = 64 * 1024;

// The answer's status and how its body is framed, from the header block.
struct ResponseHead {
    unsigned status { 0 };
    std::optional<std::uint64_t> content_length;
    bool chunked { false };
};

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

std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<ResponseHead> parse_head(std::string_view head)
{
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ')
        return std::nullopt;
    ResponseHead out;
    auto code = status_line.substr(9, 3);
    auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), out.status);
    if (ec != std::errc {} || ptr != code.data() + 3 || out.status < 100)
        return std::nullopt;
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos)
            end = head.size();
        auto line = head.substr(at, end - at);
        at = end + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto name = trim_ascii(line.substr(0, colon));
        auto value = trim_ascii(line.substr(colon + 1));
        if (equals_ignoring_case(name, "content-length")) {
            std::uint64_t length = 0;
            auto [p, e] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (e != std::errc {} || p != value.data() + value.size())
                return std::nullopt;
            out.content_length = length;
        } else if (equals_ignoring_case(name, "transfer-encoding")) {
            out.chunked = value.size() >= 7 && equals_ignoring_case(value.substr(value.size() - 7), "chunked");
        }
    }
    return out;
}

Error body_error(std::string text) { return Error::transport(TransportKind::Body, std::move(text)); }

// Reads the body after the head; `buffered` holds bytes already received past the head.
class BodyReader {
public:
    BodyReader(platform::LoopbackTcpStream& stream, std::string buffered, std::int64_t deadline_ns)
        : m_stream(stream)
        , m_buffer(std::move(buffered))
        , m_deadline_ns(deadline_ns)
    {
    }

    Result<std::string> read(ResponseHead const& head)
    {
        if (head.chunked)
            return read_chunked();
        if (head.content_length) {
            if (*head.content_length > oscquery_max_body_bytes)
                return fail(body_error("answer larger than 4 MiB"));
            TRY(fill(static_cast<std::size_t>(*head.content_length), FillEnd::Required));
            return m_buffer.substr(0, static_cast<std::size_t>(*head.content_length));
        }
        TRY(fill(oscquery_max_body_bytes + 1, FillEnd::Allowed));
        if (m_buffer.size() > oscquery_max_body_bytes)
            return fail(body_error("answer larger than 4 MiB"));
        return std::move(m_buffer);
    }

private:
    enum class FillEnd : std::uint8_t {
        Required = 1, // the peer closing early is an error
        Allowed,      // the peer closing ends the body
    };

    // Receives until `m_buffer` holds `count` bytes past `m_at`.
    Result<void> fill(std::size_t count, FillEnd end)
    {
        char chunk[16384];
        while (m_buffer.size() - m_at < count) {
            auto n = TRY(m_stream.receive_some(chunk, m_deadline_ns));
            if (n == 0) {
                if (end == FillEnd::Allowed)
                    return {};
                return fail(body_error("the connection closed before the body ended"));
            }
            m_buffer.append(chunk, n);
        }
        return {};
    }

    // A line ending in CRLF starting at `m_at`, consumed.
    Result<std::string> line()
    {
        for (;;) {
            auto end = m_buffer.find("\r\n", m_at);
            if (end != std::string::npos) {
                std::string out = m_buffer.substr(m_at, end - m_at);
                m_at = end + 2;
                return out;
            }
            if (m_buffer.size() - m_at > 4096)
                return fail(body_error("chunk line too long"));
            TRY(fill(m_buffer.size() - m_at + 1, FillEnd::Required));
        }
    }

    Result<std::string> read_chunked()
    {
        std::string body;
        for (;;) {
            auto size_line = TRY(line());
            auto digits = trim_ascii(std::string_view(size_line).substr(0, size_line.find(';')));
            std::uint64_t size = 0;
            auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (digits.empty() || e != std::errc {} || p != digits.data() + digits.size())
                return fail(body_error("bad chunk size"));
            if (size == 0) {
                while (!TRY(line()).empty()) { } // trailer fields
                return body;
            }
            if (body.size() + size > oscquery_max_body_bytes)
                return fail(body_error("answer larger than 4 MiB"));
            TRY(fill(static_cast<std::size_t>(size) + 2, FillEnd::Required));
            body.append(m_buffer, m_at, static_cast<std::size_t>(size));
            if (m_buffer.compare(m_at + size, 2, "\r\n") != 0)
                return fail(body_error("bad chunk end"));
            m_at += static_cast<std::size_t>(size) + 2;
            m_buffer.erase(0, m_at);
            m_at = 0;
        }
    }

    platform::LoopbackTcpStream& m_stream;
    std::string m_buffer;
    std::size_t m_at { 0 };
    std::int64_t m_deadline_ns;
};

Error unreachable_error(std::uint16_t port, Error cause)
{
    return Error(fmt::format("OSCQuery につながりません（ポート {}）", port)).caused_by(std::move(cause));
}

// The first element of the "VALUE" array of a node body.
std::optional<nlohmann::json> first_value(std::string_view body)
{
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto it = json.find("VALUE");
    if (it == json.end() || !it->is_array() || it->empty())
        return std::nullopt;
    return std::move((*it)[0]);
}

}

Result<std::string> oscquery_get(std::uint16_t port, std::string_view path, std::chrono::milliseconds time_limit)
{
    std::int64_t const deadline_ns = platform::monotonic_ns() + std::chrono::nanoseconds(time_limit).count();
    auto stream = platform::LoopbackTcpStream::connect(port, deadline_ns);
    if (!stream)
        return fail(unreachable_error(port, std::move(stream).error()));
    std::string const request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\nConnection: close\r\n\r\n", path, port);
    if (auto sent = stream->send_all(request, deadline_ns); !sent)
        return fail(unreachable_error(port, std::move(sent).error()));

    // The head: every byte up to the empty line. Interim 1xx answers are skipped.
    std::string received;
    ResponseHead head;
    for (;;) {
        std::size_t head_end;
        while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
            if (received.size() > max_header_bytes)
                return fail(unreachable_error(port, body_error("answer head too long")));
            char chunk[4096];
            auto n = stream->receive_some(chunk, deadline_ns);
            if (!n)
                return fail(unreachable_error(port, std::move(n).error()));
            if (*n == 0)
                return fail(unreachable_error(port, body_error("the connection closed before an answer")));
            received.append(chunk, *n);
        }
        auto parsed = parse_head(std::string_view(received).substr(0, head_end + 2));
        if (!parsed)
            return fail(unreachable_error(port, body_error("not an HTTP answer")));
        received.erase(0, head_end + 4);
        if (parsed->status >= 200) {
            head = *parsed;
            break;
        }
    }
    if (head.status < 200 || head.status > 299)
        return fail(fmt::format("OSCQuery が {} を返しました（{}）", head.status, path));

    BodyReader reader(*stream, std::move(received), deadline_ns);
    auto body = TRY(reader.read(head));
    return utf8::decode_lossy(body);
}

Result<std::uint16_t> read_osc_port(std::uint16_t port)
{
    auto body = TRY(oscquery_get(port, "/?HOST_INFO", oscquery_time_limit));
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_discarded() && json.is_object()) {
        auto it = json.find("OSC_PORT");
        if (it != json.end() && it->is_number_unsigned()) {
            auto value = it->get<std::uint64_t>();
            if (value >= 1 && value <= 65535)
                return static_cast<std::uint16_t>(value);
        }
    }
    return fail("OSCQuery の HOST_INFO に OSC_PORT がありません");
}

Result<std::int32_t> read_camera_mode(std::uint16_t port, std::chrono::milliseconds time_limit)
{
    auto body = TRY(oscquery_get(port, "/usercamera/Mode", time_limit));
    auto value = first_value(body);
    if (value && value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return static_cast<std::int32_t>(n);
    } else if (value && value->is_number_integer()) {
        auto n = value->get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(n);
    }
    return fail("OSCQuery の Mode を読めません");
}

Result<std::int32_t> read_camera_mode_retry(std::uint16_t port)
{
    auto first = read_camera_mode(port, oscquery_retry_time_limit);
    if (first)
        return *first;
    diag_log(fmt::format("[oscquery] Mode を読めませんでした。もう一度読みます: {}", first.error().full_text()));
    auto second = read_camera_mode(port, oscquery_retry_time_limit);
    if (second)
        return *second;
    return fail(Error("1 回目: " + first.error().full_text()).caused_by(std::move(second).error()));
}

CameraFlags read_camera_flags(std::int32_t mode, std::uint16_t port)
{
    auto flag = [&](std::string_view path) {
        auto body = oscquery_get(port, path, oscquery_time_limit);
        return body ? oscq_value_bool(*body).value_or(false) : false;
    };
    bool const streaming = flag("/usercamera/Streaming");
    bool const look_at_me = flag("/usercamera/LookAtMe");
    return CameraFlags { mode, streaming, look_at_me };
}

std::optional<bool> oscq_value_bool(std::string_view body)
{
    auto value = first_value(body);
    if (!value)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return n != 0;
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>() != 0;
    return std::nullopt;
}

}
