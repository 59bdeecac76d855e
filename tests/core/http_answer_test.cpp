// SPDX-License-Identifier: MIT
#include "core/http_answer.h"

#include <gtest/gtest.h>

using namespace velmarin;
using State = HttpAnswerParser::State;

namespace {

// Runs the HTTP answer parser over whole answers cut into pieces and compares where it ends up. An
// Outcome holds what can be asked of the parser afterwards: its state, the status once known, and
// the body so far. The run helper feeds the pieces and, when asked, reports the end of the
// connection, which decides the answers that have no length of their own.
struct Outcome {
    State state;
    std::optional<unsigned> status;
    std::string body;
};

// Feeds `bytes` in pieces of `piece` bytes, then closes when asked.
Outcome run(std::string_view bytes, std::size_t piece, bool close)
{
    // The limit of 64 is what the "over the limit" cases pass by one: a length of 65, a chunk size
    // of 41 in hexadecimal, which is 65, and 65 bytes up to the close.
    HttpAnswerParser parser(64);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        parser.feed(bytes.substr(at, piece));
    if (close)
        parser.finish();
    return { parser.state(), parser.status(), parser.body() };
}

}

TEST(HttpAnswerParser, TableOfAnswersInAnyPieces)
{
    struct Case {
        std::string name;
        std::string bytes;
        bool close;
        State state;
        std::optional<unsigned> status;
        std::string body;
    };
    // A failure within the head leaves the status empty, while one found in the body, or a length
    // over the limit, still reports 200. Bytes after a complete body, such as EXTRA, are not added
    // to it.
    std::vector<Case> const cases = {
        { "length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, State::Done, 200, "hello" },
        { "length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, State::Failed, 200, "hel" },
        { "length waits", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false, State::Body, 200, "hel" },
        { "chunked with extension and trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", false, State::Done, 200, "abc" },
        { "chunked bad size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::Failed, 200, "" },
        { "chunked bad end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY", false, State::Failed, 200, "a" },
        { "chunked over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n", false, State::Failed, 200, "" },
        { "until close", "HTTP/1.0 200 OK\r\n\r\nabc", true, State::Done, 200, "abc" },
        { "until close, over the limit", "HTTP/1.0 200 OK\r\n\r\n" + std::string(65, 'x'), true, State::Failed, 200, "" },
        { "length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", false, State::Failed, 200, "" },
        { "two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false, State::Failed, std::nullopt, "" },
        { "interim then final", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, State::Done, 404, "" },
        { "no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Done, 204, "" },
        { "not http", "SSH-2.0-OpenSSH\r\n\r\n", false, State::Failed, std::nullopt, "" },
        { "status glued to reason", "HTTP/1.1 200OK\r\n\r\n", false, State::Failed, std::nullopt, "" },
        { "closed before a head", "HTTP/1.1 200 OK\r\n", true, State::Failed, std::nullopt, "" },
    };
    for (auto const& c : cases) {
        // One byte at a time splits each line break, three bytes cut at shifting places, and size
        // + 1 feeds the answer in a single call.
        for (std::size_t piece : { std::size_t { 1 }, std::size_t { 3 }, c.bytes.size() + 1 }) {
            auto out = run(c.bytes, piece, c.close);
            EXPECT_EQ(out.state, c.state) << c.name << " in pieces of " << piece;
            EXPECT_EQ(out.status, c.status) << c.name;
            // After a failure the body is not compared, so the body column of a Failed case is not
            // checked.
            if (c.state != State::Failed) {
                EXPECT_EQ(out.body, c.body) << c.name;
            }
        }
    }
}

TEST(HttpAnswerParser, OverlongHeadFails)
{
    // No blank line ends this head, so the failure has to come from its size alone.
    HttpAnswerParser parser(64);
    EXPECT_EQ(parser.feed("HTTP/1.1 200 OK\r\nX: " + std::string(70'000, 'a')), State::Failed);
}
