// SPDX-License-Identifier: MIT
// The login's pure rules: the loopback listener's request reading and exact answers, the
// checks on returned values, PKCE, the done page, open links, typed codes and landings.
#include "app/login/deep_links.h"
#include "app/login/login_completion.h"
#include "app/login/loopback_http.h"
#include "app/login/pkce.h"
#include "app/login/typed_code.h"
#include "core/base64.h"

#include <gtest/gtest.h>

using namespace velmarin;

namespace {

// Runs the login's rules as plain function calls, with no socket, clock or server, so a failure
// points at the rule itself. Most tests walk a table whose rows pair one input with its expected
// outcome, then loop over it and print the input or row index on a mismatch. Refusals are values
// too: LoopbackRoute::Other, an empty optional or false, depending on the function. The tests
// share no state and can run in any order.
struct RouteCase {
    std::string head;
    LoopbackRoute route;
    // Empty unless the route is a callback, so a refused request must not leak a half-read id.
    std::string id;
    // The login code for CallbackCode, the error word for CallbackError, otherwise empty.
    std::string value;
};

}

// The request line is taken apart at single spaces. The method is case-sensitive, HTTP/1.0 and
// HTTP/1.1 both pass while HTTP/1 and HTTP/2 do not, and parts after the version are ignored. The
// path must match exactly, so //start and /start/ are refused, but a query after /start changes
// nothing.
TEST(LoopbackRequest, RoutesByLineMethodVersionAndPath)
{
    // Eight characters is the shortest id accepted here; the row with the seven characters abcdefg
    // is refused.
    std::string const id = "abcdefgh";
    // Callback parameters may come in either order. A code of 3 or 65 characters is refused, as is
    // one with an underscore, and a bad code is not rescued by an error beside it. The reason
    // replaces the error in one case: error=failed with reason=suspended gives "suspended", while
    // reason=other leaves "failed" and access_denied keeps its own word. Error words with a
    // capital letter or 33 characters are refused.
    std::vector<RouteCase> const cases {
        { "GET /start HTTP/1.1\r\n\r\n", LoopbackRoute::Start, "", "" },
        { "GET /start?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", LoopbackRoute::Start, "", "" },
        { "GET /start HTTP/1.0 extra parts\r\n\r\n", LoopbackRoute::Start, "", "" },
        { "GET /start HTTP/1.1", LoopbackRoute::Start, "", "" }, // cut off before the blank line
        { "POST /start HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "get /start HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET //start HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET start HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /start\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /start HTTP/2\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /start HTTP/1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET  /start HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" }, // two spaces: an empty target
        { "GET /other HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /start/ HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /cb?id=abcdefgh&code=abcd HTTP/1.1\r\n\r\n", LoopbackRoute::CallbackCode, id, "abcd" },
        { "GET /cb?code=AB-cd-12&id=abcdefgh HTTP/1.1\r\n\r\n", LoopbackRoute::CallbackCode, id, "AB-cd-12" },
        { "GET /cb?id=abcdefg&code=abcd HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /cb?id=abcdefgh&code=abc HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /cb?id=abcdefgh&code=" + std::string(65, 'a') + " HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /cb?id=abcdefgh&code=ab_cd HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /cb?id=abcdefgh&code=abc&error=cancelled HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /cb?id=abcdefgh&error=access_denied HTTP/1.1\r\n\r\n", LoopbackRoute::CallbackError, id, "access_denied" },
        { "GET /cb?id=abcdefgh&error=failed&reason=suspended HTTP/1.1\r\n\r\n", LoopbackRoute::CallbackError, id, "suspended" },
        { "GET /cb?id=abcdefgh&error=failed&reason=other HTTP/1.1\r\n\r\n", LoopbackRoute::CallbackError, id, "failed" },
        { "GET /cb?id=abcdefgh&error=access_denied&reason=suspended HTTP/1.1\r\n\r\n", LoopbackRoute::CallbackError, id, "access_denied" },
        { "GET /cb?id=abcdefgh&error=Failed HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /cb?id=abcdefgh&error=" + std::string(33, 'a') + " HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
        { "GET /cb?id=abcdefgh HTTP/1.1\r\n\r\n", LoopbackRoute::Other, "", "" },
    };
    for (auto const& c : cases) {
        auto const request = parse_loopback_request(c.head);
        EXPECT_EQ(request.route, c.route) << c.head;
        EXPECT_EQ(request.id, c.id) << c.head;
        EXPECT_EQ(request.value, c.value) << c.head;
    }
}

TEST(LoopbackRequest, LooksOnlyAtTheFirst8192Bytes)
{
    // A request line that only becomes valid past the limit is not one.
    std::string const long_target = "GET /start?" + std::string(loopback_head_limit, 'a') + " HTTP/1.1\r\n\r\n";
    // The first 8,192 bytes hold "GET /start?" and 8,181 letters, so the version is never seen.
    // Without the cut this would be a valid /start with a long query.
    EXPECT_EQ(parse_loopback_request(long_target).route, LoopbackRoute::Other);
    // A full buffer counts as complete even without a blank line, which gives a reader a point to
    // stop at when the head never ends.
    EXPECT_TRUE(loopback_head_complete(std::string(loopback_head_limit, 'x')));
    EXPECT_FALSE(loopback_head_complete(std::string(loopback_head_limit - 1, 'x')));
    EXPECT_TRUE(loopback_head_complete("GET / HTTP/1.1\r\n\r\n"));
    // One line break ends the request line, not the head; the empty line after it is still
    // awaited.
    EXPECT_FALSE(loopback_head_complete("GET / HTTP/1.1\r\n"));
}

TEST(LoopbackAnswers, AreByteExact)
{
    EXPECT_EQ(loopback_not_found(), "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(loopback_not_found().size(), 89u);
    // The target is parsed and written out again: scheme and host become lower case and the
    // default port 443 disappears, while path and query stay as given.
    EXPECT_EQ(loopback_redirect("HTTPS://Svc.Example:443/auth/app/x?id=1"),
        "HTTP/1.1 302 Found\r\nLocation: https://svc.example/auth/app/x?id=1\r\nCache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // A target that does not parse still yields a well-formed 302, with an empty Location.
    EXPECT_EQ(loopback_redirect("not a url"),
        "HTTP/1.1 302 Found\r\nLocation: \r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n");

    // The text holds markup characters to show that they reach the page as entities, so a notice
    // cannot open a tag.
    auto const page = loopback_notice_page("a<b & \"c\"", "ko");
    EXPECT_EQ(page,
        "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>Velmarin</title><style>body{font:16px/1.7 "
        "system-ui,sans-serif;margin:0;padding:48px 16px;text-align:center;background:#fffaf5;color:#2a2320}"
        "@media(prefers-color-scheme:dark){body{background:#1b1714;color:#f3ebe4}}</style></head><body><p>a&lt;b &amp; "
        "&quot;c&quot;</p></body></html>");
    // The title follows the language: "ko" above keeps the Latin name, "ja" gets its own.
    EXPECT_NE(loopback_notice_page("x", "ja").find("<title>ヴェルマ</title>"), std::string::npos);
    // The length is computed from the finished page, in bytes, because escaping and non-ASCII text
    // make it differ from the length of the notice. The policy blocks all loading and permits just
    // the inline style the page carries.
    EXPECT_EQ(loopback_notice("x", "en"),
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Security-Policy: default-src 'none'; "
        "style-src 'unsafe-inline'\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: "
            + std::to_string(loopback_notice_page("x", "en").size()) + "\r\nConnection: close\r\n\r\n" + loopback_notice_page("x", "en"));
}

TEST(Pkce, VerifierAndChallengeAreUnpaddedBase64UrlOf32Bytes)
{
    // Rejects '+', '/' and '=', which would need escaping in a URL. The cast matters because
    // std::isalnum is undefined for negative char values.
    auto const alphabet = [](std::string const& text) {
        return std::ranges::all_of(text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
    };
    auto const first = pkce_verifier();
    auto const second = pkce_verifier();
    // Both are dereferenced below, so the test must stop here if either is empty.
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // 32 bytes are 256 bits; at 6 bits a character that takes 42 full characters and one partial,
    // so 43 without padding.
    EXPECT_EQ(first->size(), 43u);
    EXPECT_TRUE(alphabet(*first)) << *first;
    auto const challenge = pkce_challenge(*first);
    // The challenge encodes a SHA-256 digest, which is also 32 bytes, hence the same length.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_TRUE(alphabet(challenge)) << challenge;
    // The example of the PKCE standard (RFC 7636, appendix B).
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::uint8_t const bytes[] = { 0xfb, 0xff };
    // The bits 11111011 11111111 split into 111110, 111111 and 1111 filled up to 111100, that is
    // 62, 63 and 60: '-', '_' and '8'. Plain base64 would give "+/8=".
    EXPECT_EQ(base64::encode_url(bytes), "-_8");
}

TEST(Pkce, DonePageIsOnTheProviderPagesOrigin)
{
    // Just the origin survives; the provider page's path and query are replaced, and the default
    // port is dropped.
    EXPECT_EQ(auth_done_url("id_1", "https://svc.example:443/auth/app/x?y=1"), "https://svc.example/auth/app/done?id=id_1");
    // A port that is not the scheme's default is part of the origin and has to stay.
    EXPECT_EQ(auth_done_url("id_1", "http://127.0.0.1:8080/auth/app/x"), "http://127.0.0.1:8080/auth/app/done?id=id_1");
    EXPECT_EQ(auth_done_url("id_1", "not a url"), std::nullopt);
}

TEST(OpenLinks, AcceptOnlyStrictLogAndJoinPaths)
{
    struct Case {
        std::string link;
        // Empty means the link must be refused.
        std::optional<OpenLink> expected;
    };
    using K = OpenLink::Kind;
    std::string const path80 = "/log/" + std::string(64, 'a'); // 69 bytes
    // The value is percent-decoded before it is checked, so %2Flog%2Fabc works, while %25, %5C,
    // %3F and %23 turn into characters an id may not hold. A repeated path is refused even when
    // both copies agree. Prefixes are case-sensitive, but join codes come out in upper case:
    // ab12cd becomes AB12CD. Join codes of 3 and 17 characters fall outside the range.
    std::vector<Case> const cases {
        { "velmarin://open?path=/log/abc", OpenLink { K::Log, "abc" } },
        { "velmarin://open?path=%2Flog%2Fabc", OpenLink { K::Log, "abc" } },
        { "velmarin://open?path=/join/ab12cd", OpenLink { K::Join, "AB12CD" } },
        { "velmarin://open?x=1&path=/join/abcd", OpenLink { K::Join, "ABCD" } },
        { "velmarin://open?path=/join/abcd&path=/join/abcd", std::nullopt },
        { "velmarin://open?path=" + path80, OpenLink { K::Log, std::string(64, 'a') } },
        { "velmarin://open?path=/log/" + std::string(65, 'a'), std::nullopt },
        { "velmarin://open?path=/join/abcd" + std::string(66, '0'), std::nullopt },
        { "velmarin://open?path=log/abc", std::nullopt },
        { "velmarin://open?path=/log/abc/", std::nullopt },
        { "velmarin://open?path=/log/", std::nullopt },
        { "velmarin://open?path=/log/a..b", std::nullopt },
        { "velmarin://open?path=/log/a%25b", std::nullopt },
        { "velmarin://open?path=/log/a%5Cb", std::nullopt },
        { "velmarin://open?path=/log/a%3Fb", std::nullopt },
        { "velmarin://open?path=/log/a%23b", std::nullopt },
        { "velmarin://open?path=/log/a.b", std::nullopt },
        { "velmarin://open?path=/join/abc", std::nullopt },
        { "velmarin://open?path=/join/" + std::string(17, 'a'), std::nullopt },
        { "velmarin://open?path=/join/ab-cd", std::nullopt },
        { "velmarin://open?path=/Log/abc", std::nullopt },
        { "velmarin://open?path=/JOIN/abcd", std::nullopt },
        { "velmarin://auth?path=/log/abc", std::nullopt },
        { "https://open?path=/log/abc", std::nullopt },
    };
    for (auto const& c : cases) {
        auto url = parse_url(c.link);
        // Each link must parse as a URL first, so a refusal below comes from parse_open_link and
        // not from a malformed row.
        ASSERT_TRUE(url) << c.link;
        EXPECT_EQ(parse_open_link(*url), c.expected) << c.link;
    }
    // A value of exactly 80 bytes passes; 81 does not.
    std::string const eighty = "/log/" + std::string(75, 'a');
    ASSERT_EQ(eighty.size(), 80u);
    EXPECT_FALSE(parse_open_link(*parse_url("velmarin://open?path=" + eighty))); // the id is longer than 64
    EXPECT_FALSE(parse_open_link(*parse_url("velmarin://open?path=" + eighty + "a")));
}

TEST(OpenLinks, LinkTokensAre16To64SafeCharacters)
{
    EXPECT_FALSE(is_link_token(std::string(15, 'a')));
    EXPECT_TRUE(is_link_token(std::string(16, 'a')));
    EXPECT_TRUE(is_link_token(std::string(64, '_')));
    EXPECT_FALSE(is_link_token(std::string(65, 'a')));
    // Sixteen characters long, so the dot is what fails it, not the length.
    EXPECT_FALSE(is_link_token(std::string(15, 'a') + "."));
    // The accented letter takes two bytes in UTF-8, which keeps the total within the length
    // limits; it is refused as a character.
    EXPECT_FALSE(is_link_token(std::string(15, 'a') + "é"));
}

TEST(TypedCode, DropsSpacesAndHyphensAndUpperCasesAsciiOnly)
{
    struct Case {
        std::string typed;
        // Expected even for refused rows: normalizing never rejects, it leaves unsuitable
        // characters in place for login_code_ok to find.
        std::string normal;
        bool ok;
    };
    // Dropped spaces include the tab, the line break, the no-break space and the ideographic
    // space. Full-width letters are not folded to ASCII and é is not upper-cased, so those rows
    // fail the check. After normalizing, 8 ASCII letters and digits pass, while 3 or 9 do not.
    std::vector<Case> const cases {
        { " ab cd-12\u3000ef ", "ABCD12EF", true },
        { "abcd1234", "ABCD1234", true },
        { "\tAB\u00A0CD-12-EF\n", "ABCD12EF", true },
        { "abc", "ABC", false },
        { "abcd12345", "ABCD12345", false },
        { "", "", false },
        { "abcd_123", "ABCD_123", false },
        { "ＡＢＣＤ1234", "ＡＢＣＤ1234", false },
        { "abcdé123", "ABCDé123", false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(normalize_login_code(c.typed), c.normal) << c.typed;
        // The check expects normalized text, so the two calls belong in this order.
        EXPECT_EQ(login_code_ok(normalize_login_code(c.typed)), c.ok) << c.typed;
    }
}

TEST(LoginLanding, FollowsTheJoinedGroupTheNewUserAndTheCarry)
{
    struct Case {
        AppAuthRedeemed answer;
        CarryResult carried;
        // Empty means the login ends without a landing.
        std::optional<LandingInfo> landing;
    };
    // Builds the server's answer from the three fields the landing depends on; the token is just a
    // filler.
    auto redeemed = [](bool new_user, std::optional<std::string> joined, std::optional<std::string> join_error) {
        AppAuthRedeemed answer;
        answer.token = "t";
        answer.new_user = new_user;
        if (joined)
            answer.joined = JoinedGroup { *joined };
        answer.join_error = std::move(join_error);
        return answer;
    };
    using C = CarryResult;
    // A joined group wins over a join error: grp_1 with "full" lands on the group and the error is
    // dropped. A group id of 65 characters or with a dot gives no landing, and neither does a join
    // error of 33 characters or with a capital. For a returning user with no group and no error,
    // Posted leads to "welcome" with first_clip set, while Failed leads nowhere.
    std::vector<Case> const cases {
        { redeemed(true, {}, {}), C::Nothing, LandingInfo { "welcome", {}, false, {} } },
        { redeemed(false, "grp_1", "full"), C::Nothing, LandingInfo { "group", "grp_1", false, {} } },
        { redeemed(false, std::string(65, 'g'), {}), C::Nothing, std::nullopt },
        { redeemed(false, "g.1", {}), C::Nothing, std::nullopt },
        { redeemed(false, {}, "group_full"), C::Nothing, LandingInfo { "welcome", {}, false, "group_full" } },
        { redeemed(false, {}, std::string(33, 'e')), C::Nothing, std::nullopt },
        { redeemed(false, {}, "Full"), C::Nothing, std::nullopt },
        { redeemed(false, {}, {}), C::Posted, LandingInfo { "welcome", {}, true, {} } },
        { redeemed(false, {}, {}), C::Failed, std::nullopt },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const landing = login_landing(cases[i].answer, cases[i].carried);
        // Must stop the test on a mismatch: the comparisons below dereference both optionals after
        // testing just one.
        ASSERT_EQ(landing.has_value(), cases[i].landing.has_value()) << i;
        if (landing) {
            EXPECT_EQ(landing->kind, cases[i].landing->kind) << i;
            EXPECT_EQ(landing->group_id, cases[i].landing->group_id) << i;
            EXPECT_EQ(landing->first_clip, cases[i].landing->first_clip) << i;
            EXPECT_EQ(landing->join_error, cases[i].landing->join_error) << i;
        }
    }
}
