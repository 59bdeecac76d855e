// SPDX-License-Identifier: MIT
#include "app/vr/ws_frame.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmarin;

namespace {

// Checks the WebSocket frame encoder byte by byte: opcode byte, masked length header, four-byte
// mask key, then the masked payload. The helper fills payloads with i * 31 + 7 cut to a byte, a
// pattern that repeats after 256 bytes, so shifted or swapped bytes show up in a comparison. Some
// tests read the key back out of the frame, others pass a fixed key, and the last covers the keys
// derived from a clock value.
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
    // Two header bytes and the four key bytes, which are present even without a payload.
    ASSERT_EQ(frame.size(), 6u);
    // 0x88 is the final-fragment bit 0x80 plus opcode 8; the 0x80 after it is the mask bit plus
    // length 0.
    EXPECT_EQ(frame[0], 0x88);
    EXPECT_EQ(frame[1], 0x80);
}

TEST(WsFrame, LengthHeaderFollowsThePayloadSize)
{
    struct Case {
        std::size_t size;
        std::vector<std::uint8_t> header; // the bytes after the first one
    };
    // Lengths up to 125 fit in the second byte: 0x80 + 125 = 0xFD. There 126 announces a 16-bit
    // length and 127 a 64-bit one, both big-endian, so the sizes sit on either side of each
    // switch.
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
        ASSERT_EQ(frame.size(), 1 + c.header.size() + 4 + c.size) << c.size;
        EXPECT_EQ(frame[0], 0x81) << c.size;
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(c.header.size())), c.header)
            << c.size;
    }
}

TEST(WsFrame, UnmaskingWithTheKeyGivesThePayloadBack)
{
    for (std::size_t size : { 1u, 5u, 126u, 70'000u }) {
        auto const payload = bytes_of(size);
        auto const frame = encode_ws_frame(ws_opcode_pong, payload);
        // Counting from the end avoids parsing the length header: for 126 bytes the frame has 134,
        // so the key starts at 134 - 126 - 4 = 4.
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
    auto const frame = encode_ws_frame_with_key(ws_opcode_text, payload, { 0x01, 0x02, 0x03, 0x04 });
    EXPECT_EQ(frame, (std::vector<std::uint8_t> { 0x81, 0x84, 0x01, 0x02, 0x03, 0x04, 'p' ^ 1, 'i' ^ 2, 'n' ^ 3, 'g' ^ 4 }));
}

TEST(WsFrame, FallbackKeysDependOnTheTimeAndHaveAFixedSeedBefore1970)
{
    EXPECT_EQ(fallback_mask_key(std::nullopt), fallback_mask_key(std::nullopt));
    std::set<std::array<std::uint8_t, 4>> keys;
    for (std::uint64_t t = 1'700'000'000'000'000'000; t < 1'700'000'000'000'000'010; ++t)
        keys.insert(fallback_mask_key(t));
    // The set drops duplicates, so ten entries mean ten different keys.
    EXPECT_EQ(keys.size(), 10u) << "keys from different instants differ";
    // A clock at the largest value wraps the seed to zero, which must not stall the generator.
    EXPECT_NE(fallback_mask_key(std::numeric_limits<std::uint64_t>::max()), (std::array<std::uint8_t, 4> {}));
}
