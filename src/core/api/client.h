// SPDX-License-Identifier: MIT
// The frame of every service request: the client with its headers and limits, signing,
// the status check, the service's refusals worded for the player, and the readers that
// classify a failure for logs, analytics, retries and messages.
#pragma once

#include "base/result.h"
#include "core/api/http.h"
#include "core/json_strict.h"
#include "core/messages.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// The User-Agent of every request.
inline constexpr std::string_view api_user_agent = "Velmarin/0.1.67";

/// A client for the service. Cheap to copy; copies share one HTTP client.
struct ApiClient {
    /// The server URL with every trailing "/" removed.
    std::string base;
    /// The device token; absent before the device has signed in.
    std::optional<std::string> token;
    std::shared_ptr<HttpClient const> http;
};

/// A client for `server_url`, sending Accept-Language of the current UI language and the
/// User-Agent, with the connection limit of 10 s and the request limit of 20 s.
ApiClient new_api_client(std::string_view server_url, std::optional<std::string> token);
/// The same with other limits (tests shorten them).
ApiClient new_api_client(std::string_view server_url, std::optional<std::string> token, HttpLimits limits);

/// A request for the client's base followed directly by `path`.
HttpRequest api_request(ApiClient const& client, HttpMethod method, std::string_view path);

/// Adds "Authorization: Bearer <token>" (hidden from debug texts). Fails with
/// `Unauthorized` when the client holds no token; refuses to put the token on a request
/// of a client whose base breaks the rules of the server URL setting
/// (`checked_server_url`, its text) or on a request that is neither https nor http to a
/// loopback host (message 372); nothing is sent in any of these cases.
Result<void> with_bearer(ApiClient const& client, HttpRequest& request);

/// Whether a URL may carry the device token: read as `parse_url` reads it (as the web
/// views and the live stream read it, and as libcurl reads the canonical form the HTTP
/// client hands it), https, or http to 127.0.0.0/8, ::1 or localhost.
bool may_carry_token(std::string_view url);

/// The server URL setting as the program keeps it: `parse_server_url`'s reading in its
/// canonical form, without trailing "/". Fails as `parse_server_url` fails (message 350 or
/// 351), and with message 372 when the device token could not travel to it (http to a
/// host that is not this machine).
Result<std::string> checked_server_url(std::string_view text);

/// Sends a request on the client's HTTP client.
Result<HttpResponse> send_api_request(ApiClient const& client, HttpRequest const& request);

/// The `Unauthorized` failure, worded in the current UI language.
Error unauthorized_error();

/// Passes 2xx answers; 401 gives `Unauthorized`; any other status gives the `HttpError` of
/// `api_error_from_body` and logs "[api] サーバーの失敗 <status> <reason>: <body excerpt>".
Result<HttpResponse> check_response(HttpResponse response);

/// The `HttpError` for a refusal with this body, worded in the current UI language.
Error api_error_from_body(std::uint16_t status, std::string_view body);

/// The player's text for a refusal (a catalog text for known codes, 429, or no usable
/// service message; else the service's own short message).
std::string api_error_message(Lang lang, std::uint16_t status, std::optional<std::string_view> code,
    std::optional<std::string_view> message);

/// The failure for an answer that is not the expected JSON: a decode failure of the HTTP
/// client with the reader's failure as its cause.
Error answer_decode_error(Error cause);

/// Reads a whole answer body strictly as T; a body that does not read fails with
/// `answer_decode_error`.
template<typename T>
Result<T> decode_answer(HttpResponse const& response)
{
    auto value = read_json_text<T>(response.body);
    if (!value)
        return unexpected(answer_decode_error(std::move(value).error()));
    return value;
}

/// One word for the kind of a transport failure: "時間切れ", "つながらない", "送れない",
/// "本文" or "通信".
std::string transport_error_word(Error const& failure);

/// For request log lines: the status number of an answer, or "届きません（word）" /
/// "届きません（word: deepest cause）" for a transport failure.
std::string response_outcome_text(Result<HttpResponse> const& result);

/// 1 to 64 bytes, each an ASCII letter or digit, "-" or "_".
bool is_safe_id(std::string_view text);

/// "HTTP <status>", "届きません（word）" or "その他".
std::string error_label(Error const& failure);
/// "http:401", "http:<status>", "network:timeout", "network:connect", "network" or "other".
std::string error_kind_code(Error const& failure);
/// Transport failures (decode failures included) and refusals with 429 or 5xx.
bool is_transient_error(Error const& failure);
/// The text to show the player, in the current UI language.
std::string error_user_message(Error const& failure);
/// Whether a transport failure in the chain is a time-out.
bool is_timeout_error(Error const& failure);

}
