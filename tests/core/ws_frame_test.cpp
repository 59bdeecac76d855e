// SPDX-License-Identifier: MIT
#include "core/ws_frame.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmarin;

namespace {

// Fills a buffer with a repeatable pattern: 7, 38, 69, 100 and so on, wrapping at 256. Because 31
// is odd, the values repeat only after 256 bytes, so a payload shifted by a few bytes or masked
// with the wrong key byte does not compare equal by chance.
std::vector<std::uint8_t> bytes_of(std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return out;
}

}

TEST(WsFrame, EmptyCloseFrameIsSixBytes)
{
    auto const frame = encode_ws_frame(ws_opcode_close, {});
    // Two header bytes plus the four-byte masking key. This has to be an assertion that stops the
    // test, since the lines below index into the frame.
    ASSERT_EQ(frame.size(), 6u);
    // FIN (0x80) together with the close opcode (8).
    EXPECT_EQ(frame[0], 0x88);
    // The mask bit with a length of zero. The key bytes after it are not compared, because this
    // call gives no key to expect.
    EXPECT_EQ(frame[1], 0x80);
}

TEST(WsFrame, LengthHeaderFollowsThePayloadSize)
{
    struct Case {
        std::size_t size;
        std::vector<std::uint8_t> header; // the bytes after the first one
    };
    // The sizes sit on both sides of each change of form. Up to 125 the length shares its byte
    // with the mask bit, so 125 gives 0x80 + 125 = 0xFD. 126 gives the marker 0xFE and two
    // big-endian bytes, and 65,536 gives 0xFF and eight.
    Case const cases[] = {
        { 0, { 0x80 } },
        { 4, { 0x84 } },
        { 125, { 0xFD } },
        { 126, { 0xFE, 0x00, 0x7E } },
        { 65'535, { 0xFE, 0xFF, 0xFF } },
        { 65'536, { 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 } },
    };
    for (auto const& c : cases) {
        auto const payload = bytes_of(c.size);
        auto const frame = encode_ws_frame(ws_opcode_text, payload);
        // First byte, length header, key, payload: for 126 that is 1 + 3 + 4 + 126 = 134. It also
        // keeps the iterator range below inside the frame.
        ASSERT_EQ(frame.size(), 1 + c.header.size() + 4 + c.size) << c.size;
        EXPECT_EQ(frame[0], 0x81) << c.size;
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(c.header.size())), c.header)
            << c.size;
    }
}

TEST(WsFrame, UnmaskingWithTheKeyGivesThePayloadBack)
{
    // 5 runs past the four key bytes, so the key has to repeat; 126 and 70,000 move the key behind
    // the longer headers.
    for (std::size_t size : { 1u, 5u, 126u, 70'000u }) {
        auto const payload = bytes_of(size);
        auto const frame = encode_ws_frame(ws_opcode_pong, payload);
        // Counted from the end, so it holds for each header form: 2 for a payload of 5, 4 for 126
        // and 10 for 70,000.
        auto const key_at = frame.size() - size - 4;
        std::vector<std::uint8_t> unmasked(size);
        for (std::size_t i = 0; i < size; ++i)
            unmasked[i] = frame[key_at + 4 + i] ^ frame[key_at + i % 4];
        EXPECT_EQ(unmasked, payload) << size;
    }
}

TEST(WsFrame, GivenKeyMasksByteByByte)
{
    std::vector<std::uint8_t> const payload { 'p', 'i', 'n', 'g' };
    // With the key given, the whole frame can be predicted, key bytes included.
    auto const frame = encode_ws_frame_with_key(ws_opcode_text, payload, { 0x01, 0x02, 0x03, 0x04 });
    EXPECT_EQ(frame, (std::vector<std::uint8_t> { 0x81, 0x84, 0x01, 0x02, 0x03, 0x04, 'p' ^ 1, 'i' ^ 2, 'n' ^ 3, 'g' ^ 4 }));
}

TEST(WsFrame, FallbackKeysDependOnTheTimeAndHaveAFixedSeedBefore1970)
{
    EXPECT_EQ(fallback_mask_key(std::nullopt), fallback_mask_key(std::nullopt));
    std::set<std::array<std::uint8_t, 4>> keys;
    // Ten neighbouring clock values; the set drops duplicates, so a size of ten means that no two
    // keys were equal.
    for (std::uint64_t t = 1'700'000'000'000'000'000; t < 1'700'000'000'000'000'010; ++t)
        keys.insert(fallback_mask_key(t));
    EXPECT_EQ(keys.size(), 10u) << "keys from different instants differ";
    // A clock at the largest value wraps the seed to zero, which must not stall the generator.
    EXPECT_NE(fallback_mask_key(std::numeric_limits<std::uint64_t>::max()), (std::array<std::uint8_t, 4> {}));
}

namespace {

// Takes ints so that lengths, characters and XOR results can stand in one list; each is cut to its
// low eight bits.
std::vector<std::uint8_t> raw(std::initializer_list<int> bytes)
{
    std::vector<std::uint8_t> out;
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

}

TEST(WsFrameReading, HeaderFormsAndLimits)
{
    // A server frame with a 16-bit length of 65,535 is whole once all its bytes are there.
    auto big = raw({ 0x81, 126, 0xFF, 0xFF });
    big.resize(4 + 65'535, 'x');
    // A 64-bit length of 65,536 is the largest taken.
    auto largest = raw({ 0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0 });
    largest.resize(10 + 65'536, 'y');

    struct Case {
        char const* name;
        std::vector<std::uint8_t> bytes;
        // Together with too_large this tells three results apart: a whole frame, one refused for
        // its size, and one still waiting for bytes.
        std::optional<std::size_t> payload_size; // nothing: not taken
        bool too_large { false };
    };
    Case const cases[] = {
        { "empty", {}, std::nullopt },
        { "7-bit length", raw({ 0x81, 2, 'h', 'i' }), 2 },
        { "16-bit length of 65,535", big, 65'535 },
        { "64-bit length of 65,536", largest, 65'536 },
        // Refused from its ten header bytes alone, before any payload came.
        { "64-bit length of 65,537", raw({ 0x81, 127, 0, 0, 0, 0, 0, 1, 0, 1 }), std::nullopt, true },
        { "64-bit length with the top bit", raw({ 0x81, 127, 0x80, 0, 0, 0, 0, 0, 0, 0 }), std::nullopt, true },
        { "payload short by one", raw({ 0x81, 3, 'a', 'b' }), std::nullopt },
        { "masking key cut", raw({ 0x81, 0x81, 1, 2, 3 }), std::nullopt },
    };
    for (auto const& c : cases) {
        auto const read = read_ws_frame(c.bytes);
        EXPECT_EQ(std::holds_alternative<WsFrameTooLarge>(read), c.too_large) << c.name;
        if (c.payload_size) {
            // Must stop the test on failure, because std::get throws when the variant holds
            // another type.
            ASSERT_TRUE(std::holds_alternative<WsFrame>(read)) << c.name;
            EXPECT_EQ(std::get<WsFrame>(read).payload.size(), *c.payload_size) << c.name;
            // The size counts header and payload together: 2 + 2 = 4 for "hi".
            EXPECT_EQ(std::get<WsFrame>(read).size, c.bytes.size()) << c.name;
        } else if (!c.too_large) {
            EXPECT_TRUE(std::holds_alternative<WsFrameIncomplete>(read)) << c.name;
        }
    }
}

TEST(WsFrameReading, FlagsMaskAndWhatFollows)
{
    // A masked text frame without FIN (reserved bits set, which are ignored), then an
    // unmasked continuation with FIN.
    auto bytes = raw({ 0x71, 0x83, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2, 'c' ^ 3, 0x80, 1, 'd' });
    auto const first = read_ws_frame(bytes);
    ASSERT_TRUE(std::holds_alternative<WsFrame>(first));
    auto const& text = std::get<WsFrame>(first);
    EXPECT_FALSE(text.fin);
    EXPECT_EQ(text.opcode, ws_opcode_text);
    EXPECT_EQ(text.payload, raw({ 'a', 'b', 'c' }));
    EXPECT_EQ(text.size, 9u);
    // The reported size is how a caller steps to the next frame in the same buffer.
    auto const second = read_ws_frame(std::span(bytes).subspan(text.size));
    ASSERT_TRUE(std::holds_alternative<WsFrame>(second));
    EXPECT_TRUE(std::get<WsFrame>(second).fin);
    EXPECT_EQ(std::get<WsFrame>(second).opcode, ws_opcode_continuation);
    EXPECT_EQ(std::get<WsFrame>(second).payload, raw({ 'd' }));

    // Every cut inside a frame waits for more.
    for (std::size_t cut = 0; cut < text.size; ++cut)
        EXPECT_TRUE(std::holds_alternative<WsFrameIncomplete>(read_ws_frame(std::span(bytes).first(cut)))) << cut;
}

TEST(WsFrameReading, ClientFramesReadBack)
{
    // Stops at 65,536, the largest payload the reader takes, although the encoder accepts more.
    for (std::size_t size : { 0u, 125u, 126u, 65'536u }) {
        auto const payload = bytes_of(size);
        auto const frame = encode_ws_frame(ws_opcode_pong, payload);
        auto const read = read_ws_frame(frame);
        ASSERT_TRUE(std::holds_alternative<WsFrame>(read)) << size;
        EXPECT_EQ(std::get<WsFrame>(read).payload, payload) << size;
        EXPECT_EQ(std::get<WsFrame>(read).opcode, ws_opcode_pong) << size;
    }
}

TEST(WsHandshake, KeysAreFreshAndTheAcceptValueMatchesTheProtocol)
{
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        auto const key = new_ws_handshake_key();
        // Base64 turns 16 bytes into six groups of four characters; the last group carries a
        // single byte, hence the "==" checked next.
        EXPECT_EQ(key.size(), 24u);
        EXPECT_TRUE(key.ends_with("==")) << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 20u);
    // The protocol's own example.
    EXPECT_EQ(ws_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}
