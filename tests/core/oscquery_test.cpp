// SPDX-License-Identifier: MIT
#include "core/oscquery.h"

#include "core/diag.h"
#include "fakes/fake_vrchat.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace velmarin;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using velmarin::fakes::FakeVrchat;
using velmarin::fakes::http_answer;
using velmarin::fakes::HttpAnswer;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;

namespace {

// Checks the OSCQuery client against a fake HTTP server: finding the OSC port, reading the camera
// mode and flags, and reporting failures. Most tests script an answer for one path, make the call
// and compare the value or the exact error text. The closing tests cover the retry and its log
// line. `closed_port` returns the port of a server that is destroyed on return, so a connection to
// it is refused.
std::uint16_t closed_port()
{
    fakes::FakeHttpServer server([](std::string const&) { return http_answer(200); });
    return server.port();
}

std::string mode_path = "/usercamera/Mode";

}

TEST(ReadOscPort, AcceptsOnlyAnIntegerPort)
{
    FakeVrchat vrchat;
    auto port = read_osc_port(vrchat.oscquery_port());
    ASSERT_TRUE(port.has_value()) << port.error().full_text();
    EXPECT_EQ(*port, vrchat.osc_port());
    // Exactly one request was made, and its target carries the query for the host information.
    EXPECT_THAT(vrchat.oscquery_targets(), ::testing::ElementsAre("/?HOST_INFO"));

    struct Case {
        std::string value;
        std::optional<std::uint16_t> expected;
    };
    // The values are JSON source text, so "9000.0" and "9e3" are refused as non-integers although
    // they equal 9000, and the quoted number is a string. The accepted range is 1 to 65535. The
    // last value is 2 to the power of 64, one more than an unsigned 64-bit integer can hold.
    Case const cases[] = {
        { "9000", 9000 },
        { "65535", 65535 },
        { "1", 1 },
        { "9000.5", std::nullopt },
        { "\"9000\"", std::nullopt },
        { "0", std::nullopt },
        { "65536", std::nullopt },
        { "-1", std::nullopt },
        { "9000.0", std::nullopt },
        { "9e3", std::nullopt },
        { "null", std::nullopt },
        { "18446744073709551616", std::nullopt },
    };
    for (auto const& c : cases) {
        vrchat.set_reported_osc_port(c.value);
        auto read = read_osc_port(vrchat.oscquery_port());
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << c.value;
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read.has_value()) << c.value;
            EXPECT_EQ(read.error().full_text(), "OSCQuery の HOST_INFO に OSC_PORT がありません") << c.value;
        }
    }

    // These answers have status 200 but no usable port. The last one starts with a valid object,
    // and the text after it makes the whole body invalid.
    for (std::string body : { "not json", "[1]", "{}", R"({"OSC_PORT":9000} trailing)" }) {
        vrchat.script("/?HOST_INFO", http_answer(200, body));
        auto read = read_osc_port(vrchat.oscquery_port());
        ASSERT_FALSE(read.has_value()) << body;
        EXPECT_EQ(read.error().text(), "OSCQuery の HOST_INFO に OSC_PORT がありません") << body;
    }
}

TEST(ReadCameraMode, TableOfNodeBodies)
{
    FakeVrchat vrchat;
    struct Case {
        std::string body;
        std::optional<std::int32_t> expected;
    };
    // Only the first element of the `VALUE` array counts, so [0,5] gives 0. It must be an integer
    // that fits in 32 bits: 2147483647 is read and 2147483648 is refused, as are 1.0, true and a
    // number outside an array. The key is case-sensitive.
    Case const cases[] = {
        { R"({"VALUE":[2]})", 2 },
        { R"({"VALUE":[-1]})", -1 },
        { R"({"VALUE":[0,5]})", 0 },
        { R"({"VALUE":[2147483647]})", 2147483647 },
        { R"({"VALUE":[-2147483648]})", -2147483648 },
        { R"({"VALUE":[2147483648]})", std::nullopt },
        { R"({"VALUE":[]})", std::nullopt },
        { R"({"VALUE":[1.0]})", std::nullopt },
        { R"({"VALUE":["1"]})", std::nullopt },
        { R"({"VALUE":[true]})", std::nullopt },
        { R"({"VALUE":[null]})", std::nullopt },
        { R"({"VALUE":2})", std::nullopt },
        { R"({"value":[2]})", std::nullopt },
        { "2", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases) {
        vrchat.script(mode_path, http_answer(200, c.body));
        auto mode = read_camera_mode(vrchat.oscquery_port(), oscquery_time_limit);
        if (c.expected) {
            ASSERT_TRUE(mode.has_value()) << c.body;
            EXPECT_EQ(*mode, *c.expected) << c.body;
        } else {
            ASSERT_FALSE(mode.has_value()) << c.body;
            EXPECT_EQ(mode.error().full_text(), "OSCQuery の Mode を読めません") << c.body;
        }
    }
}

TEST(OscqueryGet, ErrorTexts)
{
    FakeVrchat vrchat;
    vrchat.script(mode_path, http_answer(404, "not here"));
    auto not_found = read_camera_mode(vrchat.oscquery_port(), oscquery_time_limit);
    ASSERT_FALSE(not_found.has_value());
    // A status other than success is reported with its number and path, apart from connection
    // failures and unreadable bodies.
    EXPECT_EQ(not_found.error().full_text(), "OSCQuery が 404 を返しました（/usercamera/Mode）");

    auto const port = closed_port();
    auto refused = oscquery_get(port, mode_path, oscquery_time_limit);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), fmt::format("OSCQuery につながりません（ポート {}）", port));
    ASSERT_TRUE(refused.error().holds<TransportInfo>());
    // A refused connection and a timeout share one text, so the kind is what tells them apart.
    EXPECT_EQ(refused.error().find<TransportInfo>()->kind, TransportKind::Connect);

    HttpAnswer silent = http_answer(200, "{}");
    // The answer would come after 5 seconds and the limit is 150 ms. Staying under one second
    // shows that the limit ended the wait, with room for a slow machine.
    silent.delay = 5s;
    vrchat.script("/slow", silent);
    auto started = std::chrono::steady_clock::now();
    auto slow = oscquery_get(vrchat.oscquery_port(), "/slow", 150ms);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().text(), fmt::format("OSCQuery につながりません（ポート {}）", vrchat.oscquery_port()));
    EXPECT_EQ(slow.error().find<TransportInfo>()->kind, TransportKind::Timeout);
    EXPECT_LT(waited, 1s) << "the time limit covers the whole request";

    HttpAnswer hang_up;
    hang_up.close_without_answer = true;
    vrchat.script("/hang-up", hang_up);
    auto hung = oscquery_get(vrchat.oscquery_port(), "/hang-up", oscquery_time_limit);
    ASSERT_FALSE(hung.has_value());
    EXPECT_THAT(hung.error().text(), HasSubstr("OSCQuery につながりません"));

    HttpAnswer short_body;
    // The header promises 100 bytes, but only 9 follow before the end, so the failure comes while
    // the body is read, after a good status line.
    short_body.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"VALUE\":";
    vrchat.script("/short", short_body);
    auto cut = oscquery_get(vrchat.oscquery_port(), "/short", oscquery_time_limit);
    ASSERT_FALSE(cut.has_value());
    EXPECT_THAT(cut.error().text(), ::testing::Not(HasSubstr("OSCQuery"))) << "a body failure is the transport error itself";
    EXPECT_EQ(cut.error().find<TransportInfo>()->kind, TransportKind::Body);
}

TEST(OscqueryGet, ReadsFramedAndUnframedBodies)
{
    FakeVrchat vrchat;
    struct Case {
        std::string name;
        std::string raw;
        std::string body;
    };
    // With a content length of 4 the rest is ignored. Chunk sizes are hexadecimal and may carry an
    // extension, so "A;x=1" announces ten bytes. Without a length the body runs until the
    // connection closes. An interim 100 answer is skipped, and a malformed byte becomes the
    // replacement character.
    std::vector<Case> const cases = {
        { "content length", "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\nbodyEXTRA", "body" },
        { "chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA;x=1\r\n0123456789\r\n0\r\n\r\n", "abc0123456789" },
        { "until close", "HTTP/1.0 200 OK\r\n\r\nwhole rest", "whole rest" },
        { "after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", "" },
        { "malformed text", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\na\xFF", "a\xEF\xBF\xBD" },
    };
    for (auto const& c : cases) {
        HttpAnswer answer;
        answer.raw = c.raw;
        vrchat.script("/raw", answer);
        auto body = oscquery_get(vrchat.oscquery_port(), "/raw", oscquery_time_limit);
        ASSERT_TRUE(body.has_value()) << c.name << ": " << body.error().full_text();
        EXPECT_EQ(*body, c.body) << c.name;
    }
}

TEST(OscqValueBool, TableOfBodies)
{
    struct Case {
        std::string_view body;
        std::optional<bool> expected;
    };
    // Integers count as flags, zero as false and others as true, even negative ones. A fraction
    // form such as 0.0 is no integer and gives nothing. The limit is a signed 64-bit integer:
    // 9223372036854775807 is true, and one more gives nothing.
    Case const cases[] = {
        { R"({"VALUE":[true]})", true },
        { R"({"VALUE":[false]})", false },
        { R"({"VALUE":[0]})", false },
        { R"({"VALUE":[3]})", true },
        { R"({"VALUE":[-2]})", true },
        { R"({"VALUE":[0.0]})", std::nullopt },
        { R"({"VALUE":[null]})", std::nullopt },
        { R"({"VALUE":["true"]})", std::nullopt },
        { R"({"VALUE":[[true]]})", std::nullopt },
        { R"({"VALUE":[]})", std::nullopt },
        { R"({})", std::nullopt },
        { R"({"VALUE":[9223372036854775807]})", true },
        { R"({"VALUE":[9223372036854775808]})", std::nullopt },
        { "oops", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(oscq_value_bool(c.body), c.expected) << c.body;
}

TEST(ReadCameraFlags, ReadsBothFlagsAndNeverFails)
{
    FakeVrchat vrchat;
    vrchat.set_camera(2, true, false);
    // The fake's mode is 2, but the result holds 7: the mode is taken from the argument and only
    // the two flags are read.
    EXPECT_EQ(read_camera_flags(7, vrchat.oscquery_port()), (CameraFlags { 7, true, false }));
    vrchat.set_camera(2, false, true);
    EXPECT_EQ(read_camera_flags(2, vrchat.oscquery_port()), (CameraFlags { 2, false, true }));
    vrchat.script("/usercamera/Streaming", http_answer(500));
    // The failed request for the first flag leaves it false and does not keep the second from
    // being read as true.
    EXPECT_EQ(read_camera_flags(2, vrchat.oscquery_port()), (CameraFlags { 2, false, true }));

    auto started = std::chrono::steady_clock::now();
    // With no server at all both flags are false, and the caller still gets its mode back.
    EXPECT_EQ(read_camera_flags(1, closed_port()), (CameraFlags { 1, false, false }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// Gives each retry test its own diagnostic log and counts the lines that the retry writes there.
// The path is cleared in TearDown, before the directory goes away with the fixture.
class ReadCameraModeRetry : public ::testing::Test {
protected:
    void SetUp() override { set_diag_log_path(dir / "diag.log"); }
    void TearDown() override { testing_hooks::clear_diag_log_path(); }
    std::size_t oscquery_lines() const
    {
        std::string const text = read_text(dir / "diag.log");
        std::size_t count = 0;
        // Each search starts one character after the last hit, so the same tag is not counted
        // twice.
        for (std::size_t at = text.find("[oscquery]"); at != std::string::npos; at = text.find("[oscquery]", at + 1))
            ++count;
        return count;
    }
    TempDir dir;
};

TEST_F(ReadCameraModeRetry, SecondAttemptSucceeds)
{
    FakeVrchat vrchat;
    vrchat.set_camera(2, false, false);
    // Only the first request gets the 503. Once the sequence is used up, the fake answers from its
    // camera state again, so the second attempt reads 2.
    vrchat.script_sequence(mode_path, { http_answer(503) });
    auto mode = read_camera_mode_retry(vrchat.oscquery_port());
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(*mode, 2);
    EXPECT_EQ(oscquery_lines(), 1u);
    EXPECT_THAT(read_text(dir / "diag.log"), HasSubstr("[oscquery] Mode を読めませんでした。もう一度読みます: OSCQuery が 503 を返しました（/usercamera/Mode）"));
}

TEST_F(ReadCameraModeRetry, TwoFailuresNameBoth)
{
    FakeVrchat vrchat;
    // Both attempts are scripted to fail in different ways, a status error and then a mode that is
    // no integer, so the combined text shows which error came first.
    vrchat.script_sequence(mode_path, { http_answer(503), http_answer(200, R"({"VALUE":[1.5]})") });
    auto mode = read_camera_mode_retry(vrchat.oscquery_port());
    ASSERT_FALSE(mode.has_value());
    EXPECT_EQ(mode.error().full_text(), "1 回目: OSCQuery が 503 を返しました（/usercamera/Mode）: OSCQuery の Mode を読めません");
    EXPECT_EQ(oscquery_lines(), 1u) << "the second failure is the caller's to log";
}
