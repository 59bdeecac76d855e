// SPDX-License-Identifier: MIT
#include "core/api/clip_post.h"

#include "core/diag.h"
#include "fakes/fake_service.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace velmarin {
namespace {

using testing::FakeAnswer;
using testing::FakePart;
using testing::FakeRequest;
using testing::FakeService;

// Drives post_clip over real HTTP against a fake service, then checks both ends: the multipart
// request the service recorded, and the outcome, clip id or error handed back. A test registers an
// answer with service.on, posts a request, and reads service.requests() and the diagnostic log.
// The service and client live in the fixture, so loops over case tables share one growing request
// list. The last two tests skip the network and check the media type rule and the multipart
// encoder directly.
MediaItem media(std::string bytes, std::string type, std::string name)
{
    return MediaItem { std::move(bytes), std::move(type), std::move(name) };
}

// Builds a request that yields twelve parts, with values picked to upset a careless encoder: NUL
// bytes and line breaks in the video, quotes and non-ASCII text in the world name.
// SendsEveryPartInOrderWithLengthAndBoundary compares the sent parts with these literals, so a
// change here must be repeated in its table.
PostClipRequest full_post()
{
    PostClipRequest post;
    post.recorded_at = 1'700'000'000'123;
    // The length 10 is needed because the literal starts with NUL: built from a plain C string it
    // would be empty. The bytes also hold a line break followed by two hyphens, which looks like
    // the start of a multipart delimiter and must still arrive as content.
    post.main = media(std::string("\0mp4\r\n--x\0", 10), "video/mp4", "clip.mp4");
    post.poster_tint = "#102030";
    post.slot = "s1";
    post.day = "2026-12-16";
    post.sub = media("jpg", "image/jpeg", "photo.jpg");
    // The names given to the two selfie items do not reach the server. The parts are expected to
    // go out as selfie.mp4 and selfie.jpg, while main and sub keep the names set here.
    post.selfie = media("selfie", "video/mp4", "ignored.mp4");
    post.selfie_poster = media("selfie-jpg", "image/jpeg", "ignored.jpg");
    post.world_id = "wrld_1";
    post.world_name = "ワールド \"A\"";
    post.first = true;
    post.carry = true;
    return post;
}

// Keeps order and duplicates, so comparing the result with a list pins the sequence and the number
// of parts as well as their names.
std::vector<std::string> names_of(std::vector<FakePart> const& parts)
{
    std::vector<std::string> names;
    for (auto const& part : parts)
        names.push_back(part.name);
    return names;
}

class ClipPost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected messages below are Japanese text, so the language has to be set before a
        // test produces an error.
        set_current_lang(Lang::Ja);
        set_diag_log_path(dir / "diag.log");
    }
    // Runs before the members are destroyed, so the log path is cleared while dir still exists.
    void TearDown() override { testing_hooks::clear_diag_log_path(); }
    std::string log_text() { return testing::read_text(dir / "diag.log"); }

    testing::TempDir dir;
    FakeService service;
    // Members are initialised in declaration order and this initialiser reads service.base_url(),
    // so service must stay declared above client.
    ApiClient client = new_api_client(service.base_url(), "tok");
};

TEST_F(ClipPost, SendsEveryPartInOrderWithLengthAndBoundary)
{
    service.on("POST", "/api/clips", FakeAnswer::json(201, R"({"clip":{"id":"c_1-A"}})"));
    auto posted = post_clip(client, full_post());
    // ASSERT ends the test here on failure, which keeps the dereferences of posted below from
    // touching an absent value.
    ASSERT_TRUE(posted) << posted.error().full_text();
    EXPECT_EQ(posted->outcome.kind, PostRejection::Kind::Posted);
    EXPECT_EQ(posted->clip_id, "c_1-A");

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    FakeRequest const& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/clips");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    // The body size is announced up front, and a chunked transfer would fail the next check.
    EXPECT_TRUE(r.has_header("Content-Length"));
    EXPECT_FALSE(r.has_header("Transfer-Encoding"));
    // Four groups of 16 hex digits and three hyphens make 67 characters, within the 70 that
    // multipart allows for a boundary. The anchors reject quotes or further parameters around it.
    EXPECT_THAT(r.header("Content-Type").value_or(""),
        ContainsRegex("^multipart/form-data; boundary=[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}$"));
    EXPECT_THAT(names_of(r.parts), ElementsAre("slot", "day", "main", "sub", "selfie", "selfie_poster", "recorded_at", "first", "carry", "poster_tint", "world_id", "world_name"));
    struct Expected {
        std::string content;
        std::string filename;
        std::string content_type;
    };
    // Rows pair with the received parts by index, so they follow the same order as the name list
    // above. Empty filename and content type mark the plain text fields. Flags travel as "1" and
    // the recording time as decimal digits without separators.
    Expected const expected[] = {
        { "s1", "", "" },
        { "2026-12-16", "", "" },
        { std::string("\0mp4\r\n--x\0", 10), "clip.mp4", "video/mp4" },
        { "jpg", "photo.jpg", "image/jpeg" },
        { "selfie", "selfie.mp4", "video/mp4" },
        { "selfie-jpg", "selfie.jpg", "image/jpeg" },
        { "1700000000123", "", "" },
        { "1", "", "" },
        { "1", "", "" },
        { "#102030", "", "" },
        { "wrld_1", "", "" },
        { "ワールド \"A\"", "", "" },
    };
    // Must come before the loop, which indexes expected by the number of received parts and would
    // run past the array if more arrived.
    ASSERT_EQ(r.parts.size(), std::size(expected));
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
        EXPECT_EQ(r.parts[i].content, expected[i].content) << r.parts[i].name;
        EXPECT_EQ(r.parts[i].filename, expected[i].filename) << r.parts[i].name;
        EXPECT_EQ(r.parts[i].content_type, expected[i].content_type) << r.parts[i].name;
    }
    // The elapsed time differs between runs, so the pattern fixes the text around it and accepts
    // one or more digits.
    EXPECT_THAT(log_text(), ContainsRegex(R"(\[up\] POST /api/clips -> 201（[0-9]+ ms）)"));
}

// Starts from a request holding just the main video, applies one change per row, and checks which
// parts appear. A selfie poster without a selfie adds nothing, so that row still expects main
// alone. Carry can be sent without first.
TEST_F(ClipPost, AbsentValuesSendNoPart)
{
    // An empty JSON object is enough for success here: a reply without a clip id does not turn a
    // 201 into a failure.
    service.on("POST", "/api/clips", FakeAnswer::json(201, "{}"));
    struct Case {
        std::function<void(PostClipRequest&)> shape;
        std::vector<std::string> parts;
    };
    Case const cases[] = {
        { [](PostClipRequest& p) { p.recorded_at = 5; }, { "main", "recorded_at" } },
        { [](PostClipRequest& p) { p.selfie_poster = media("j", "image/jpeg", "x.jpg"); }, { "main" } },
        { [](PostClipRequest& p) { p.selfie = media("v", "video/mp4", "x.mp4"); }, { "main", "selfie" } },
        { [](PostClipRequest& p) { p.first = true; p.carry = true; }, { "main", "first", "carry" } },
        { [](PostClipRequest& p) { p.carry = true; }, { "main", "carry" } },
    };
    for (auto const& c : cases) {
        PostClipRequest post;
        post.main = media("v", "video/mp4", "clip.mp4");
        c.shape(post);
        // Requests from earlier rows stay recorded, so the check is for exactly one more than
        // before and then looks at the newest.
        std::size_t before = service.request_count();
        ASSERT_TRUE(post_clip(client, post));
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(names_of(requests.back().parts), c.parts);
    }
}

// Feeds post_clip a table of status and body pairs. Some refusals come back as a successful result
// whose outcome names the refusal, while the others come back as errors with a kind code and a
// message for the user.
TEST_F(ClipPost, AnswersMapToOutcomesAndFailures)
{
    using Kind = PostRejection::Kind;
    struct Case {
        int status;
        std::string body;
        // Decides which half of the loop runs: with a value the call must succeed, without one it
        // must fail and the last two fields apply.
        std::optional<PostRejection> outcome;
        // Stays empty for a post that was accepted but whose id is unusable. The table covers a
        // slash, 65 characters, an empty body and a repeated id key, and the outcome is still
        // Posted in those rows.
        std::optional<std::string> id;
        // For failures: the kind code and the message shown.
        std::string kind_code;
        std::string message;
    };
    PostRejection const posted { Kind::Posted, CarryRejection::NotAllowed };
    // Status and error code are judged together. The code trial_limit is an outcome under 403 but
    // an expired login under 401. Under 409, an unknown code "x" gives http:409, while "{}" has no
    // code to read and gives the kind "network". A 403 with an unreadable body still gives
    // http:403 and a general message.
    Case const cases[] = {
        { 201, R"({"clip":{"id":"a_b"}})", posted, "a_b", "", "" },
        { 201, R"({"clip":{"id":"a/b"}})", posted, std::nullopt, "", "" },
        { 201, R"({"clip":{"id":")" + std::string(65, 'a') + R"("}})", posted, std::nullopt, "", "" },
        { 201, "", posted, std::nullopt, "", "" },
        { 200, R"({"clip":{"id":"x","id":"y"}})", posted, std::nullopt, "", "" },
        { 403, R"({"error":"trial_limit"})", PostRejection { Kind::TrialLimit, CarryRejection::NotAllowed }, std::nullopt, "", "" },
        { 409, R"({"error":"first_not_allowed"})", PostRejection { Kind::Closed, CarryRejection::NotAllowed }, std::nullopt, "", "" },
        { 409, R"({"error":"slot_closed"})", PostRejection { Kind::Closed, CarryRejection::NotAllowed }, std::nullopt, "", "" },
        { 409, R"({"error":"not_started"})", PostRejection { Kind::NotStarted, CarryRejection::NotAllowed }, std::nullopt, "", "" },
        { 409, R"({"error":"already_posted"})", PostRejection { Kind::AlreadyPosted, CarryRejection::NotAllowed }, std::nullopt, "", "" },
        { 409, R"({"error":"carry_expired"})", PostRejection { Kind::CarryRejected, CarryRejection::Expired }, std::nullopt, "", "" },
        { 409, R"({"error":"carry_not_allowed"})", PostRejection { Kind::CarryRejected, CarryRejection::NotAllowed }, std::nullopt, "", "" },
        { 403, R"({"error":"forbidden","message":"No"})", std::nullopt, std::nullopt, "http:403", "No" },
        { 403, "not json", std::nullopt, std::nullopt, "http:403", "サーバーでエラーが起きました（403）" },
        { 409, R"({"error":"slot_overlap"})", std::nullopt, std::nullopt, "http:409", "撮影の間隔を変えたばかりなので、この枠には送れません。次の通知を待ってください" },
        { 409, R"({"error":"x"})", std::nullopt, std::nullopt, "http:409", "サーバーでエラーが起きました（409）" },
        { 409, "{}", std::nullopt, std::nullopt, "network", "サーバーの返事を読めませんでした" },
        { 401, R"({"error":"trial_limit"})", std::nullopt, std::nullopt, "http:401", "ログインが切れました。もう一度ログインしてください。" },
        { 413, R"({"error":"payload_too_large"})", std::nullopt, std::nullopt, "http:413", "動画が大きすぎて送れませんでした。もう一度撮ってください" },
    };
    for (auto const& c : cases) {
        // Registers the same route again on each pass, so the newest answer has to replace the one
        // before it.
        service.on("POST", "/api/clips", FakeAnswer::json(c.status, c.body));
        PostClipRequest post;
        post.main = media("v", "video/mp4", "clip.mp4");
        auto result = post_clip(client, post);
        // Status and body together identify the row in a failure message, since several rows share
        // a status.
        std::string label = std::to_string(c.status) + " " + c.body;
        if (c.outcome) {
            ASSERT_TRUE(result) << label << ": " << result.error().full_text();
            EXPECT_EQ(post_rejection_debug_text(result->outcome), post_rejection_debug_text(*c.outcome)) << label;
            EXPECT_EQ(result->clip_id, c.id) << label;
        } else {
            ASSERT_FALSE(result) << label;
            EXPECT_EQ(error_kind_code(result.error()), c.kind_code) << label;
            EXPECT_EQ(error_user_message(result.error()), c.message) << label;
        }
    }
    // Read once after the loop, so the absence checks cover the whole table, including the 403 and
    // 409 rows that ended as errors. A 413 does get its line, with the reason phrase and the raw
    // body.
    std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("[api] サーバーの失敗 413 Payload Too Large: {\"error\":\"payload_too_large\"}"));
    // 403 and 409 refusals are the post's own business: no "[api]" line for them.
    EXPECT_EQ(log.find("[api] サーバーの失敗 409"), std::string::npos);
    EXPECT_EQ(log.find("[api] サーバーの失敗 403"), std::string::npos);
}

// A server that accepts the request but does not answer must surface as a timeout, with one
// message for the user and a more exact reason in the log.
TEST_F(ClipPost, TransportFailuresCarryTheNoAnswerMessage)
{
    HttpLimits limits;
    limits.long_total_ms = 300;
    service.on("POST", "/api/clips", FakeAnswer::hang());
    // Limits are passed when a client is created, so the fixture's client cannot be used. With 300
    // ms the hanging answer ends the wait quickly.
    auto slow = new_api_client(service.base_url(), "tok", limits);
    PostClipRequest post;
    post.main = media("v", "video/mp4", "clip.mp4");
    auto result = post_clip(slow, post);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "サーバーから返事がありません（通信できないか、時間切れです）");
    EXPECT_TRUE(is_timeout_error(result.error()));
    EXPECT_THAT(log_text(), ContainsRegex(R"(\[up\] POST /api/clips -> 届きません（時間切れ: [^）]*）（[0-9]+ ms）)"));
    // The answer stays pending through the checks above and is let go once they are done.
    service.release_hanging();
}

TEST_F(ClipPost, NothingIsSentWithoutATokenOrWithABadContentType)
{
    PostClipRequest post;
    post.main = media("v", "video/mp4", "clip.mp4");
    // The post itself is valid here, so the absent token is what stops it.
    auto unsigned_result = post_clip(new_api_client(service.base_url(), std::nullopt), post);
    ASSERT_FALSE(unsigned_result);
    EXPECT_TRUE(unsigned_result.error().holds<UnauthorizedInfo>());

    // The token is present this time and the main part is unchanged, which leaves the type without
    // a slash as the one cause of the refusal.
    post.sub = media("j", "image jpeg", "photo.jpg");
    EXPECT_FALSE(post_clip(client, post));
    // Both clients point at the same service, so a count of zero covers both refusals.
    EXPECT_EQ(service.request_count(), 0u);
}

TEST(MediaTypes, OnlyWellFormedTypesPass)
{
    struct Case {
        char const* text;
        bool valid;
    };
    // A type needs text on both sides of the slash, a parameter needs a value, and an opened quote
    // must close. The row with a line break matters because the type is written into a part
    // header, where a break would begin a new header line.
    Case const cases[] = {
        { "video/mp4", true },
        { "image/jpeg", true },
        { "text/plain; charset=utf-8", true },
        { "text/plain;charset=\"utf-8\"", true },
        { "application/vnd.a+json", true },
        { "", false },
        { "video", false },
        { "video/", false },
        { "/mp4", false },
        { "video/mp4\r\nX-Evil: 1", false },
        { "image jpeg", false },
        { "text/plain; charset", false },
        { "text/plain; charset=\"open", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_valid_media_type(c.text), c.valid) << c.text;
}

TEST(MultipartForm, FramesPartsAndEscapesNames)
{
    // The fixed boundary "B" makes the whole body predictable. The quote in the name becomes %22
    // and the line break in the filename becomes %0D%0A, so neither can end the quoted value or
    // the header. The second part has no filename or type, and both pieces are left out of its
    // header.
    auto form = MUST(encode_multipart({ FormPart { "a\"b", "v", "f\r\n.txt", "text/plain" }, FormPart { "c", "w", std::nullopt, std::nullopt } }, "B"));
    EXPECT_EQ(form.body,
        "--B\r\nContent-Disposition: form-data; name=\"a%22b\"; filename=\"f%0D%0A.txt\"\r\nContent-Type: text/plain\r\n\r\nv\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\nw\r\n--B--\r\n");
    auto boundary = MUST(random_form_boundary());
    EXPECT_THAT(boundary, MatchesRegex("[0-9a-f]{16}(-[0-9a-f]{16}){3}"));
    // A second draw must differ from the first, which a constant or a generator restarted with the
    // same seed would fail.
    EXPECT_NE(boundary, MUST(random_form_boundary()));
}

}
}
