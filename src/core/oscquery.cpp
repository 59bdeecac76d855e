// SPDX-License-Identifier: MIT
#include "core/oscquery.h"

#include "base/utf8.h"
#include "core/diag.h"
#include "core/http_answer.h"
#include "platform/tcp.h"
#include "platform/time.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace velmarin {

namespace {

Error body_error(std::string text) { return Error::transport(TransportKind::Body, std::move(text)); }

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

    // Until the final head has come, every failure means no answer; after it, a failure
    // is one of reading the body.
    HttpAnswerParser answer(oscquery_max_body_bytes);
    char chunk[16384];
    while (answer.state() == HttpAnswerParser::State::Head || answer.state() == HttpAnswerParser::State::Body) {
        bool const head_read = answer.state() == HttpAnswerParser::State::Body;
        auto n = stream->receive_some(chunk, deadline_ns);
        if (!n) {
            if (head_read)
                return fail(std::move(n).error());
            return fail(unreachable_error(port, std::move(n).error()));
        }
        auto state = *n == 0 ? answer.finish() : answer.feed(std::string_view(chunk, *n));
        if (auto status = answer.status(); status && (*status < 200 || *status > 299))
            return fail(fmt::format("OSCQuery が {} を返しました（{}）", *status, path));
        if (state == HttpAnswerParser::State::Failed) {
            if (head_read || answer.status())
                return fail(body_error(answer.failure()));
            return fail(unreachable_error(port, body_error(answer.failure())));
        }
    }
    return utf8::decode_lossy(answer.body());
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
