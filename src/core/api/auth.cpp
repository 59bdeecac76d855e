// SPDX-License-Identifier: MIT
#include "core/api/auth.h"

#include "core/api/calls.h"
#include "core/api/web_url.h"
#include "core/message_ids.h"
#include "core/messages.h"

#include <algorithm>
#include <array>

namespace velmarin {

using namespace api_calls;

namespace {

// `app_auth_error_of` searches this list, so a kind missing here would never be recognised in a
// failure, even if it has a word below.
constexpr std::array app_auth_errors = {
    AppAuthError::ProviderDisabled,
    AppAuthError::CodeWrong,
    AppAuthError::Expired,
    AppAuthError::Invalid,
    AppAuthError::Suspended,
};

// A plain refusal with its own text: not an HTTP error, so nobody counts it as transient
// and retries into the same limit.
Error too_many_attempts()
{
    return Error::message(std::string(message_text(current_lang(), msg::too_many_attempts)));
}

}

// The word is both the text of the failure and the key by which `app_auth_error_of` finds the kind
// again, so each kind needs a word of its own.
std::string_view app_auth_error_text(AppAuthError kind)
{
    switch (kind) {
    case AppAuthError::ProviderDisabled:
        return "provider_disabled";
    case AppAuthError::CodeWrong:
        return "code_wrong";
    case AppAuthError::Expired:
        return "expired";
    case AppAuthError::Invalid:
        return "invalid_request";
    case AppAuthError::Suspended:
        return "account_suspended";
    }
    // Reached only for a value outside the enumerators, which is then treated as Invalid.
    return "invalid_request";
}

Error app_auth_error(AppAuthError kind)
{
    return Error::message(std::string(app_auth_error_text(kind)));
}

std::optional<AppAuthError> app_auth_error_of(Error const& failure)
{
    // A login refusal is a plain element whose text is exactly its word.
    for (auto const& cause : failure.chain()) {
        // Elements with a detail, such as HTTP or transport errors, are passed over even if their
        // text happens to equal one of the words.
        if (!std::holds_alternative<std::monostate>(cause.detail))
            continue;
        for (auto kind : app_auth_errors) {
            // The comparison is exact, so a word inside a longer sentence does not count. The
            // first match in the chain's order wins.
            if (cause.text == app_auth_error_text(kind))
                return kind;
        }
    }
    return std::nullopt;
}

std::string app_auth_start_body(AppAuthStart const& request)
{
    auto body = json_body();
    body.begin_object();
    body.key("provider").text(request.provider);
    body.key("code_challenge").text(request.code_challenge);
    // A missing port or invitation leaves its key out altogether; null is never written. In the
    // same way "switch" appears only when it is true.
    if (request.port)
        body.key("port").number(*request.port);
    body.key("return").text(request.return_mode);
    if (request.invite)
        body.key("invite").text(*request.invite);
    if (request.switch_account)
        body.key("switch").boolean(true);
    body.end_object();
    return body.take();
}

Result<AppAuthStarted> start_app_auth(ApiClient const& client, AppAuthStart const& start)
{
    // The last argument leaves the request unsigned: a login has to work without a device token.
    auto request = TRY(make_request(client, HttpMethod::Post, "/api/app-auth/start", false));
    request.body = app_auth_start_body(start);
    request.headers.push_back(HttpHeader { "Content-Type", "application/json" });
    auto response = TRY(send(client, request));
    if (response.status == 404) {
        // A 404 can mean a disabled provider or a service without this route. The word is searched
        // in the raw body, so the distinction does not depend on the body being readable JSON.
        if (response.body.find("provider_disabled") != std::string::npos)
            return unexpected(app_auth_error(AppAuthError::ProviderDisabled));
        return unexpected(http_error_with(404, msg::not_supported_yet));
    }
    // Must come before `check_response`, which would make an HTTP error of it, and
    // `is_transient_error` counts an HTTP 429 as worth retrying.
    if (response.status == 429)
        return unexpected(too_many_attempts());
    response = TRY(check_response(std::move(response)));
    auto started = TRY(decode_answer<AppAuthStarted>(response));
    // Both values come from the service and are used afterwards, so a success with an id or page
    // of the wrong form is turned into a failure here.
    if (!is_auth_id(started.id) || !is_app_auth_url(started.auth_url))
        return unexpected(server_error(200));
    return started;
}

Result<AppAuthRedeemed> redeem_app_auth(ApiClient const& client, std::string_view id, std::string_view code,
    std::string_view verifier)
{
    auto request = TRY(make_request(client, HttpMethod::Post, "/api/app-auth/redeem", false));
    set_json_body(request, { { "code", code }, { "id", id }, { "verifier", verifier } });
    auto response = TRY(send(client, request));
    // These statuses have a meaning particular to this request and become login refusals that
    // `app_auth_error_of` can recognise. Any other status goes on to `check_response`, where a
    // 401, for example, becomes the logged-out error.
    switch (response.status) {
    case 400:
        return unexpected(app_auth_error(AppAuthError::Invalid));
    case 403:
        return unexpected(app_auth_error(AppAuthError::Suspended));
    case 404:
        return unexpected(app_auth_error(AppAuthError::CodeWrong));
    case 410:
        return unexpected(app_auth_error(AppAuthError::Expired));
    case 429:
        return unexpected(too_many_attempts());
    default:
        break;
    }
    response = TRY(check_response(std::move(response)));
    return decode_answer<AppAuthRedeemed>(response);
}

bool is_auth_id(std::string_view text)
{
    // The size is in bytes, which equals characters here, since a byte of a non-ASCII character
    // fails the test below.
    return text.size() >= 8 && text.size() <= 128
        && std::ranges::all_of(text, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

bool is_app_auth_url(std::string_view text)
{
    auto url = parse_web_url(text);
    // `url` is tested first because the other two conditions read through it. The closing slash of
    // the prefix matters: "/auth/app" and "/auth/apple" are both refused.
    return url && url->username.empty() && url->path.starts_with("/auth/app/");
}

}
