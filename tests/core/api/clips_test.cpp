// SPDX-License-Identifier: MIT
#include "core/api/clips.h"

#include "support/api_fixture.h"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace velmarin {
namespace {

using testing::FakeAnswer;
using testing::FakeFraming;

// Checks the clip calls other than posting: small uploads, deletion, unsent clips, sharing,
// reactions, reports and media downloads. The shared fixture supplies a fake service, a client
// with a token, an anonymous one and the log. Tests register an answer, make the call, then
// compare the recorded request with the returned value or error. Bad ids, reasons and paths are
// expected to be refused before a request goes out, which the tests confirm through the service's
// request count.
class ClipRequests : public testing::ApiRequestTest { };

// Uploads a video and a poster whose sizes sit on either side of one mebibyte, then checks the
// requests and how the log words the sizes.
TEST_F(ClipRequests, SmallUploadsPutTheirBytes)
{
    service.on("PUT", "/api/clips/abc123/small", FakeAnswer::json(200, "{}"));
    service.on("PUT", "/api/clips/abc123/poster-small", FakeAnswer::json(204, ""));
    // One byte below 1,048,576. Divided by 1024 this is 1023.999, which the log rounds to 1024KB,
    // while the poster one byte larger is written as 1.0MB. The unit is therefore chosen from the
    // byte count before rounding.
    std::string video(1'048'575, 'v');
    auto taken = put_small_video(client, "abc123", video);
    ASSERT_TRUE(taken) << taken.error().full_text();
    // Success has two layers: the call worked, and the optional inside is empty when the server
    // took the upload. It holds a status when the server declined, as the next test shows.
    EXPECT_FALSE(*taken);
    auto poster = put_small_poster(client, "abc123", std::string(1'048'576, 'p'));
    ASSERT_TRUE(poster) << poster.error().full_text();
    EXPECT_FALSE(*poster);

    auto requests = service.requests();
    // Guards the indexing below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/api/clips/abc123/small");
    EXPECT_EQ(requests[0].header("Content-Type"), "video/mp4");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].body, video);
    EXPECT_EQ(requests[1].target, "/api/clips/abc123/poster-small");
    EXPECT_EQ(requests[1].header("Content-Type"), "image/jpeg");
    EXPECT_EQ(requests[1].body.size(), 1'048'576u);

    auto log = log_text();
    // MatchesRegex must match the whole log, so the groups at both ends absorb the other lines,
    // including their line breaks.
    EXPECT_THAT(log, MatchesRegex(R"((.|\n)*\[small\] PUT /api/clips/…/small -> 200（1024KB・[0-9]+ ms）(.|\n)*)"));
    EXPECT_THAT(log, MatchesRegex(R"((.|\n)*\[small\] PUT /api/clips/…/poster-small -> 204（1\.0MB・[0-9]+ ms）(.|\n)*)"));
    // The log writes an ellipsis in place of the clip id, and this covers the whole log rather
    // than just the two upload lines.
    EXPECT_THAT(log, Not(HasSubstr("abc123")));
}

// Separates answers that count as results from those that are errors. A 404 or 405 comes back as a
// successful call holding that status. A 409 is an error and gets an "[api]" line, while a 401 is
// an error of its own type without such a line.
TEST_F(ClipRequests, SmallUploadAnswers)
{
    struct Case {
        int status;
        std::optional<std::uint16_t> result; // for answers that are results
        bool logs_api_line;
    };
    for (auto c : { Case { 404, 404, false }, Case { 405, 405, false }, Case { 409, {}, true }, Case { 401, {}, false } }) {
        SCOPED_TRACE(c.status);
        // Empties the log before each case. Otherwise the line written for the 409 would still be
        // found when the 401 is checked.
        testing::write_text(dir / "diag.log", "");
        service.on("PUT", "/api/clips/abc/small", FakeAnswer::json(c.status, R"({"error":"x"})"));
        auto result = put_small_video(client, "abc", "v");
        if (c.result) {
            ASSERT_TRUE(result) << result.error().full_text();
            // The outer dereference yields the optional status, which is compared with the
            // optional in the table.
            EXPECT_EQ(*result, c.result);
        } else {
            ASSERT_FALSE(result);
            if (c.status == 401)
                EXPECT_TRUE(result.error().holds<UnauthorizedInfo>());
            else
                EXPECT_EQ(result.error().find<HttpInfo>()->status, c.status);
        }
        EXPECT_EQ(log_text().find("[api]") != std::string::npos, c.logs_api_line);
        // The "[small]" line with the status is expected whichever way the answer was classed.
        EXPECT_THAT(log_text(), HasSubstr("-> " + std::to_string(c.status) + "（"));
    }
}

// A refused connection must be reported as transient, so callers can tell it from an answer the
// server gave.
TEST_F(ClipRequests, SmallUploadThatGetsNoAnswerIsTransient)
{
    // Nothing listens on this port, so the attempt fails without waiting for a time limit.
    auto unreachable = new_api_client("http://127.0.0.1:" + std::to_string(testing::closed_local_port()), "tok");
    auto result = put_small_poster(unreachable, "abc", "p");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "No response from the server (no connection, or it timed out)");
    EXPECT_TRUE(is_transient_error(result.error()));
    // The log gives the narrower reason, a failed connection, where the error text above also
    // allows for a timeout.
    EXPECT_THAT(log_text(), HasSubstr("[small] PUT /api/clips/…/poster-small -> 届きません（つながらない"));
}

// Checks the two local refusals in turn: a malformed id with a valid token, then a valid id or
// path without a token.
TEST_F(ClipRequests, BadClipIdsAndMissingTokenSendNothing)
{
    // Takes Result<void>, so it fits the delete and report calls. The other calls return values of
    // different types and are compared inline.
    auto bad_id = [](Result<void> r) { return !r && r.error().text() == "invalid clip id"; };
    // Covers empty, space, slash, dots, 65 characters and a non-ASCII letter. A slash or ".."
    // matters most, because the id is placed in the request path and could change which route is
    // reached.
    for (std::string id : std::vector<std::string> { "", "a b", "a/b", "a.b", "..", std::string(65, 'a'), "ä" }) {
        SCOPED_TRACE(id);
        auto small = put_small_video(client, id, "v");
        EXPECT_TRUE(!small && small.error().text() == "invalid clip id");
        auto poster = put_small_poster(client, id, "p");
        EXPECT_TRUE(!poster && poster.error().text() == "invalid clip id");
        EXPECT_TRUE(bad_id(delete_clip(client, id)));
        auto reaction = set_clip_reaction(client, id, "heart");
        EXPECT_TRUE(!reaction && reaction.error().text() == "invalid clip id");
        // The reason is one the report call accepts, so the id is what causes the refusal.
        EXPECT_TRUE(bad_id(report_clip(client, id, "rights")));
    }
    // Even the log stays empty, which means the id check comes before the request is logged.
    EXPECT_EQ(log_text(), "");

    EXPECT_TRUE(delete_clip(anonymous, "abc").error().holds<UnauthorizedInfo>());
    EXPECT_TRUE(fetch_unsent(anonymous).error().holds<UnauthorizedInfo>());
    EXPECT_TRUE(put_small_video(anonymous, "abc", "v").error().holds<UnauthorizedInfo>());
    EXPECT_TRUE(fetch_media(anonymous, "/media/abc/main").error().holds<UnauthorizedInfo>());
    // Covers both halves of the test, since nothing above was meant to reach the service.
    EXPECT_EQ(service.request_count(), 0u);
}

// Deleting depends on the status alone: a 200 whose body is not JSON still succeeds.
TEST_F(ClipRequests, DeleteClip)
{
    service.on("DELETE", "/api/clips/abc", FakeAnswer::json(200, "not json at all"));
    ASSERT_TRUE(delete_clip(client, "abc"));
    auto request = only_request();
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.target, "/api/clips/abc");
    EXPECT_EQ(request.body, "");

    // Both codes must lead to the same message. In the format string the doubled braces produce
    // single ones, giving {"error":"not_found"} for the first.
    for (auto code : { "not_found", "clip_not_found" }) {
        service.on("DELETE", "/api/clips/gone", FakeAnswer::json(404, fmt::format(R"({{"error":"{}"}})", code)));
        auto result = delete_clip(client, "gone");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().find<HttpInfo>()->status, 404);
        EXPECT_EQ(error_user_message(result.error()), "Not found. It may have expired or been cancelled");
    }
}

// The clips list is required, while count and targets fall back to zero and an empty list when the
// reply leaves them out.
TEST_F(ClipRequests, FetchUnsent)
{
    service.on("GET", "/api/clips/unsent", FakeAnswer::json(200, R"({"clips":[]})"));
    auto empty = fetch_unsent(client);
    ASSERT_TRUE(empty) << empty.error().full_text();
    EXPECT_TRUE(empty->clips.empty());
    EXPECT_EQ(empty->count, 0u);
    EXPECT_TRUE(empty->targets.empty());
    EXPECT_EQ(only_request().header("Authorization"), "Bearer tok");

    // The count of 4 is larger than the one clip listed, so it has to come from the reply and not
    // from the length of the list.
    service.on("GET", "/api/clips/unsent", FakeAnswer::json(200, R"({"clips":[{"id":"c1","user":{"id":"u"},"posted_at":1,"main":{"url":"/media/c1/main"}}],"count":4,"targets":["g1","me"]})"));
    auto some = fetch_unsent(client);
    ASSERT_TRUE(some) << some.error().full_text();
    ASSERT_EQ(some->clips.size(), 1u);
    EXPECT_EQ(some->clips[0].id, "c1");
    EXPECT_EQ(some->count, 4u);
    EXPECT_EQ(some->targets, (std::vector<std::string> { "g1", "me" }));

    // Without clips the reply cannot be decoded. The error carries JsonInfo, yet its kind code is
    // "network", the same code used for an unreadable answer to a post.
    service.on("GET", "/api/clips/unsent", FakeAnswer::json(200, R"({"count":1})"));
    auto missing = fetch_unsent(client);
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_kind_code(missing.error()), "network");
    EXPECT_TRUE(missing.error().holds<JsonInfo>());
}

TEST_F(ClipRequests, ShareClips)
{
    struct Case {
        std::string answer;
        std::optional<std::uint32_t> sent; // absent: a decode failure
    };
    // An absent count reads as 0. A negative number does not fit the unsigned type and a repeated
    // key is ambiguous, so both fail to decode. The array form fills fields by position, which
    // makes [7] read as a count of 7.
    for (auto const& c : { Case { "{}", 0 }, Case { R"({"sent":2})", 2 }, Case { R"({"sent":-1})", {} },
             Case { R"({"sent":2,"sent":3})", {} }, Case { "[7]", 7 } }) {
        SCOPED_TRACE(c.answer);
        service.on("PUT", "/api/clips/shares", FakeAnswer::json(200, c.answer));
        auto sent = put_clip_shares(client, std::vector<std::string> { "c1", "c2" }, std::vector<std::string> { "g1" });
        if (c.sent) {
            ASSERT_TRUE(sent) << sent.error().full_text();
            EXPECT_EQ(*sent, *c.sent);
        } else {
            ASSERT_FALSE(sent);
            EXPECT_TRUE(sent.error().holds<JsonInfo>());
        }
    }
    auto requests = service.requests();
    // The loop sends the same lists each time, so the first request stands for the rest.
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, R"({"clip_ids":["c1","c2"],"targets":["g1"]})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    // Neither list is checked; empty lists are sent as []. The route still answers [7].
    auto unchecked = put_clip_shares(client, std::vector<std::string> { "a b\"" }, {});
    // The last row of the table left its answer registered, so this call is answered with 7 as
    // well.
    ASSERT_TRUE(unchecked) << unchecked.error().full_text();
    EXPECT_EQ(*unchecked, 7);
    // The id with a space and a quote goes out as given, with just the escaping JSON needs. This
    // differs from the single-clip calls, which refuse such an id.
    EXPECT_EQ(service.requests().back().body, R"({"clip_ids":["a b\""],"targets":[]})");
}

// One function covers both directions: a kind sends PUT with a JSON body, and no kind sends DELETE
// without one.
TEST_F(ClipRequests, Reaction)
{
    service.on("PUT", "/api/clips/c1/reaction", FakeAnswer::json(200, R"({"reactions":{"counts":{"heart":1},"mine":"heart"}})"));
    service.on("DELETE", "/api/clips/c1/reaction", FakeAnswer::json(200, "{}"));
    auto set = set_clip_reaction(client, "c1", "heart");
    ASSERT_TRUE(set) << set.error().full_text();
    // A second check is needed because the result wraps an optional, and the lines below
    // dereference both layers.
    ASSERT_TRUE(*set);
    EXPECT_EQ((*set)->counts.at("heart"), 1u);
    EXPECT_EQ((*set)->mine, "heart");
    auto removed = set_clip_reaction(client, "c1", std::nullopt);
    ASSERT_TRUE(removed) << removed.error().full_text();
    // The removal reply has no reactions in it, so the call succeeds with an empty optional.
    EXPECT_FALSE(*removed);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, R"({"kind":"heart"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].body, "");
    // No body means no content type either.
    EXPECT_FALSE(requests[1].has_header("Content-Type"));
}

TEST_F(ClipRequests, Report)
{
    service.on("POST", "/api/clips/c1/report", FakeAnswer::json(204, ""));
    // These are the six reasons the call accepts, and each one sends a request, which the count
    // below confirms.
    for (auto reason : { "minor", "other", "privacy", "rights", "sexual", "harassment" })
        EXPECT_TRUE(report_clip(client, "c1", reason)) << reason;
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 6u);
    // Index 3 is the fourth reason in the loop, "rights", so reordering that list would break the
    // body check.
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].body, R"({"reason":"rights"})");
    EXPECT_EQ(requests[3].header("Content-Type"), "application/json");

    // Matching is exact: a capital letter or a trailing space is enough to be refused.
    for (auto reason : { "spam", "Rights", "", "rights " }) {
        auto result = report_clip(client, "c1", reason);
        ASSERT_FALSE(result) << reason;
        EXPECT_EQ(result.error().text(), "invalid reason");
    }
    // Still six, so the refused reasons did not reach the service.
    EXPECT_EQ(service.request_count(), 6u);
}

TEST_F(ClipRequests, MediaPaths)
{
    // The id may mix letters, digits, hyphens and underscores, and the last segment is main or
    // sub.
    for (auto path : { "/media/abc/main", "/media/a-b_C9/sub" })
        EXPECT_TRUE(is_media_path(path)) << path;
    // The whole path has to match, so an extra slash or segment, an empty id, dots in the id or
    // different case is refused. The same paths go through fetch_media to show that it applies the
    // rule before sending.
    for (auto path : { "/media/x/other", "/media/x/main/", "/media/x", "/media/x/", "/media//main", "/media/a.b/main",
             "/api/x", "/media/x/main/y", "media/x/main", "/media/../main", "/Media/x/main", "" }) {
        EXPECT_FALSE(is_media_path(path)) << path;
        auto result = fetch_media(client, path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "invalid media path");
    }
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ClipRequests, MediaDownload)
{
    // A NUL first: the body is bytes, not a C string.
    std::string const bytes("\x00\x01mp4 bytes", 11);
    // The length 11 given above counts the leading NUL, so a download that treated the body as a C
    // string would come back empty and fail the comparison.
    service.on("GET", "/media/c1/main", FakeAnswer::text(200, bytes));
    auto media = fetch_media(client, "/media/c1/main");
    ASSERT_TRUE(media) << media.error().full_text();
    EXPECT_EQ(*media, bytes);
    EXPECT_EQ(only_request().header("Authorization"), "Bearer tok");

    // A 404 is an error here, unlike for the small uploads, where it is returned as a result.
    service.on("GET", "/media/c2/sub", FakeAnswer::json(404, R"({"error":"not_found"})"));
    auto missing = fetch_media(client, "/media/c2/sub");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().find<HttpInfo>()->status, 404);
}

// The cap holds against an announced length and against a body without one.
TEST_F(ClipRequests, MediaCap)
{
    // Pairs a body size with the way its end is signalled, to show that the limit does not depend
    // on the server announcing a length.
    struct Case {
        std::string name;
        std::size_t size;
        FakeFraming framing;
        bool too_large;
    };
    // A body of exactly media_max_bytes passes and one byte more is refused. The chunked and
    // until-close rows carry no length, so the limit must be applied while bytes arrive.
    for (auto const& c : {
             Case { "exactly the cap", media_max_bytes, FakeFraming::Length, false },
             Case { "announced over the cap", media_max_bytes + 1, FakeFraming::Drop, true },
             Case { "chunked over the cap", media_max_bytes + 1, FakeFraming::Chunked, true },
             Case { "chunked at the cap", media_max_bytes, FakeFraming::Chunked, false },
             Case { "unannounced over the cap", media_max_bytes + 1, FakeFraming::UntilClose, true },
         }) {
        SCOPED_TRACE(c.name);
        FakeAnswer answer = FakeAnswer::text(200, std::string(c.size, 'm'));
        // Replaces the framing chosen by the text helper, so the same body can be delivered in
        // different ways.
        answer.framing = c.framing;
        service.on("GET", "/media/big/main", answer);
        auto media = fetch_media(client, "/media/big/main");
        if (c.too_large) {
            ASSERT_FALSE(media);
            // The text is checked because a broken transfer would also fail, and that must not
            // pass for the size limit.
            EXPECT_EQ(media.error().text(), "media too large");
        } else {
            ASSERT_TRUE(media) << media.error().full_text();
            EXPECT_EQ(media->size(), c.size);
        }
    }
}

}
}
