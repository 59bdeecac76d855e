// SPDX-License-Identifier: MIT
#include "core/api/account.h"

#include "base/utf8.h"
#include "core/api/calls.h"
#include "core/log_parser.h"
#include "core/message_ids.h"

#include <fmt/format.h>

namespace velmarin {

using namespace api_calls;

namespace {

// The digits 0 and 1 and the letters I, L and O are absent. `normalize_short_code` does not map
// them to a lookalike: a code typed with one is refused.
constexpr std::string_view short_code_alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

// The refused report's answer.
struct Limited {
    std::optional<std::string> message;
};

Result<void> read_json(JsonValue const& v, Limited& l)
{
    return json::read_record(v, "Limited", { json::nullable("message", l.message) });
}

// A PUT of `body` with its one member `name` written by `write`.
template<typename F>
Result<void> put_member(ApiClient const& client, std::string_view path, std::string_view name, F write)
{
    // When the request cannot be made, for example without a token, the function returns here and
    // `write` is never called.
    auto request = TRY(make_request(client, HttpMethod::Put, path));
    auto body = json_body();
    body.begin_object();
    // `write` must put exactly one value, the one belonging to this key, or the object is not
    // valid JSON.
    write(body.key(name));
    body.end_object();
    set_json_body(request, body);
    return send_unread(client, request);
}

// The service's message of a refused report, when it passes the filter every service
// message shown to the player passes: not blank, at most 200 characters, no markup.
std::optional<std::string> limited_message(std::string_view body)
{
    auto limited = read_json_text<Limited>(body);
    // An answer that cannot be read as a record is no error of its own; the caller falls back to
    // its standard text.
    if (!limited || !limited->message)
        return std::nullopt;
    std::string_view trimmed = utf8::trim(*limited->message);
    // Validity is tested before counting because `count_code_points` expects well-formed text. The
    // limit is in characters, not bytes: 200 Japanese characters take 600 bytes and still pass.
    if (trimmed.empty() || !utf8::is_valid(trimmed) || utf8::count_code_points(trimmed) > 200
        || trimmed.find_first_of("<{") != std::string_view::npos)
        return std::nullopt;
    // A copy is needed, as `trimmed` points into `limited`, which ends with this function.
    return std::string(trimmed);
}

}

Result<Me> fetch_me(ApiClient const& client)
{
    auto request = TRY(make_request(client, HttpMethod::Get, "/api/me"));
    return send_read<Me>(client, request);
}

Result<void> put_me_vrc(ApiClient const& client, std::string_view vrc_user_id, std::string_view vrc_display_name)
{
    auto request = TRY(make_request(client, HttpMethod::Put, "/api/me/vrc"));
    set_json_body(request, { { "vrc_display_name", vrc_display_name }, { "vrc_user_id", vrc_user_id } });
    return send_unread(client, request);
}

Result<void> put_me_prefs(ApiClient const& client, Lang language)
{
    return put_member(client, "/api/me/prefs", "locale", [&](JsonWriter& out) { out.text(lang_tag(language)); });
}

Result<void> put_capture_interval(ApiClient const& client, std::uint32_t minutes)
{
    // Tested before the request is built, so a wrong value costs no traffic and needs no token to
    // be reported.
    if (minutes != 0 && minutes != 15 && minutes != 30 && minutes != 60)
        return fail("invalid interval");
    return put_member(client, "/api/me/capture", "notify_interval", [&](JsonWriter& out) { out.number(minutes); });
}

Result<void> put_analytics_consent(ApiClient const& client, bool consent)
{
    return put_member(client, "/api/me/analytics", "consent", [&](JsonWriter& out) { out.boolean(consent); });
}

Result<DiagReportCreated> post_diag_report(ApiClient const& client, std::string_view text)
{
    auto request = TRY(make_request(client, HttpMethod::Post, "/api/me/diag-reports"));
    request.body = std::string(text);
    request.headers.push_back(HttpHeader { "Content-Type", "text/plain; charset=utf-8" });
    // Uses `send` and not `send_checked`, because `check_response` would turn 404 and 429 into
    // general errors before they get their own texts here.
    auto response = TRY(send(client, request));
    if (response.status == 404)
        return unexpected(http_error_with(404, msg::not_supported_yet));
    if (response.status == 429) {
        // `api_error_message` ignores the service's message for a 429, so the message is taken
        // from the body here.
        if (auto message = limited_message(response.body))
            return unexpected(Error::http(429, std::nullopt, std::move(*message)));
        return unexpected(http_error_with(429, msg::too_many_attempts));
    }
    // What is left is a success or a failure without special treatment. A 2xx answer comes back
    // unchanged and can be decoded.
    response = TRY(check_response(std::move(response)));
    auto created = TRY(decode_answer<DiagReportCreated>(response));
    // The check normalises a copy, so an id with hyphens or small letters passes and is returned
    // as it came. `withdraw_diag_report` normalises it again before use.
    if (!is_short_code(created.id))
        return unexpected(server_error(201));
    return created;
}

Result<void> withdraw_diag_report(ApiClient const& client, std::string_view short_code)
{
    auto code = normalize_short_code(short_code);
    if (!code)
        return unexpected(server_error(400));
    // Only the normalised code enters the path. It consists of digits and capital letters, so it
    // needs no escaping and cannot alter the address.
    auto request = TRY(make_request(client, HttpMethod::Delete, "/api/me/diag-reports/" + *code));
    return send_unread(client, request);
}

std::optional<std::string> normalize_short_code(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t const length = utf8::sequence_length(text, at);
        char32_t const c = utf8::decode_at(text, at);
        if (!utf8::is_white_space(c) && c != U'-') {
            // All bytes of the character are kept, even when it is not ASCII, so a foreign
            // character makes the code fail below and is not silently dropped.
            for (std::size_t i = 0; i < length; ++i) {
                char byte = text[at + i];
                out += (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
            }
        }
        at += length;
    }
    // Counting bytes is enough because the alphabet is ASCII. "abcd-2345" becomes "ABCD2345" and
    // passes; an empty text fails on its size.
    if (out.size() != 8 || out.find_first_not_of(short_code_alphabet) != std::string::npos)
        return std::nullopt;
    return out;
}

bool is_short_code(std::string_view text)
{
    return normalize_short_code(text).has_value();
}

}
