// SPDX-License-Identifier: MIT
#include "core/osc.h"

#include "core/diag.h"
#include "fakes/fake_vrchat.h"
#include "fakes/udp_listener.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmarin;
using ::testing::HasSubstr;
using ::testing::Not;
using velmarin::fakes::FakeVrchat;
using velmarin::fakes::UdpListener;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;

namespace {

// Checks OSC messages from their encoded bytes to their arrival at a local UDP listener, and what
// the diagnostic log says about them. `hex` makes the bytes readable for comparison, and the
// `OscLog` fixture gives each test its own log file. The later tests send through the camera and
// chatbox functions, wait for the datagrams, and then compare bytes, decoded arguments or log
// lines. The last one sends to a fake VRChat and reads back the state it took on.
std::string hex(std::string_view bytes)
{
    std::string out;
    // `unsigned char` keeps bytes from 0x80 up positive; a negative value would index outside the
    // digit table.
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

// Points the process-wide diagnostic log at a file in a fresh directory. TearDown clears the path
// while `dir` still exists, so later tests do not log into a removed directory.
class OscLog : public ::testing::Test {
protected:
    void SetUp() override { set_diag_log_path(dir / "diag.log"); }
    void TearDown() override { testing_hooks::clear_diag_log_path(); }
    std::string log() const { return read_text(dir / "diag.log"); }
    TempDir dir;
};

}

TEST(EncodeOscMessage, TableOfMessages)
{
    struct Case {
        std::string name;
        std::string address;
        std::vector<OscArg> args;
        std::string expected_hex;
    };
    // Each text ends in at least one NUL and is filled up to a multiple of four: an address of 16
    // bytes takes 20, and one of 2 bytes takes 4. The type tags start with a comma and follow the
    // same rule. A bool exists only as the tag T or F, while ints and floats add four bytes,
    // highest first.
    std::vector<Case> const cases = {
        { "mode 2, address of 16 bytes gets four NULs", "/usercamera/Mode", { osc_arg::Int { 2 } },
            "2f 75 73 65 72 63 61 6d 65 72 61 2f 4d 6f 64 65 00 00 00 00 2c 69 00 00 00 00 00 02" },
        { "streaming true", "/usercamera/Streaming", { osc_arg::Bool { true } },
            hex("/usercamera/Streaming") + " 00 00 00 2c 54 00 00" },
        { "chatbox abc", "/chatbox/input", { osc_arg::Str { "abc" }, osc_arg::Bool { true }, osc_arg::Bool { false } },
            hex("/chatbox/input") + " 00 00 2c 73 54 46 00 00 00 00 61 62 63 00" },
        { "two bools carry no argument bytes", "/a", { osc_arg::Bool { false }, osc_arg::Bool { true } },
            "2f 61 00 00 2c 46 54 00" },
        { "int -1 and float 0.5", "/x", { osc_arg::Int { -1 }, osc_arg::Float { 0.5f } },
            "2f 78 00 00 2c 69 66 00 ff ff ff ff 3f 00 00 00" },
        { "empty string is four NULs", "/s", { osc_arg::Str { "" } }, "2f 73 00 00 2c 73 00 00 00 00 00 00" },
        { "no arguments", "/n", {}, "2f 6e 00 00 2c 00 00 00" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(hex(encode_osc_message(c.address, c.args)), c.expected_hex) << c.name;
}

TEST(DescribeOscArgs, NeverShowsText)
{
    std::vector<OscArg> const args = { osc_arg::Int { -3 }, osc_arg::Bool { true }, osc_arg::Float { 1.0f },
        osc_arg::Float { 0.5f }, osc_arg::Float { 0.1f }, osc_arg::Str { "秘密のことば" } };
    // The text is replaced by its length in characters: six here, although it takes 18 bytes in
    // UTF-8.
    EXPECT_EQ(describe_osc_args(args), "Int(-3), Bool(true), Float(1), Float(0.5), Float(0.1), Str(len=6)");
    struct Case {
        float value;
        std::string_view text;
    };
    // Floats are written without an exponent and with only the digits needed, so 1e20 is spelled
    // out in full and 1.5e-5 becomes 0.000015.
    Case const cases[] = { { 1e20f, "100000000000000000000" }, { 0.0f, "0" }, { -2.25f, "-2.25" }, { 1.5e-5f, "0.000015" },
        { 123.456f, "123.456" } };
    for (auto const& c : cases)
        EXPECT_EQ(shortest_float_text(c.value), c.text);
}

TEST_F(OscLog, ModeTwoArrivesAsExactBytesAndIsLogged)
{
    UdpListener listener;
    ASSERT_TRUE(osc_set_camera_mode(listener.port(), 2).has_value());
    auto got = listener.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0]), "2f 75 73 65 72 63 61 6d 65 72 61 2f 4d 6f 64 65 00 00 00 00 2c 69 00 00 00 00 00 02");
    EXPECT_THAT(log(), HasSubstr(fmt::format("[osc] -> 127.0.0.1:{} /usercamera/Mode [Int(2)]", listener.port())));
}

TEST_F(OscLog, ChatboxIsCutTo144CharactersAndItsTextStaysOutOfTheLog)
{
    UdpListener listener;
    // Twelve characters but 36 bytes, so the later "len=12" shows that characters are counted.
    std::string const twelve = "こんにちは、ヴェルマです";
    ASSERT_TRUE(osc_chatbox_input(listener.port(), twelve).has_value());

    std::string long_text;
    // One-byte and three-byte characters alternate, so a limit counted in bytes would cut at
    // another place. The first 144 characters take 72 + 216 = 288 bytes.
    for (int i = 0; i < 200; ++i)
        long_text += (i % 2) ? "あ" : "a";
    ASSERT_TRUE(osc_chatbox_input(listener.port(), long_text).has_value());
    std::string exact;
    for (int i = 0; i < 144; ++i)
        exact += "😀";
    ASSERT_TRUE(osc_chatbox_input(listener.port(), exact).has_value());
    // Empty text is still sent; the wait below counts on four datagrams.
    ASSERT_TRUE(osc_chatbox_input(listener.port(), "").has_value());

    auto got = listener.wait_for(4);
    ASSERT_EQ(got.size(), 4u);
    std::vector<std::string> texts;
    for (auto const& datagram : got) {
        auto message = fakes::decode_osc_message(datagram);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->address, "/chatbox/input");
        // The count must hold before the arguments are indexed. `std::get` throws if one has
        // another type, which also fails the test.
        ASSERT_EQ(message->args.size(), 3u);
        EXPECT_TRUE(std::get<osc_arg::Bool>(message->args[1]).value) << "shown at once";
        EXPECT_FALSE(std::get<osc_arg::Bool>(message->args[2]).value) << "no sound";
        texts.push_back(std::get<osc_arg::Str>(message->args[0]).value);
    }
    EXPECT_EQ(texts[0], twelve);
    std::string cut;
    for (int i = 0; i < 144; ++i)
        cut += (i % 2) ? "あ" : "a";
    EXPECT_EQ(texts[1], cut);
    EXPECT_EQ(texts[2], exact) << "144 four-byte characters are sent whole";
    EXPECT_EQ(texts[3], "");

    std::string const text = log();
    EXPECT_THAT(text, HasSubstr(fmt::format("[osc] -> 127.0.0.1:{} /chatbox/input [Str(len=12), Bool(true), Bool(false)]", listener.port())));
    // The text of 200 characters is logged with its length after the cut, not before it.
    EXPECT_THAT(text, HasSubstr("[Str(len=144), Bool(true), Bool(false)]"));
    // The end of the first message stands for its content: the log may give the length but not the
    // words.
    EXPECT_THAT(text, Not(HasSubstr("ヴェルマです")));
}

TEST_F(OscLog, SendWithNobodyListeningSucceeds)
{
    std::uint16_t port;
    {
        // The port is free again once the block ends, so the send below has no receiver.
        UdpListener listener;
        port = listener.port();
    }
    EXPECT_TRUE(osc_set_camera_streaming(port, true).has_value());
    // The line is logged although nobody listens, because the send itself succeeded.
    EXPECT_THAT(log(), HasSubstr("/usercamera/Streaming [Bool(true)]"));
}

TEST_F(OscLog, FailedSendLogsNothing)
{
    // Port 0 is not a destination a datagram can be sent to.
    auto sent = osc_set_camera_look_at_me(0, true);
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().holds<SystemInfo>());
    // The log line belongs to a successful send, so a failure leaves no trace of a message that
    // never went out.
    EXPECT_THAT(log(), Not(HasSubstr("[osc]")));
}

TEST(FakeVrchatOsc, CameraMessagesChangeWhatItReports)
{
    FakeVrchat vrchat;
    ASSERT_TRUE(osc_set_camera_mode(vrchat.osc_port(), 2).has_value());
    ASSERT_TRUE(osc_set_camera_streaming(vrchat.osc_port(), true).has_value());
    ASSERT_TRUE(osc_set_camera_look_at_me(vrchat.osc_port(), true).has_value());
    // Datagrams arrive on their own time, so the state is read only after all three have been
    // received.
    auto messages = vrchat.wait_for_osc(3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(vrchat.camera_mode(), 2);
    EXPECT_TRUE(vrchat.streaming());
    EXPECT_TRUE(vrchat.look_at_me());
}
