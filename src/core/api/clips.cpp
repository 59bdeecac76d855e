// SPDX-License-Identifier: MIT
#include "core/api/clips.h"

#include "core/api/calls.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <algorithm>
#include <fmt/format.h>

#include <array>
#include <chrono>

namespace velmarin {

using namespace api_calls;

namespace {

// The complete list that is_report_reason searches; report_clip refuses any other word before it
// makes a request.
constexpr std::array report_reasons = {
    std::string_view("minor"),
    std::string_view("other"),
    std::string_view("privacy"),
    std::string_view("rights"),
    std::string_view("sexual"),
    std::string_view("harassment"),
};

// Run before an id is put into a URL path, where it is inserted without escaping. The permitted
// characters include no "/", "." or "?", so an id stays one path segment.
Result<void> check_clip_id(std::string_view clip_id)
{
    if (!is_safe_id(clip_id))
        return fail("invalid clip id");
    return {};
}

struct SharesAnswer {
    // Stays 0 when the answer has no "sent".
    std::uint32_t sent { 0 };
};

Result<void> read_json(JsonValue const& v, SharesAnswer& r)
{
    return json::read_record(v, "R", { json::defaulted("sent", r.sent) });
}

struct ReactionAnswer {
    std::optional<ApiReactions> reactions;
};

Result<void> read_json(JsonValue const& v, ReactionAnswer& r)
{
    return json::read_record(v, "R", { json::defaulted("reactions", r.reactions) });
}

// The common upload behind put_small_video and put_small_poster, which differ only in suffix and
// content type. It separates three endings: a transport failure, a 404 or 405 returned as a value,
// and any other status judged by check_response.
Result<SmallUploadResult> put_small(ApiClient const& client, std::string_view clip_id, std::string_view bytes,
    std::string_view suffix, std::string_view content_type)
{
    TRY(check_clip_id(clip_id));
    // Starts before the request is built, so the logged time includes copying the bytes into the
    // body.
    auto start = std::chrono::steady_clock::now();
    auto request = TRY(make_request(client, HttpMethod::Put, fmt::format("/api/clips/{}/{}", clip_id, suffix)));
    request.total_ms = client.http->limits().long_total_ms;
    request.headers.push_back(HttpHeader { "Content-Type", std::string(content_type) });
    request.body = std::string(bytes);
    auto sent = send(client, request);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The clip id never goes into the log.
    diag_log(fmt::format("[small] PUT /api/clips/…/{} -> {}（{}・{} ms）", suffix, response_outcome_text(sent),
        byte_size_text(bytes.size()), ms));
    if (!sent)
        return unexpected(std::move(sent).error().context(std::string(message_text(current_lang(), msg::no_answer))));
    // Must come before check_response, which would make these two statuses an HttpError. The
    // caller gets the status in a successful result instead.
    if (sent->status == 404 || sent->status == 405)
        return SmallUploadResult { sent->status };
    TRY(check_response(std::move(*sent)));
    // A result without a status means that the upload was accepted.
    return SmallUploadResult {};
}

}

// Only "clips" must be present; an answer without "count" or "targets" still reads.
Result<void> read_json(JsonValue const& v, Unsent& u)
{
    return json::read_record(v, "Unsent", {
                                              json::required("clips", u.clips),
                                              json::defaulted("count", u.count),
                                              json::defaulted("targets", u.targets),
                                          });
}

Result<void> read_json(JsonValue const& v, Row& r)
{
    return json::read_record(v, "Row", { json::required("id", r.id) });
}

Result<SmallUploadResult> put_small_video(ApiClient const& client, std::string_view clip_id, std::string_view video)
{
    return put_small(client, clip_id, video, "small", "video/mp4");
}

Result<SmallUploadResult> put_small_poster(ApiClient const& client, std::string_view clip_id, std::string_view picture)
{
    return put_small(client, clip_id, picture, "poster-small", "image/jpeg");
}

Result<void> delete_clip(ApiClient const& client, std::string_view clip_id)
{
    // A bad id fails here, and no request is made.
    TRY(check_clip_id(clip_id));
    auto request = TRY(make_request(client, HttpMethod::Delete, fmt::format("/api/clips/{}", clip_id)));
    return send_unread(client, request);
}

Result<Unsent> fetch_unsent(ApiClient const& client)
{
    auto request = TRY(make_request(client, HttpMethod::Get, "/api/clips/unsent"));
    return send_read<Unsent>(client, request);
}

// Sends one object such as {"clip_ids": ["a", "b"], "targets": ["x"]}. The ids travel as JSON text
// and not in the path, so they are not checked with check_clip_id. Empty spans give empty arrays.
Result<std::uint32_t> put_clip_shares(ApiClient const& client, std::span<std::string const> clip_ids,
    std::span<std::string const> targets)
{
    auto request = TRY(make_request(client, HttpMethod::Put, "/api/clips/shares"));
    auto body = json_body();
    body.begin_object();
    body.key("clip_ids").begin_array();
    for (auto const& id : clip_ids)
        body.text(id);
    body.end_array();
    body.key("targets").begin_array();
    for (auto const& target : targets)
        body.text(target);
    body.end_array();
    body.end_object();
    set_json_body(request, body);
    auto answer = TRY(send_read<SharesAnswer>(client, request));
    return answer.sent;
}

Result<std::optional<ApiReactions>> set_clip_reaction(ApiClient const& client, std::string_view clip_id,
    std::optional<std::string_view> kind)
{
    TRY(check_clip_id(clip_id));
    auto path = fmt::format("/api/clips/{}/reaction", clip_id);
    // The presence of a kind selects the method: with one, PUT and a body like {"kind": "x"};
    // without one, DELETE and no JSON body. The kind's text is not checked here.
    auto request = TRY(make_request(client, kind ? HttpMethod::Put : HttpMethod::Delete, path));
    if (kind)
        set_json_body(request, { { "kind", *kind } });
    auto answer = TRY(send_read<ReactionAnswer>(client, request));
    // A member of a local is not moved implicitly on return, so the move is written out to avoid a
    // copy.
    return std::move(answer.reactions);
}

bool is_report_reason(std::string_view reason)
{
    return std::ranges::find(report_reasons, reason) != report_reasons.end();
}

Result<void> report_clip(ApiClient const& client, std::string_view clip_id, std::string_view reason)
{
    TRY(check_clip_id(clip_id));
    // Both arguments are checked before the request is built, the id first, so a call with two bad
    // values reports the id.
    if (!is_report_reason(reason))
        return fail("invalid reason");
    auto request = TRY(make_request(client, HttpMethod::Post, fmt::format("/api/clips/{}/report", clip_id)));
    set_json_body(request, { { "reason", reason } });
    return send_unread(client, request);
}

bool is_media_path(std::string_view path)
{
    constexpr std::string_view prefix = "/media/";
    if (!path.starts_with(prefix))
        return false;
    path.remove_prefix(prefix.size());
    // For "/media/abc/main" the remainder "abc/main" splits into the id "abc" and the kind "main".
    // Splitting at the first "/" makes longer paths fail: "abc/main/x" gives the kind "main/x". A
    // query after the kind fails the same way.
    auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return false;
    std::string_view kind = path.substr(slash + 1);
    return is_safe_id(path.substr(0, slash)) && (kind == "main" || kind == "sub");
}

Result<std::string> fetch_media(ApiClient const& client, std::string_view path)
{
    // The path is used as given for the request, so only the exact form that is_media_path accepts
    // gets through.
    if (!is_media_path(path))
        return fail("invalid media path");
    auto request = TRY(make_request(client, HttpMethod::Get, path));
    request.total_ms = client.http->limits().long_total_ms;
    // Limits how much of an answer is taken; going over it comes back as a failed send, which is
    // told apart below.
    request.max_answer_bytes = media_max_bytes;
    auto sent = send(client, request);
    if (!sent) {
        // An answer over the limit gets its own fixed text. Other transport failures pass on
        // unchanged, without the context that put_small adds.
        if (is_answer_too_large(sent.error()))
            return fail("media too large");
        return unexpected(std::move(sent).error());
    }
    // The status is judged before the body is handed out, so a refusal's text is never returned as
    // media.
    auto response = TRY(check_response(std::move(*sent)));
    return std::move(response.body);
}

}
