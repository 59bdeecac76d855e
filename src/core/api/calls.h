// SPDX-License-Identifier: MIT
// The steps that the service requests share: a signed (or unsigned) request, a compact JSON
// body, sending, the status check, and reading or dropping the answer.
#pragma once

#include "core/api/client.h"
#include "core/json_writer.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velmarin::api_calls {

/// A request for `path` on the client, signed with the device token when `signed_in`.
/// Fails with `Unauthorized` (nothing sent) when a signed request has no token.
Result<HttpRequest> make_request(ApiClient const& client, HttpMethod method, std::string_view path, bool signed_in = true);

/// A writer of a compact request body: a text that is not valid UTF-8 goes out with U+FFFD
/// in place of each malformed sequence.
JsonWriter json_body();

/// Puts what `body` wrote as the request's body, with Content-Type "application/json".
void set_json_body(HttpRequest& request, JsonWriter& body);

/// Puts one object of text members, in the order given, as the request's body.
void set_json_body(HttpRequest& request, std::initializer_list<std::pair<std::string_view, std::string_view>> texts);

/// Sends; a transport failure is the HTTP client's own error.
Result<HttpResponse> send(ApiClient const& client, HttpRequest const& request);

/// Sends and passes the answer through `check_response`.
Result<HttpResponse> send_checked(ApiClient const& client, HttpRequest const& request);

/// Sends, checks, and drops the answer unread: any 2xx is success.
Result<void> send_unread(ApiClient const& client, HttpRequest const& request);

/// Sends, checks, and reads the whole answer strictly as T.
template<typename T>
Result<T> send_read(ApiClient const& client, HttpRequest const& request)
{
    auto response = TRY(send_checked(client, request));
    return decode_answer<T>(response);
}

/// "Something went wrong on the server ({0})" with `status` in the current UI language.
Error server_error(std::uint16_t status);

/// A refusal with `status`, no code, and the catalog text `id` in the current UI language.
Error http_error_with(std::uint16_t status, MessageId id);

}
