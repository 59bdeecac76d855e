// SPDX-License-Identifier: MIT
#include "core/api/clip_post.h"

#include "base/utf8.h"
#include "core/clock.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "platform/random.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmarin {

namespace {

// The refusal body of 403 and 409 answers.
struct ErrAnswer {
    // Required, so a refusal body without a string here does not read at all. post_clip compares
    // it with the refusal codes it knows.
    std::string error;
};

Result<void> read_json(JsonValue const& v, ErrAnswer& r)
{
    return json::read_record(v, "Err", {
                                           json::required("error", r.error),
                                       });
}

struct PostedClip {
    std::string id;
};

Result<void> read_json(JsonValue const& v, PostedClip& r)
{
    return json::read_record(v, "PostedClip", {
                                                  json::required("id", r.id),
                                              });
}

// The body of a successful post, shaped like {"clip": {"id": "abc"}}. Only the id is taken from
// it.
struct PostedAnswer {
    PostedClip clip;
};

Result<void> read_json(JsonValue const& v, PostedAnswer& r)
{
    return json::read_record(v, "Posted", {
                                              json::required("clip", r.clip),
                                          });
}

// The characters of an HTTP token. Blank, "/", ";", "=" and the double quote are not among them,
// which is why is_valid_media_type can use those as separators.
bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    // all_of is true for an empty range, so without the first test "/mp4" would pass as a media
    // type with an empty first half.
    return !text.empty() && std::ranges::all_of(text, is_token_char);
}

// A name or file name inside a quoted Content-Disposition parameter: quotes and line
// breaks are percent-encoded, as browsers do, so they cannot end the header.
std::string quoted_parameter(std::string_view text)
{
    // The result includes its own surrounding quotes: a"b becomes "a%22b". Other bytes, "%" and
    // UTF-8 sequences among them, are copied unchanged.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    out += '"';
    return out;
}

// An outcome that needs no carry detail. The detail is filled with the field's default, so
// outcomes of the same kind compare equal under the defaulted operator==.
PostRejection outcome(PostRejection::Kind kind)
{
    return PostRejection { kind, CarryRejection::NotAllowed };
}

}

std::string post_rejection_debug_text(PostRejection const& o)
{
    switch (o.kind) {
    case PostRejection::Kind::Posted:
        return "Posted";
    case PostRejection::Kind::TrialLimit:
        return "TrialLimit";
    case PostRejection::Kind::AlreadyPosted:
        return "AlreadyPosted";
    case PostRejection::Kind::NotStarted:
        return "NotStarted";
    case PostRejection::Kind::Closed:
        return "Closed";
    case PostRejection::Kind::CarryRejected:
        return o.carry == CarryRejection::Expired ? "CarryRejected(Expired)" : "CarryRejected(NotAllowed)";
    }
    // Reached only when kind holds a value outside the enumerators, such as 0, since they start at
    // 1.
    return "Posted";
}

std::string MultipartForm::content_type() const
{
    // The boundary goes in without quotes. That is valid for one from random_form_boundary, which
    // has only hexadecimal digits and "-".
    return "multipart/form-data; boundary=" + boundary;
}

Result<std::string> random_form_boundary()
{
    std::array<std::uint8_t, 32> bytes {};
    // A failure of the random source ends here, so the zero-filled array never becomes a boundary.
    TRY(platform::fill_random(bytes));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Puts "-" before bytes 8, 16 and 24. With two digits for each of the 32 bytes the result
        // is 64 + 3 = 67 characters, within the 70 that multipart allows.
        if (i != 0 && i % 8 == 0)
            out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0xF];
    }
    return out;
}

bool is_valid_media_type(std::string_view text)
{
    // Without parameters find gives npos, and substr then takes the whole text as the essence.
    auto semicolon = text.find(';');
    std::string_view essence = text.substr(0, semicolon);
    // Allows blanks before the ";", as in "video/mp4 ; a=b". Leading blanks are not trimmed and
    // make the type fail the token test.
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
        essence.remove_suffix(1);
    auto slash = essence.find('/');
    // A second "/" is refused too: "a/b/c" leaves "b/c" as the subtype, which is not a token.
    if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
        return false;
    if (semicolon == std::string_view::npos)
        return true;
    // Parameters: ; name=value, the value a token or a quoted string.
    std::string_view rest = text.substr(semicolon);
    // Each pass consumes one parameter, from its ";" up to the next one or the end. For "; a=b;
    // c=d" the second pass starts at "; c=d". A lone trailing ";" fails, because no "=" follows
    // it.
    while (!rest.empty()) {
        if (rest.front() != ';')
            return false;
        rest.remove_prefix(1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        auto equals = rest.find('=');
        if (equals == std::string_view::npos || !is_token(rest.substr(0, equals)))
            return false;
        rest.remove_prefix(equals + 1);
        if (!rest.empty() && rest.front() == '"') {
            std::size_t at = 1;
            while (at < rest.size() && rest[at] != '"') {
                if (rest[at] == '\\')
                    ++at;
                else if (static_cast<unsigned char>(rest[at]) < 0x20)
                    return false;
                ++at;
            }
            // The index can stand one past the size when the text ends in a backslash, hence ">=".
            // Either way the closing quote is absent, and cutting at + 1 bytes would run past the
            // end.
            if (at >= rest.size())
                return false;
            rest.remove_prefix(at + 1);
        } else {
            std::size_t end = 0;
            while (end < rest.size() && is_token_char(rest[end]))
                ++end;
            // A bare value needs at least one character, so "a=" fails, while an empty quoted
            // value passes.
            if (end == 0)
                return false;
            rest.remove_prefix(end);
        }
        // Only blanks may follow a value. Anything left after them must start with ";", or the
        // next pass refuses it.
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
    }
    return true;
}

Result<MultipartForm> encode_multipart(std::vector<FormPart> const& parts, std::string boundary)
{
    // This first loop checks every content type before any of the body is built, and adds up a
    // size estimate. The 200 bytes for each part are an allowance for its headers; longer headers
    // only make the string grow.
    std::size_t size = 0;
    for (auto const& part : parts) {
        if (part.content_type && !is_valid_media_type(*part.content_type))
            return fail(fmt::format("送る形式が正しくありません（{}）", *part.content_type));
        size += part.value.size() + 200;
    }
    MultipartForm form;
    form.boundary = std::move(boundary);
    form.body.reserve(size + form.boundary.size() + 8);
    // With boundary "b", a text part "day" of value "2" becomes "--b", the Content-Disposition
    // line, an empty line and "2". The values are not searched for the boundary, so the caller
    // must pass one that will not occur in them.
    for (auto const& part : parts) {
        form.body += "--";
        form.body += form.boundary;
        form.body += "\r\nContent-Disposition: form-data; name=";
        form.body += quoted_parameter(part.name);
        if (part.file_name) {
            form.body += "; filename=";
            form.body += quoted_parameter(*part.file_name);
        }
        if (part.content_type) {
            form.body += "\r\nContent-Type: ";
            form.body += *part.content_type;
        }
        form.body += "\r\n\r\n";
        form.body += part.value;
        // This line break belongs to the next delimiter, not to the value, so the bytes of a file
        // arrive unchanged.
        form.body += "\r\n";
    }
    // The last delimiter has "--" on both sides of the boundary; it tells the reader that no part
    // follows.
    form.body += "--";
    form.body += form.boundary;
    form.body += "--\r\n";
    return form;
}

// Takes the request by value so that the media bytes, which may be large, are moved into the parts
// and not copied.
std::vector<FormPart> clip_post_parts(PostClipRequest request)
{
    std::vector<FormPart> parts;
    auto text = [&](char const* name, std::string value) { parts.push_back(FormPart { name, std::move(value), std::nullopt, std::nullopt }); };
    // The file name is a separate argument because the selfie items ignore the one stored in their
    // MediaItem.
    auto file = [&](char const* name, MediaItem& item, std::string file_name) {
        parts.push_back(FormPart { name, std::move(item.bytes), std::move(file_name), std::move(item.content_type) });
    };
    if (request.slot)
        text("slot", std::move(*request.slot));
    if (request.day)
        text("day", std::move(*request.day));
    file("main", request.main, request.main.file_name);
    if (request.sub)
        file("sub", *request.sub, request.sub->file_name);
    if (request.selfie) {
        file("selfie", *request.selfie, "selfie.mp4");
        // The poster goes out only together with its selfie; a poster alone is dropped without a
        // failure.
        if (request.selfie_poster)
            file("selfie_poster", *request.selfie_poster, "selfie.jpg");
    }
    if (request.recorded_at)
        text("recorded_at", fmt::format("{}", *request.recorded_at));
    // The flags are sent as "1" or left out; "0" is never sent.
    if (request.first)
        text("first", "1");
    if (request.carry)
        text("carry", "1");
    if (request.poster_tint)
        text("poster_tint", std::move(*request.poster_tint));
    if (request.world_id)
        text("world_id", std::move(*request.world_id));
    if (request.world_name)
        text("world_name", std::move(*request.world_name));
    return parts;
}

Result<PostClipOutcome> post_clip(ApiClient const& client, PostClipRequest request)
{
    // A bad content type or a failed random source ends the post here, before anything is sent.
    // The clock starts afterwards, so the logged time leaves out the encoding.
    auto form = TRY(encode_multipart(clip_post_parts(std::move(request)), TRY(random_form_boundary())));
    std::uint64_t started_ms = elapsed_ms();

    HttpRequest http = api_request(client, HttpMethod::Post, "/api/clips");
    TRY(with_bearer(client, http));
    http.headers.push_back(HttpHeader { "Content-Type", form.content_type() });
    http.body = std::move(form.body);
    http.total_ms = client.http->limits().long_total_ms;

    auto sent = send_api_request(client, http);
    // Lets go of the upload as soon as the send returns, so the media is not held while the answer
    // is handled.
    http.body.reset();
    // Logged before the failure test, so that transport failures get their line as well.
    diag_log(fmt::format("[up] POST /api/clips -> {}（{} ms）", response_outcome_text(sent), elapsed_ms() - started_ms));
    if (!sent)
        return unexpected(std::move(sent).error().context(std::string(message_text(current_lang(), msg::no_answer))));
    HttpResponse response = std::move(*sent);

    // 403 and 409 are handled ahead of check_response, which would turn them into failures. Here
    // an unreadable body is tolerated: anything but "trial_limit" falls through to the general
    // refusal.
    if (response.status == 403) {
        std::string text = utf8::decode_lossy(response.body);
        auto refusal = read_json_text<ErrAnswer>(text);
        if (refusal && refusal->error == "trial_limit")
            return PostClipOutcome { outcome(PostRejection::Kind::TrialLimit), std::nullopt };
        return unexpected(api_error_from_body(403, text));
    }
    if (response.status == 409) {
        auto refusal = TRY(decode_answer<ErrAnswer>(response));
        std::string const& code = refusal.error;
        if (code == "not_started")
            return PostClipOutcome { outcome(PostRejection::Kind::NotStarted), std::nullopt };
        // Two codes share one outcome, so the caller cannot tell them apart.
        if (code == "slot_closed" || code == "first_not_allowed")
            return PostClipOutcome { outcome(PostRejection::Kind::Closed), std::nullopt };
        if (code == "already_posted")
            return PostClipOutcome { outcome(PostRejection::Kind::AlreadyPosted), std::nullopt };
        if (code == "carry_expired")
            return PostClipOutcome { PostRejection { PostRejection::Kind::CarryRejected, CarryRejection::Expired }, std::nullopt };
        if (code == "carry_not_allowed")
            return PostClipOutcome { PostRejection { PostRejection::Kind::CarryRejected, CarryRejection::NotAllowed }, std::nullopt };
        // ErrAnswer reads no message, so none is passed on and the text comes from the catalog.
        std::string message = api_error_message(current_lang(), 409, code, std::nullopt);
        return unexpected(Error::http(409, code, std::move(message)));
    }
    response = TRY(check_response(std::move(response)));
    // The service has already taken the clip at this point. A bad body or unsafe id therefore only
    // leaves the id empty; a failure would make a finished post look undone.
    std::optional<std::string> id;
    if (auto posted = read_json_text<PostedAnswer>(response.body); posted && is_safe_id(posted->clip.id))
        id = std::move(posted->clip.id);
    return PostClipOutcome { outcome(PostRejection::Kind::Posted), std::move(id) };
}

}
