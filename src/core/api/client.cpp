// SPDX-License-Identifier: MIT
#include "core/api/client.h"

#include "base/utf8.h"
#include "core/api/web_url.h"
#include "core/diag.h"
#include "core/log_parser.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <array>

namespace velmarin {

namespace {

struct CodeMessage {
    std::string_view code;
    MessageId id;
};

// Searched in order by `api_error_message`. Several codes share one text on purpose of the lookup:
// "media_too_large" and "too_large" both tell the player that the clip is too large. A code
// missing here falls through to the status and the service's message.
constexpr std::array code_messages = {
    CodeMessage { "group_full", msg::group_full },
    CodeMessage { "not_found", msg::not_found },
    CodeMessage { "expired", msg::not_found },
    CodeMessage { "clip_not_found", msg::not_found },
    CodeMessage { "slot_overlap", msg::slot_interval_changed },
    CodeMessage { "recorded_out_of_slot", msg::recorded_outside_slot },
    CodeMessage { "media_too_large", msg::clip_too_large },
    CodeMessage { "payload_too_large", msg::clip_too_large },
    CodeMessage { "too_large", msg::clip_too_large },
    CodeMessage { "unsupported_codec", msg::clip_refused },
    CodeMessage { "invalid_video", msg::clip_refused },
    CodeMessage { "invalid_media", msg::clip_refused },
    CodeMessage { "video_required", msg::clip_refused },
    CodeMessage { "unsupported_media", msg::clip_refused },
    CodeMessage { "missing_media", msg::clip_refused },
    CodeMessage { "already_posted", msg::slot_already_posted },
    CodeMessage { "slot_closed", msg::deadline_passed },
    CodeMessage { "first_not_allowed", msg::deadline_passed },
    CodeMessage { "not_started", msg::slot_not_announced },
    CodeMessage { "rate_limited", msg::too_many_attempts },
};

// The service's error body: both members optional, as an object or a short array.
struct ErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> message;
};

Result<void> read_json(JsonValue const& v, ErrorBody& b)
{
    return json::read_record(v, "Body", {
                                            json::defaulted("error", b.error),
                                            json::defaulted("message", b.message),
                                        });
}

bool is_loopback_host(std::string_view host)
{
    // Host names ignore case, so "LocalHost" has to match too. Only ASCII letters are changed.
    std::string lower;
    for (char c : host)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // The IPv6 address is compared with its brackets, as it stands in a URL, and in this one
    // spelling only.
    if (lower == "localhost" || lower == "[::1]")
        return true;
    // 127.0.0.0/8 as four decimal numbers without leading zeros: the resolver reads
    // "010" as octal and takes "009" for a name to look up.
    int parts = 0;
    std::size_t at = 0;
    int first = -1;
    // `<=` lets the loop see the empty part after a final dot, so "127.0.0.1." is refused. An
    // empty host is refused in the same way.
    while (at <= lower.size()) {
        std::size_t end = lower.find('.', at);
        if (end == std::string::npos)
            end = lower.size();
        std::string_view part(lower.data() + at, end - at);
        // At most three digits also keeps `value` at 999 or less, so it cannot overflow.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0'))
            return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        if (first < 0)
            first = value;
        ++parts;
        at = end + 1;
    }
    return parts == 4 && first == 127;
}

TransportInfo const* transport_of(Error const& failure)
{
    return failure.find<TransportInfo>();
}

}

ApiClient new_api_client(std::string_view server_url, std::optional<std::string> token)
{
    return new_api_client(server_url, std::move(token), HttpLimits {});
}

ApiClient new_api_client(std::string_view server_url, std::optional<std::string> token, HttpLimits limits)
{
    // The language is read once, when the client is made. After a change of language a new client
    // is needed for the service to see it.
    std::vector<HttpHeader> headers {
        HttpHeader { "Accept-Language", std::string(lang_tag(current_lang())) },
        HttpHeader { "User-Agent", std::string(api_user_agent) },
    };
    // Request paths begin with "/", so a slash left on the base would be doubled: "/" and
    // "/api/me" would join to "//api/me".
    while (server_url.ends_with('/'))
        server_url.remove_suffix(1);
    // The HTTP client is held by a shared pointer, so copies of an `ApiClient` use the same one.
    return ApiClient {
        std::string(server_url),
        std::move(token),
        std::make_shared<HttpClient const>(std::move(headers), limits),
    };
}

HttpRequest api_request(ApiClient const& client, HttpMethod method, std::string_view path)
{
    HttpRequest request;
    request.method = method;
    request.url = client.base;
    // Plain joining with no escaping: `path` must begin with "/" and any variable part must
    // already be fit for a URL.
    request.url += path;
    return request;
}

// The token is a secret, so it may travel over https to any host, but over plain http only to this
// machine, where it does not cross a network. An address that cannot be parsed or has no host gets
// none.
bool may_carry_token(std::string_view url)
{
    auto const parsed = parse_url(url);
    if (!parsed || !parsed->host || parsed->host->empty())
        return false;
    if (parsed->scheme == "https")
        return true;
    return parsed->scheme == "http" && is_loopback_host(*parsed->host);
}

Result<std::string> checked_server_url(std::string_view text)
{
    auto const parsed = TRY(parse_server_url(text));
    // The test and the result use the same canonical text, so the address that was approved is the
    // one that gets stored, not a different spelling of it.
    auto canonical = parsed.text();
    if (!may_carry_token(canonical))
        return fail(std::string(message_text(current_lang(), msg::token_needs_https)));
    return std::string(without_trailing_slashes(canonical));
}

Error unauthorized_error()
{
    return Error::unauthorized(std::string(message_text(current_lang(), msg::session_logged_out)));
}

Result<void> with_bearer(ApiClient const& client, HttpRequest& request)
{
    if (!client.token)
        return unexpected(unauthorized_error());
    // A base the program would not take as its server (one kept as the settings file
    // wrote it) gets no token, whatever the request's own address.
    TRY(checked_server_url(client.base));
    // The request's own URL is tested as well, since it was made by joining texts and is the
    // address the token would really go to.
    if (!may_carry_token(request.url))
        return fail(std::string(message_text(current_lang(), msg::token_needs_https)));
    request.headers.push_back(HttpHeader { "Authorization", "Bearer " + *client.token, true });
    return {};
}

Result<HttpResponse> send_api_request(ApiClient const& client, HttpRequest const& request)
{
    return client.http->send(request);
}

Result<HttpResponse> check_response(HttpResponse response)
{
    if (response.status >= 200 && response.status <= 299)
        return response;
    // Handled before the body is looked at: whatever code or message a 401 carries, the caller
    // gets the logged-out error that `error_kind_code` and `error_user_message` recognise.
    if (response.status == 401)
        return unexpected(unauthorized_error());
    // A failure's body may be anything, even bytes that are not UTF-8. Decoding it lossily gives
    // the parser and the log well-formed text.
    std::string text = utf8::decode_lossy(response.body);
    Error error = api_error_from_body(response.status, text);
    // The log gets at most 300 characters of the body, cut between characters, so a long error
    // page cannot flood it.
    diag_log(fmt::format("[api] サーバーの失敗 {} {}: {}", response.status, http_reason_phrase(response.status),
        fold_log_text(utf8::first_characters(text, 300))));
    return unexpected(std::move(error));
}

Error api_error_from_body(std::uint16_t status, std::string_view body)
{
    ErrorBody parsed;
    // A body that is not the expected JSON, such as a proxy's HTML page, leaves both members
    // empty, and the text is then chosen by the status alone.
    if (auto read = read_json_text<ErrorBody>(body))
        parsed = std::move(*read);
    std::optional<std::string> code;
    // An empty code or one over 64 bytes is treated as absent, so it neither selects a text nor
    // travels on in the error.
    if (parsed.error && !parsed.error->empty() && parsed.error->size() <= 64)
        code = parsed.error;
    // This view points into `parsed`, which must stay alive and unchanged until the text is built.
    std::optional<std::string_view> message;
    if (parsed.message) {
        std::string_view trimmed = utf8::trim(*parsed.message);
        // A blank message is left out, so that `api_error_message` falls back to its general text
        // instead of showing nothing.
        if (!trimmed.empty())
            message = trimmed;
    }
    // Built before `code` is moved into the error below, since it still reads it.
    std::string text = api_error_message(current_lang(), status, code, message);
    return Error::http(status, std::move(code), std::move(text));
}

// The sources are tried from most to least specific: a known code, the rate limit, the service's
// own message, then a general text with the status. For example, 409 with "slot_closed" shows the
// deadline text even if a message came along.
std::string api_error_message(Lang lang, std::uint16_t status, std::optional<std::string_view> code,
    std::optional<std::string_view> message)
{
    if (code) {
        for (auto const& entry : code_messages) {
            if (entry.code == *code)
                return std::string(message_text(lang, entry.id));
        }
    }
    // A 429 with an unknown code or none ends here, so the service's message is not used for it.
    if (status == 429 || code == "rate_limited")
        return std::string(message_text(lang, msg::too_many_attempts));
    if (message) {
        std::string_view trimmed = utf8::trim(*message);
        // The message is shown to the player, so it must be well-formed, short and free of "<" and
        // "{", which would suggest a page or raw JSON. `count_code_points` is called only after
        // the validity test it depends on.
        bool valid = utf8::is_valid(trimmed);
        if (valid && utf8::count_code_points(trimmed) <= 200 && trimmed.find_first_of("<{") == std::string_view::npos)
            return std::string(trimmed);
    }
    return format_message(lang, msg::server_failed, { fmt::format("{}", status) });
}

Error answer_decode_error(Error cause)
{
    // Wrapping the cause in a transport element decides how it is treated later:
    // `is_transient_error` gives true for it, and `error_user_message` shows the unreadable-answer
    // text.
    return Error::transport(TransportKind::Decode, "サーバーの返事を読めません（JSON）").caused_by(std::move(cause));
}

std::string transport_error_word(Error const& failure)
{
    auto const* transport = transport_of(failure);
    // A failure without a transport element is handled as Other, so the function can be called
    // with any error.
    switch (transport ? transport->kind : TransportKind::Other) {
    case TransportKind::Timeout:
        return "時間切れ";
    case TransportKind::Connect:
        return "つながらない";
    case TransportKind::Request:
        return "送れない";
    case TransportKind::Body:
        return "本文";
    case TransportKind::Decode:
    case TransportKind::Other:
        return "通信";
    }
    return "通信";
}

std::string response_outcome_text(Result<HttpResponse> const& result)
{
    // Any answer that arrived counts as an outcome, so a 500 gives "500" here and not a failure
    // text.
    if (result)
        return fmt::format("{}", result->status);
    Error const& failure = result.error();
    std::string word = transport_error_word(failure);
    // The failure's own causes are the elements below the transport element.
    auto chain = failure.chain();
    std::size_t own = 0;
    while (own < chain.size() && !std::holds_alternative<TransportInfo>(chain[own].detail))
        ++own;
    // With the transport element at index 0 and two causes below it, `own` is 0 and the last
    // cause, the innermost one, is quoted. With no transport element `own` equals the size, and
    // the word stands alone.
    if (own + 1 < chain.size())
        return fmt::format("届きません（{}: {}）", word, chain.back().text);
    return fmt::format("届きません（{}）", word);
}

bool is_safe_id(std::string_view text)
{
    // An empty id would leave a gap in a path, so it is refused along with overlong ones.
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text) {
        // None of these characters has a special meaning in a URL path: slashes, dots and percent
        // signs are all refused, as are the bytes of non-ASCII characters.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::string error_label(Error const& failure)
{
    // HTTP detail is asked for first, so a failure that holds both an answer's status and a
    // transport element is labelled by its status.
    if (auto const* http = failure.find<HttpInfo>())
        return fmt::format("HTTP {}", http->status);
    if (transport_of(failure))
        return fmt::format("届きません（{}）", transport_error_word(failure));
    return "その他";
}

std::string error_kind_code(Error const& failure)
{
    // The logged-out error has a detail type of its own, so its status is written out here to give
    // the same form as other HTTP failures.
    if (failure.holds<UnauthorizedInfo>())
        return "http:401";
    if (auto const* http = failure.find<HttpInfo>())
        return fmt::format("http:{}", http->status);
    if (auto const* transport = transport_of(failure)) {
        if (transport->kind == TransportKind::Timeout)
            return "network:timeout";
        if (transport->kind == TransportKind::Connect)
            return "network:connect";
        // The remaining transport kinds, an unreadable answer among them, share the general word.
        return "network";
    }
    return "other";
}

bool is_transient_error(Error const& failure)
{
    // Any transport failure may pass on another attempt, unreadable answers included. Of the HTTP
    // errors only 429 and those from 500 up count; other refusals would meet the same answer
    // again. Plain messages fall through to false, which the login's rate-limit refusal relies on.
    if (transport_of(failure))
        return true;
    if (auto const* http = failure.find<HttpInfo>())
        return http->status == 429 || http->status >= 500;
    return false;
}

std::string error_user_message(Error const& failure)
{
    Lang lang = current_lang();
    // The order matters: the logged-out text comes first, then the text of an HTTP element, which
    // was already made for the player, and only then the general texts for transport failures.
    if (failure.holds<UnauthorizedInfo>())
        return std::string(message_text(lang, msg::session_logged_out));
    for (auto const& cause : failure.chain()) {
        // The text is taken from the HTTP element itself, so context added above it in the chain
        // is not shown.
        if (std::holds_alternative<HttpInfo>(cause.detail))
            return cause.text;
    }
    if (auto const* transport = transport_of(failure)) {
        switch (transport->kind) {
        case TransportKind::Timeout:
            return std::string(message_text(lang, msg::no_answer));
        case TransportKind::Connect:
        case TransportKind::Request:
            return std::string(message_text(lang, msg::server_unreachable));
        case TransportKind::Body:
        case TransportKind::Decode:
        case TransportKind::Other:
            return std::string(message_text(lang, msg::unreadable_answer));
        }
    }
    // A JSON error that was not wrapped by `answer_decode_error` has no transport element, but
    // means the same to the player.
    if (failure.holds<JsonInfo>())
        return std::string(message_text(lang, msg::unreadable_answer));
    // What remains are plain messages, such as those of `server_error`, whose own text is shown.
    return failure.text();
}

bool is_timeout_error(Error const& failure)
{
    // Looks through the whole chain, not just the one element `transport_of` gives, so a timeout
    // lying beneath another transport error is found too.
    for (auto const& cause : failure.chain()) {
        if (auto const* t = std::get_if<TransportInfo>(&cause.detail); t && t->kind == TransportKind::Timeout)
            return true;
    }
    return false;
}

}
