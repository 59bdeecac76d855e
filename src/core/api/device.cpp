// SPDX-License-Identifier: MIT
#include "core/api/device.h"

#include "core/api/calls.h"
#include "core/api/web_url.h"
#include "core/message_ids.h"

namespace velmarin {

using namespace api_calls;

namespace {

// Sends the requests that concern the device itself. Each call builds a request and sends it, then
// either leaves the answer unread or decodes it into a record; TRY hands the first error to the
// caller, so a later step runs only after the earlier ones succeeded. The two small body types
// unwrap answers that carry a single string. Two of the POST calls share a template that treats
// 404 specially, and a hand-off address is compared with the client's base before it is returned.
struct CodeBody {
    std::string code;
};
struct UrlBody {
    std::string url;
};

Result<void> read_json(JsonValue const& v, CodeBody& b)
{
    return json::read_record(v, "Body", { json::required("code", b.code) });
}
Result<void> read_json(JsonValue const& v, UrlBody& b)
{
    return json::read_record(v, "Body", { json::required("url", b.url) });
}

// A POST without a body whose 404 means that the server does not have the request yet.
template<typename T>
Result<T> post_new_feature(ApiClient const& client, std::string_view path)
{
    auto request = TRY(make_request(client, HttpMethod::Post, path));
    auto response = TRY(send(client, request));
    // Must come before check_response, so that a 404 leaves here with its own catalog text and
    // does not go through the general status check.
    if (response.status == 404)
        return unexpected(http_error_with(404, msg::not_supported_yet));
    response = TRY(check_response(std::move(response)));
    return decode_answer<T>(response);
}

}

Result<void> logout_device(ApiClient const& client)
{
    auto request = TRY(make_request(client, HttpMethod::Post, "/api/device/logout"));
    return send_unread(client, request);
}

Result<std::string> create_web_session(ApiClient const& client)
{
    auto body = TRY(post_new_feature<CodeBody>(client, "/api/device/web-session"));
    return std::move(body.code);
}

Result<PhoneLink> create_phone_link(ApiClient const& client)
{
    return post_new_feature<PhoneLink>(client, "/api/device/phone-link");
}

bool is_handoff_url(std::string_view url, std::string_view server_base)
{
    // Either parse may yield nothing, and the && chain tests both results before it dereferences
    // them. An unparsable address on either side therefore gives false.
    auto target = parse_web_url(url);
    auto server = parse_web_url(server_base);
    return target && server && target->username.empty() && may_carry_token(url) && same_origin(*target, *server);
}

Result<std::string> web_handoff(ApiClient const& client, std::string_view next)
{
    auto request = TRY(make_request(client, HttpMethod::Post, "/api/device/web-handoff"));
    set_json_body(request, { { "next", next } });
    auto body = TRY(send_read<UrlBody>(client, request));
    // The browser opens whatever we pass on: only the server's own pages go there.
    if (!is_handoff_url(body.url, client.base))
        return fail("invalid hand-off url");
    return std::move(body.url);
}

Result<DesktopMeta> fetch_desktop_meta(ApiClient const& client)
{
    auto request = TRY(make_request(client, HttpMethod::Get, "/api/desktop/meta", false));
    return send_read<DesktopMeta>(client, request);
}

Result<TimedDesktopMeta> fetch_desktop_meta_timed(ApiClient const& client, std::function<std::uint64_t()> const& now_ms)
{
    auto request = TRY(make_request(client, HttpMethod::Get, "/api/desktop/meta", false));
    TimedDesktopMeta timed;
    // Taken after the request is built, so the span covers sending, waiting and decoding but not
    // the preparation. If the send fails, TRY returns and no half-filled sample gets out.
    timed.start_ms = now_ms();
    timed.meta = TRY(send_read<DesktopMeta>(client, request));
    timed.end_ms = now_ms();
    return timed;
}

Result<void> report_first_launch(ApiClient const& client, bool game)
{
    auto request = TRY(make_request(client, HttpMethod::Get,
        game ? "/api/desktop/meta?launch=first&game=1" : "/api/desktop/meta?launch=first&game=0", false));
    return send_unread(client, request);
}

}
