// SPDX-License-Identifier: MIT
#include "core/oscquery.h"

#include "base/utf8.h"
#include "core/diag.h"
#include "core/http_answer.h"
#include "core/json_strict.h"
#include "platform/tcp.h"
#include "platform/time.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Asks an HTTP service on the loopback address for small JSON documents and turns the answers into
// a port number, a camera mode and flags. oscquery_get does the network work under one deadline;
// the read functions hand its text to osc_port_from_body, camera_mode_from_body or
// oscq_value_bool, which need no network. No state is kept between calls, and each GET opens its
// own connection. A failed GET and an unusable body give different errors, except in
// read_camera_flags, which turns both into false.
Error body_error(std::string text) { return Error::transport(TransportKind::Body, std::move(text)); }

Error unreachable_error(std::uint16_t port, Error cause)
{
    return Error(fmt::format("OSCQuery につながりません（ポート {}）", port)).caused_by(std::move(cause));
}

// The member `name` of a body's object (of a repeated name the last one).
std::optional<JsonValue> body_member(std::string_view body, std::string_view name)
{
    auto json = parse_json_strict(body);
    if (!json)
        return std::nullopt;
    auto const* member = json->find_last(name);
    if (member == nullptr)
        return std::nullopt;
    // The value is copied out, because `member` points into `json`, which ends with this function.
    return *member;
}

// The first element of the "VALUE" array of a node body.
std::optional<JsonValue> first_value(std::string_view body)
{
    auto values = body_member(body, "VALUE");
    if (!values || values->items().empty())
        return std::nullopt;
    return values->items()[0];
}

}

Result<std::string> oscquery_get(std::uint16_t port, std::string_view path, std::chrono::milliseconds time_limit)
{
    // One absolute deadline is shared by connecting, sending and every receive, so an answer that
    // trickles in small pieces cannot stretch the call.
    std::int64_t const deadline_ns = platform::monotonic_ns() + std::chrono::nanoseconds(time_limit).count();
    auto stream = platform::LoopbackTcpStream::connect(port, deadline_ns);
    if (!stream)
        return fail(unreachable_error(port, std::move(stream).error()));
    std::string const request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\nConnection: close\r\n\r\n", path, port);
    if (auto sent = stream->send_all(request, deadline_ns); !sent)
        return fail(unreachable_error(port, std::move(sent).error()));

    // Until the final head has come, every failure means no answer; after it, a failure
    // is one of reading the body.
    HttpAnswerParser answer(oscquery_max_body_bytes);
    char chunk[16384];
    while (answer.state() == HttpAnswerParser::State::Head || answer.state() == HttpAnswerParser::State::Body) {
        // Taken before the receive, since feeding the chunk can move the parser from Head to Body
        // and the kind of error depends on where it stood.
        bool const head_read = answer.state() == HttpAnswerParser::State::Body;
        auto n = stream->receive_some(chunk, deadline_ns);
        if (!n) {
            if (head_read)
                return fail(std::move(n).error());
            return fail(unreachable_error(port, std::move(n).error()));
        }
        auto state = *n == 0 ? answer.finish() : answer.feed(std::string_view(chunk, *n));
        // Tested before the parser's own failure, so a 404 is reported as a status even when its
        // body is broken, and without waiting for the rest of that body.
        if (auto status = answer.status(); status && (*status < 200 || *status > 299))
            return fail(fmt::format("OSCQuery が {} を返しました（{}）", *status, path));
        if (state == HttpAnswerParser::State::Failed) {
            // The status covers a chunk that brings the head and a broken body together:
            // `head_read` is still false then, yet an answer did come.
            if (head_read || answer.status())
                return fail(body_error(answer.failure()));
            return fail(unreachable_error(port, body_error(answer.failure())));
        }
    }
    return utf8::decode_lossy(answer.body());
}

Result<std::uint16_t> read_osc_port(std::uint16_t port, std::chrono::milliseconds time_limit)
{
    return osc_port_from_body(TRY(oscquery_get(port, "/?HOST_INFO", time_limit)));
}

Result<std::uint16_t> osc_port_from_body(std::string_view body)
{
    std::uint16_t osc_port = 0;
    // Port 0 fits the type but cannot be sent to, so it fails like a missing member.
    if (auto value = body_member(body, "OSC_PORT"); value && read_json(*value, osc_port) && osc_port != 0)
        return osc_port;
    return fail("OSCQuery の HOST_INFO に OSC_PORT がありません");
}

Result<std::int32_t> read_camera_mode(std::uint16_t port, std::chrono::milliseconds time_limit)
{
    return camera_mode_from_body(TRY(oscquery_get(port, "/usercamera/Mode", time_limit)));
}

Result<std::int32_t> camera_mode_from_body(std::string_view body)
{
    std::int32_t mode = 0;
    if (auto value = first_value(body); value && read_json(*value, mode))
        return mode;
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
    // Every kind of failure ends as false here, so the caller cannot tell an unreachable service
    // from a flag that is really off.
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
    // The boolean is tried before the integer: a first element of true or 1 gives true, 0 gives
    // false, and a string gives nothing.
    bool flag = false;
    if (read_json(*value, flag))
        return flag;
    std::int64_t number = 0;
    if (read_json(*value, number))
        return number != 0;
    return std::nullopt;
}

}
