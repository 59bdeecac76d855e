// SPDX-License-Identifier: MIT
#include "core/api/calls.h"

#include "core/message_ids.h"

#include <fmt/format.h>

namespace velmarin::api_calls {

Result<HttpRequest> make_request(ApiClient const& client, HttpMethod method, std::string_view path, bool signed_in)
{
    HttpRequest request = api_request(client, method, path);
    // The signature comes after the address is set, because `with_bearer` judges the finished URL.
    // An unsigned request never looks at the token.
    if (signed_in)
        TRY(with_bearer(client, request));
    return request;
}

JsonWriter json_body() { return JsonWriter(JsonLayout::Compact, BadUtf8::Replace); }

void set_json_body(HttpRequest& request, JsonWriter& body)
{
    request.body = body.take();
    // The header is appended, not replaced, so a request should get its body through this function
    // only once.
    request.headers.push_back(HttpHeader { "Content-Type", "application/json" });
}

void set_json_body(HttpRequest& request, std::initializer_list<std::pair<std::string_view, std::string_view>> texts)
{
    auto body = json_body();
    body.begin_object();
    // The names are written as given, without a check for duplicates.
    for (auto const& [name, text] : texts)
        body.key(name).text(text);
    body.end_object();
    set_json_body(request, body);
}

Result<HttpResponse> send(ApiClient const& client, HttpRequest const& request)
{
    return send_api_request(client, request);
}

Result<HttpResponse> send_checked(ApiClient const& client, HttpRequest const& request)
{
    auto response = TRY(send_api_request(client, request));
    return check_response(std::move(response));
}

Result<void> send_unread(ApiClient const& client, HttpRequest const& request)
{
    // TRY passes a failure on to the caller; only a successful answer is dropped.
    TRY(send_checked(client, request));
    return {};
}

Error server_error(std::uint16_t status)
{
    // A plain message without HTTP detail: the status appears in the text alone, so
    // `is_transient_error` gives false even for 500.
    return Error::message(format_message(current_lang(), msg::server_failed, { fmt::format("{}", status) }));
}

Error http_error_with(std::uint16_t status, MessageId id)
{
    // Unlike `server_error` this keeps the status as detail, so `error_label` and
    // `is_transient_error` can see it.
    return Error::http(status, std::nullopt, std::string(message_text(current_lang(), id)));
}

}
