// SPDX-License-Identifier: MIT
// The general URL, its origin, and the web UI's helpers built on it.
#include "core/api/web_url.h"

#include "core/messages.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

class LangScope {
public:
    explicit LangScope(Lang lang)
        : m_old(current_lang())
    {
        set_current_lang(lang);
    }
    ~LangScope() { set_current_lang(m_old); }

private:
    Lang m_old;
};

Url must_parse(std::string_view text)
{
    auto url = parse_url(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url ? *url : Url {};
}

TEST(ParseUrl, ReadsTheParts)
{
    Url url = must_parse("HTTPS://User:pw@Example.COM:8443/a/./b/../c?x=1&y=%20#frag");
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.username, "User");
    EXPECT_EQ(url.password, "pw");
    EXPECT_EQ(url.host, "example.com");
    EXPECT_EQ(url.port, 8443);
    EXPECT_EQ(url.path, "/a/c");
    EXPECT_EQ(url.query, "x=1&y=%20");
    EXPECT_EQ(url.fragment, "frag");
    EXPECT_EQ(url.text(), "https://User:pw@example.com:8443/a/c?x=1&y=%20#frag");
}

TEST(ParseUrl, WritesTheTextABrowserWouldWrite)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    Case const cases[] = {
        { "https://example.com", "https://example.com/" },
        { "  https://example.com/x  ", "https://example.com/x" },
        { "https://exa\tmple.com/", "https://example.com/" },
        { "http://example.com:80/", "http://example.com/" },
        { "https://example.com:/p", "https://example.com/p" },
        { "https:\\\\example.com\\a\\b", "https://example.com/a/b" },
        { "https://example.com/a b?c d", "https://example.com/a%20b?c%20d" },
        { "https://example.com/%2e%2E/x", "https://example.com/x" },
        { "http://[::1]:8080/", "http://[::1]:8080/" },
        // IPv6 hosts as a browser writes them.
        { "http://[0:0::1]:18421/", "http://[::1]:18421/" },
        { "http://[0000:0000:0000:0000:0000:0000:0000:0001]/", "http://[::1]/" },
        { "http://[::]/", "http://[::]/" },
        { "http://[FE80::0A]/", "http://[fe80::a]/" },
        { "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/" },
        { "http://[1:0:0:0:2:0:0:3]/", "http://[1::2:0:0:3]/" },
        { "http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/" },
        { "http://[1:2:3:4:5:6::]/", "http://[1:2:3:4:5:6::]/" },
        { "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/" },
        { "data:text/plain,hi", "data:text/plain,hi" },
        { "velmarin://login?code=1", "velmarin://login?code=1" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(must_parse(c.in).text(), c.out) << c.in;
}

TEST(ParseUrl, RefusesWhatIsNoUrl)
{
    for (std::string_view text : { "", "not a url", "/relative/path", "1http://x", "ht tp://x", "https://exa mple.com/",
             "https://example.com:65536/", "https://example.com:8o/", "https://a<b/", "https://[::1/", "https://user@:80/",
             "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/", "http://[:1]/", "http://[1:]/", "http://[12345::]/", "http://[::1.2.3]/",
             "http://[::1.2.3.04]/", "http://[::1.2.3.256]/", "http://[1:2:3:4:5:6:7:1.2.3.4]/", "http://[::g]/", "http://[]/" })
        EXPECT_FALSE(parse_url(text).has_value()) << text;
}

TEST(ParseUrl, WebUrlsNeedAHost)
{
    // Written back without a host, the path would be read as the host the next time.
    for (std::string_view text : { "http://@/x", "https://@", "http:", "https://", "http:///", "https:?q", "ws://@/a",
             "wss:#f", "ftp://@" })
        EXPECT_FALSE(parse_url(text).has_value()) << text;
    // A file URL and other schemes may have an empty host.
    EXPECT_EQ(must_parse("file:///tmp/x").text(), "file:///tmp/x");
    EXPECT_EQ(must_parse("velmarin://@/x").text(), "velmarin:///x");
    // Any number of slashes still leads to the host.
    EXPECT_EQ(must_parse("http:///x").host, "x");
}

TEST(UrlOrigin, IsSchemeHostAndOnlyAnExtraPort)
{
    struct Case {
        std::string_view url;
        std::string_view origin;
    };
    Case const cases[] = {
        { "https://example.com/app/?q=1#f", "https://example.com" },
        { "https://example.com:443/", "https://example.com" },
        { "https://example.com:8443/", "https://example.com:8443" },
        { "http://example.com:443/", "http://example.com:443" },
        { "http://User@LOCALHOST:3000", "http://localhost:3000" },
        { "http://[0:0::1]:18421/desktop/", "http://[::1]:18421" },
        { "data:text/html,<p>", "null" },
        { "file:///tmp/x", "null" },
        { "about:blank", "null" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(url_origin(must_parse(c.url)), c.origin) << c.url;
}

TEST(ParseServerUrl, GivesTheCatalogTextOfTheFault)
{
    LangScope english(Lang::En);
    EXPECT_TRUE(parse_server_url("  https://example.com/app/  ").has_value());
    EXPECT_TRUE(parse_server_url("http://127.0.0.1:8080").has_value());
    EXPECT_TRUE(parse_server_url("https://v2.example.com").has_value());
    EXPECT_TRUE(parse_server_url("https://example.123abc").has_value()) << "a last label that is not a number";
    for (std::string_view text : { "ftp://example.com", "https:", "https://", "data:text/plain,x", "wss://example.com" })
        EXPECT_EQ(parse_server_url(text).error().text(), "Please use a server URL that starts with http:// or https://") << text;
    for (std::string_view text : { "not a url", "", "https://exa mple.com", "https://user:secret@example.com", "https://user@example.com",
             "https://bücher.example", "http://2130706433/", "http://0x7f.0.0.1/", "http://127.1/", "http://127.000.0.1/", "http://127.0.0.1./",
             "http://256.0.0.1/" })
        EXPECT_EQ(parse_server_url(text).error().text(), "The server URL is not valid") << text;

    LangScope japanese(Lang::Ja);
    EXPECT_EQ(parse_server_url("ftp://x").error().text(), "接続先は http:// か https:// で始まる URL にしてください");
    EXPECT_EQ(parse_server_url("x").error().text(), "接続先の URL が正しくありません");
}

TEST(IsServerOrigin, ComparesOriginsNotPaths)
{
    EXPECT_TRUE(is_server_origin("https://example.com/app/", must_parse("https://example.com:443/desktop/?v=1")));
    EXPECT_FALSE(is_server_origin("https://example.com", must_parse("http://example.com/")));
    EXPECT_FALSE(is_server_origin("https://example.com", must_parse("https://example.com.evil.test/")));
    EXPECT_FALSE(is_server_origin("https://example.com", must_parse("https://example.com:8443/")));
    EXPECT_FALSE(is_server_origin("ftp://example.com", must_parse("ftp://example.com/")));
    // The web view writes the server's IPv6 host the short way.
    EXPECT_TRUE(is_server_origin("http://[0:0::1]:18421", must_parse("http://[::1]:18421/desktop/")));
}

TEST(DesktopPageUrl, StartsAtTheOriginAndAddsOnlySitePaths)
{
    struct Case {
        bool start;
        std::optional<std::string_view> next;
        std::string_view out;
    };
    Case const cases[] = {
        { false, std::nullopt, "https://example.com/desktop/?v=0.1.67" },
        { true, std::nullopt, "https://example.com/desktop/?v=0.1.67&start=1" },
        { true, "/log/abc", "https://example.com/desktop/?v=0.1.67&start=1&next=%2Flog%2Fabc" },
        { false, "/", "https://example.com/desktop/?v=0.1.67&next=%2F" },
        { false, "/a b?c=d&e", "https://example.com/desktop/?v=0.1.67&next=%2Fa+b%3Fc%3Dd%26e" },
        { true, "//evil.test/x", "https://example.com/desktop/?v=0.1.67&start=1" },
        { true, "log/abc", "https://example.com/desktop/?v=0.1.67&start=1" },
        { true, "", "https://example.com/desktop/?v=0.1.67&start=1" },
    };
    for (auto const& c : cases) {
        auto url = desktop_page_url(" https://example.com/app/?x=1#y ", c.start, c.next);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->text(), c.out) << c.next.value_or("(none)");
    }
    LangScope english(Lang::En);
    EXPECT_EQ(desktop_page_url("ftp://example.com", true, std::nullopt).error().text(),
        "Please use a server URL that starts with http:// or https://");
}

TEST(SendRaiseUrl, DropsEverySendPairAndAppendsRaise)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    Case const cases[] = {
        { "https://example.com/desktop/?send=old&tab=2", "https://example.com/desktop/?tab=2&send=raise" },
        { "https://example.com/desktop/", "https://example.com/desktop/?send=raise" },
        { "https://example.com/d?a=1&send&s%65nd=x&b=c+d#top", "https://example.com/d?a=1&b=c+d&send=raise#top" },
        { "https://example.com/d?&&q=%2F", "https://example.com/d?q=%2F&send=raise" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(send_raise_url(must_parse(c.in)).text(), c.out) << c.in;
}

TEST(QueryValue, TakesTheFirstDecodedMatch)
{
    EXPECT_EQ(query_value(must_parse("http://127.0.0.1:5/cb?id=1&id=2"), "id"), "1");
    EXPECT_EQ(query_value(must_parse("http://127.0.0.1:5/cb?c%6Fde=a+b%21"), "code"), "a b!");
    EXPECT_EQ(query_value(must_parse("http://127.0.0.1:5/cb?flag"), "flag"), "");
    EXPECT_EQ(query_value(must_parse("http://127.0.0.1:5/cb?idx=1"), "id"), std::nullopt);
    EXPECT_EQ(query_value(must_parse("http://127.0.0.1:5/cb"), "id"), std::nullopt);
    EXPECT_EQ(query_value(must_parse("http://127.0.0.1:5/cb?x=1#id=3"), "id"), std::nullopt);
}

TEST(FormPairs, KeepBrokenEscapesAsWritten)
{
    auto pairs = parse_form_pairs("a=%zz&b=%4&c=%41");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].second, "%zz");
    EXPECT_EQ(pairs[1].second, "%4");
    EXPECT_EQ(pairs[2].second, "A");
    EXPECT_EQ(form_encode_pairs({ { "k y", "ä*-._~" } }), "k+y=%C3%A4*-._%7E");
}

TEST(EscapeHtml, EscapesTheFiveMarkupCharacters)
{
    EXPECT_EQ(escape_html("a<&\"'>"), "a&lt;&amp;&quot;&#39;&gt;");
    EXPECT_EQ(escape_html("ヴェルマ ok"), "ヴェルマ ok");
}

}
}
