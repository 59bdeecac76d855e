// SPDX-License-Identifier: MIT
// A small blocking HTTP client over libcurl: one request, its whole answer in memory,
// time limits, a cap on the answer's size, and failures sorted by kind.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

struct HttpHeader {
    std::string name;
    std::string value;
    /// Left out of every debug text (credentials).
    bool sensitive { false };
};

enum class HttpMethod : std::uint8_t {
    Get = 1,
    Post,
    Put,
    Delete,
};

std::string_view http_method_name(HttpMethod method);

/// Time and size limits of a client.
struct HttpLimits {
    /// Establishing the connection (TCP and TLS).
    std::int64_t connect_ms { 10'000 };
    /// A whole request, answer body included, unless the request sets its own.
    std::int64_t total_ms { 20'000 };
    /// The limit of the long requests (uploads, downloads).
    std::int64_t long_total_ms { 120'000 };
    /// Answers larger than this are cut off with a body failure.
    std::size_t max_answer_bytes { 4u << 20 };
};

struct HttpRequest {
    HttpMethod method { HttpMethod::Get };
    std::string url;
    std::vector<HttpHeader> headers;
    /// Sent as the body with its length; a request without one sends no body at all.
    std::optional<std::string> body;
    /// The overall limit of this request in ms; 0 takes the client's.
    std::int64_t total_ms { 0 };
    /// The most answer bytes this request takes; 0 takes the client's cap. An answer that
    /// announces more is refused before its body is read, one that delivers more is cut off.
    std::size_t max_answer_bytes { 0 };
    /// Called for each piece of a 2xx answer's body as it arrives, with the piece's length
    /// and the body length the answer announced (none without Content-Length).
    std::function<void(std::size_t bytes, std::optional<std::uint64_t> announced)> on_body_piece;
};

struct HttpResponse {
    std::uint16_t status { 0 };
    std::vector<HttpHeader> headers;
    std::string body;

    /// The first header called `name` (compared without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
};

/// The method, URL and headers of a request for debug output, with the values of sensitive
/// headers replaced by "<hidden>".
std::string request_debug_text(HttpRequest const& request);

/// Whether a failure of `HttpClient::send` is an answer over the size cap (announced or read).
bool is_answer_too_large(Error const& failure);

/// The standard reason phrase of a status ("Not Found"), or "<unknown status code>".
std::string_view http_reason_phrase(std::uint16_t status);

/// The address `HttpClient::send` hands libcurl for `url`: the URL as `parse_url` reads it
/// (as the web views and the live stream read it), written back in its canonical form, so
/// that libcurl dials the host that every other reader of the address dials. Fails for
/// text that does not read as an http or https URL with a host.
Result<std::string> canonical_request_url(std::string_view url);

/// Sends requests with fixed default headers and limits. Only http and https URLs are
/// used, handed to libcurl in their canonical form (`canonical_request_url`); redirects
/// are not followed, so headers never travel to another address.
class HttpClient {
public:
    HttpClient(std::vector<HttpHeader> default_headers, HttpLimits limits);

    HttpLimits const& limits() const { return m_limits; }

    /// Sends `request` and reads the whole answer. Any status is an answer. An answer
    /// outside 200–299 whose status and headers arrived is returned even when its body
    /// could not be read whole (cut off, over the size cap, out of time): its body is then
    /// empty. Failures carry `TransportInfo`: Timeout when a limit ran out, Connect when no
    /// connection could be made, Request when sending failed, Body when reading a 2xx
    /// answer failed or it was over the size cap, Other otherwise; the library's own text
    /// is the cause.
    Result<HttpResponse> send(HttpRequest const& request) const;

private:
    std::vector<HttpHeader> m_default_headers;
    HttpLimits m_limits;
};

}
