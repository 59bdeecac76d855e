// SPDX-License-Identifier: MIT
// The live cue stream's pure steps: where it connects, what it asks, how it reads the
// answer, what a message becomes and how the queue keeps what nobody took yet.
#include "app/vr/services/live_cues.h"
#include "app/vr/spatial/panel_feed_upkeep.h"
#include "core/ws_frame.h"
#include "support/heap_use.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmarin;

namespace {

// The span points into the caller's text and copies nothing, so that text has to outlive it. The
// cast is needed because the functions under test read bytes, not characters.
std::span<std::uint8_t const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

}

TEST(LiveEndpoint, DerivedFromTheServerUrl)
{
    struct Case {
        char const* url;
        bool tls;
        std::uint16_t port;
        char const* path;
        char const* host_header;
    };
    // Slashes at the end of the path are dropped before /api/live is added, so "/base/" gives
    // "/base/api/live" and "/sub//" gives "/sub/api/live". The query and the fragment do not reach
    // the path, and the host turns to lower case. Port 443 stays in the host header for http
    // because it is the default of https only. An IPv6 address keeps its brackets.
    Case const cases[] = {
        { "http://h:8080/base/", false, 8080, "/base/api/live", "h:8080" },
        { "https://h/", true, 443, "/api/live", "h" },
        { "https://h", true, 443, "/api/live", "h" },
        { "http://h", false, 80, "/api/live", "h" },
        // The scheme's own port is left out of the host header.
        { "https://H.example:443/sub//?q=1#f", true, 443, "/sub/api/live", "h.example" },
        { "http://h:443/", false, 443, "/api/live", "h:443" },
        { "http://[::1]:9000/x", false, 9000, "/x/api/live", "[::1]:9000" },
    };
    for (auto const& c : cases) {
        auto const endpoint = live_endpoint(c.url);
        // Fatal, because the endpoint is dereferenced in the lines that follow.
        ASSERT_TRUE(endpoint) << c.url << ": " << endpoint.error().text();
        EXPECT_EQ(endpoint->tls, c.tls) << c.url;
        EXPECT_EQ(endpoint->port, c.port) << c.url;
        EXPECT_EQ(endpoint->path, c.path) << c.url;
        EXPECT_EQ(endpoint->host_header, c.host_header) << c.url;
    }
}

TEST(LiveEndpoint, RefusesWhatItCannotReach)
{
    struct Case {
        char const* url;
        char const* text;
        // Set where the message goes on with details after the fixed beginning, so that the test
        // does not depend on their wording.
        bool prefix_only;
    };
    // "mailto:someone" can be read as a URL but has no host, and that is what gets reported, not
    // the scheme. ws is refused as well: the stream is given by the server's http or https
    // address, and the switch to WebSocket happens on that connection.
    Case const cases[] = {
        { "ftp://x", "ftp には対応していません", false },
        { "ws://x/", "ws には対応していません", false },
        { "no url at all", "URL が読めません: ", true },
        { "http://h:99999/", "URL が読めません: ", true },
        { "mailto:someone", "URL にホストがありません", false },
    };
    for (auto const& c : cases) {
        auto const endpoint = live_endpoint(c.url);
        ASSERT_FALSE(endpoint) << c.url;
        if (c.prefix_only)
            EXPECT_TRUE(endpoint.error().text().starts_with(c.text)) << c.url << ": " << endpoint.error().text();
        else
            EXPECT_EQ(endpoint.error().text(), c.text) << c.url;
    }
}

TEST(LiveUpgrade, RequestHasExactlyItsLinesInOrder)
{
    auto const endpoint = live_endpoint("http://127.0.0.1:8080/base/");
    ASSERT_TRUE(endpoint);
    // The whole text is compared, with the order of the lines, the CRLF endings and the blank line
    // that closes the head. The version in User-Agent is spelled out, so this text has to change
    // together with it.
    EXPECT_EQ(live_upgrade_request(*endpoint, "dGhlIHNhbXBsZSBub25jZQ==", "tok"),
        "GET /base/api/live HTTP/1.1\r\n"
        "Host: 127.0.0.1:8080\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n"
        "Authorization: Bearer tok\r\n"
        "User-Agent: Velmarin/0.1.67\r\n"
        "\r\n");
}

TEST(LiveUpgrade, HeadEndsAtTheFirstBlankLine)
{
    // The first line has 14 characters and the two line ends 4, which makes 18. The two bytes
    // behind them are not part of the head, so the length tells the reader where the WebSocket
    // frames begin.
    EXPECT_EQ(live_head_length(bytes_of("HTTP/1.1 101 x\r\n\r\n\x81\x01")), 18u);
    // The last line end is cut off after \r. No length means that the head is not complete yet,
    // and one more byte could finish it.
    EXPECT_EQ(live_head_length(bytes_of("HTTP/1.1 101 x\r\nA: b\r\n\r")), std::nullopt);
    // Bare newlines do not end the head; it takes the full \r\n\r\n.
    EXPECT_EQ(live_head_length(bytes_of("\n\n\r\n")), std::nullopt);
}

TEST(LiveUpgrade, AnswerMustSwitchWithTheRightAccept)
{
    // The key and the accept value are the example pair of RFC 6455. The accept value is the
    // Base64 form of the SHA-1 over the key and the fixed GUID of the protocol, so it can be
    // checked without a server.
    std::string const key = "dGhlIHNhbXBsZSBub25jZQ==";
    std::string const accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    std::string const upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    struct Case {
        std::string head;
        // Empty when the answer is accepted, otherwise the exact message for the log or the user.
        std::optional<std::string> fault;
    };
    // The refused answers after the status cases each spoil one header and leave the others right,
    // so the message has to name that header. The 401 answer lacks all three and is reported by
    // its status line, which shows that the status is judged first. A status line without a reason
    // phrase is accepted. In the last case just the closing "=" is missing from the accept value,
    // and that is enough to refuse it.
    Case const cases[] = {
        { "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept + "\r\n", std::nullopt },
        // Header names and the words are compared without regard to case; Connection is a list.
        { "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n"
                + accept + "\r\n",
            std::nullopt },
        { "HTTP/1.1 101\r\n" + upgrade + accept + "\r\n", std::nullopt },
        { "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", "つなげません（HTTP/1.1 401 Unauthorized）" },
        // " 101" somewhere in the line is not the status 101.
        { "HTTP/1.1 200 OK 101\r\n" + upgrade + accept + "\r\n", "つなげません（HTTP/1.1 200 OK 101）" },
        { "HTTP/1.1 1010 x\r\n" + upgrade + accept + "\r\n", "つなげません（HTTP/1.1 1010 x）" },
        { "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n" + accept + "\r\n",
            "WebSocket に切り替わりません（Upgrade）" },
        { "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n" + accept + "\r\n",
            "WebSocket に切り替わりません（Upgrade）" },
        { "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n" + accept + "\r\n",
            "WebSocket に切り替わりません（Connection）" },
        { "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + "\r\n", "WebSocket に切り替わりません（Sec-WebSocket-Accept）" },
        { "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo\r\n\r\n",
            "WebSocket に切り替わりません（Sec-WebSocket-Accept）" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(live_upgrade_fault(c.head, key), c.fault) << c.head;
}

TEST(LiveCueDecoding, TextMessagesBecomeCues)
{
    struct Case {
        std::string message;
        std::optional<LiveCue> cue;
    };
    // A message needs to be one JSON object with a string in "t"; if not, there is no cue. The
    // list is read more mildly: entries of "g" that are not strings are skipped, and a "g" that is
    // no array counts as empty. Unknown words and additional fields pass. The bytes EF BF BD are
    // U+FFFD, the replacement character.
    Case const cases[] = {
        { R"({"t":"clips"})", LiveCue { "clips", {} } },
        { R"({"t":"groups","g":["a",1,"b"]})", LiveCue { "groups", { "a", "b" } } },
        { R"({"g":["a"],"t":"seen","x":{"y":[1]}})", LiveCue { "seen", { "a" } } },
        { R"({"t":"members","g":"a"})", LiveCue { "members", {} } },
        { R"({"t":"whatever","g":[null,true,{"a":"b"},["c"],"d"]})", LiveCue { "whatever", { "d" } } },
        // Invalid UTF-8 is replaced, not refused.
        { "{\"t\":\"a\xff\"}", LiveCue { "a\xEF\xBF\xBD", {} } },
        { R"({"g":["a"]})", std::nullopt },
        { R"({"t":1})", std::nullopt },
        { R"(["t","clips"])", std::nullopt },
        { R"("clips")", std::nullopt },
        { "clips", std::nullopt },
        { "", std::nullopt },
        { R"({"t":"clips"} trailing)", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_live_cue(bytes_of(c.message)), c.cue) << c.message;
}

TEST(LiveState, TakeEmptiesTheQueueAndReportsTheFlag)
{
    LiveState state;
    state.push(LiveCue { "connected", {} });
    state.set_connected(true);
    state.push(LiveCue { "clips", { "x" } });
    // Hands over the cues in the order they came, together with the flag. The second take below
    // finds no cues, so the first one has emptied the queue.
    auto taken = state.take();
    EXPECT_TRUE(taken.connected);
    EXPECT_EQ(taken.cues, (std::vector<LiveCue> { { "connected", {} }, { "clips", { "x" } } }));
    state.set_connected(false);
    taken = state.take();
    EXPECT_FALSE(taken.connected);
    EXPECT_TRUE(taken.cues.empty());
}

namespace {

// What the panel makes of `cues`, as it reads a take.
vr::PanelLiveTake panel_reading(std::vector<LiveCue> const& cues)
{
    vr::PanelLiveTake take;
    for (auto const& cue : cues)
        vr::note_live_signal(take, cue.t);
    return take;
}

// The list of each cue holds its position, which makes cues of the same word distinguishable:
// "clips", "clips" become clips with "0" and clips with "1".
std::vector<LiveCue> cues_of(std::vector<std::string> const& words)
{
    std::vector<LiveCue> cues;
    for (std::size_t i = 0; i < words.size(); ++i)
        cues.push_back(LiveCue { words[i], { std::to_string(i) } });
    return cues;
}

// Gives w0, w1 and so on, which stand for words the panel does not know.
std::vector<std::string> other_words(std::size_t count)
{
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i)
        words.push_back("w" + std::to_string(i));
    return words;
}

}

// The queue holds one cue per word, and the panel reads from it what it would read from
// every cue that came.
TEST(LiveState, QueuedCuesMergeByWordAndThePanelReadsTheSame)
{
    auto const junk = other_words(100);
    std::vector<std::string> junk_then_clips = junk;
    junk_then_clips.push_back("clips");
    std::vector<std::string> junk_then_members = junk;
    junk_then_members.push_back("members");
    struct Case {
        char const* name;
        std::vector<std::string> words;
        std::vector<std::string> queued;
    };
    // A word keeps the place of its first arrival: "clips" stays ahead of "seen" although it comes
    // again later. An empty queued list means that the exact queue is not compared; in the two
    // floods the limit and the panel's reading are checked instead. There the known word comes
    // last, after the unknown ones, and still has to be seen.
    Case const cases[] = {
        { "nothing", {}, {} },
        { "repeats", { "clips", "clips", "seen", "clips", "seen" }, { "clips", "seen" } },
        { "the connection and groups", { "connected", "groups", "groups", "members" }, { "connected", "groups", "members" } },
        { "words the panel does not know", { "w0", "seen", "w0", "w1" }, { "w0", "seen", "w1" } },
        { "a known word after a flood of unknown ones", junk_then_clips, {} },
        { "a group word after a flood of unknown ones", junk_then_members, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const all = cues_of(c.words);
        LiveState state;
        for (auto const& cue : all)
            state.push(cue);
        auto const taken = state.take().cues;
        if (!c.queued.empty()) {
            std::vector<std::string> words;
            for (auto const& cue : taken)
                words.push_back(cue.t);
            EXPECT_EQ(words, c.queued);
        }
        // Known words have their own room beside the limit for others, so unknown words cannot use
        // it up.
        EXPECT_LE(taken.size(), vr::live_signal_words.size() + live_queue_other_words);
        auto const full = panel_reading(all);
        auto const merged = panel_reading(taken);
        EXPECT_EQ(merged.refresh, full.refresh);
        EXPECT_EQ(merged.groups, full.groups);
        // Each queued cue carries the list of its word's newest cue.
        for (auto const& cue : taken) {
            // Searching from the back finds the newest cue of the word. In the "repeats" case that
            // is "3" for clips and "4" for seen.
            auto const newest = std::ranges::find(all.rbegin(), all.rend(), cue.t, &LiveCue::t);
            EXPECT_EQ(cue.g, newest->g) << cue.t;
        }
    }
}

TEST(LiveState, CuesNobodyTakesHoldBoundedMemory)
{
    // Cues of the panel's words and of 1,000 others, with nothing taking them.
    std::vector<std::string> const known(vr::live_signal_words.begin(), vr::live_signal_words.end());
    auto const junk = other_words(1'000);
    LiveState state;
    // Measured after the word lists are built, so that the difference covers what the queue holds
    // and not the test's own strings.
    std::size_t const heap_before = velmarin::testing::heap_bytes_in_use();
    // Even turns push a known word and odd turns one of the 1,000 others, both in rotation: i = 1
    // gives w0 and i = 3 gives w1. Each unknown word thus comes 500 times, so repeats as well as
    // variety press on the queue.
    for (std::size_t i = 0; i < 1'000'000; ++i)
        state.push(LiveCue { i % 2 == 0 ? known[i / 2 % known.size()] : junk[i / 2 % junk.size()], { std::to_string(i) } });
    // Read before take(), while the cues are still in the queue.
    std::size_t const held = velmarin::testing::heap_bytes_in_use() - heap_before;
    EXPECT_LT(held, 64u * 1024) << "a million cues are held in " << held << " bytes";
    auto const taken = state.take().cues;
    // The queue is exactly full: every known word has its place, and the others fill their limit
    // and no more.
    ASSERT_EQ(taken.size(), known.size() + live_queue_other_words);
    // "seen" was pushed first, and the later cues of the same word have not moved it.
    EXPECT_EQ(taken.front().t, "seen");
    // The bound is per take: after one, a new word finds its place again.
    state.push(LiveCue { "w999", {} });
    EXPECT_EQ(state.take().cues, (std::vector<LiveCue> { { "w999", {} } }));
}
