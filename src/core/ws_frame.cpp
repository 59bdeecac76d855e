// SPDX-License-Identifier: MIT
#include "core/ws_frame.h"

#include "core/base64.h"
#include "platform/random.h"
#include "platform/time.h"

#include <openssl/evp.h>

#include <algorithm>

namespace velmarin {

namespace {

// Builds masked WebSocket frames, reads frames from a byte buffer, and makes and answers handshake
// keys. Masking and handshake keys share one source of bytes: the system's random source, or a
// generator seeded from the clock when that fails. Reading keeps no state between calls, so the
// caller holds the buffer, retries with more bytes when a frame is incomplete, and uses the
// frame's size to find the next one.
constexpr std::uint64_t fallback_fixed_seed = 0x9E37'79B9'7F4A'7C15;

// The time-seeded generator's stream (shift left 13, right 7, left 17; each byte the low
// byte of the state after one step).
void fill_fallback(std::span<std::uint8_t> out, std::optional<std::uint64_t> nanos_since_1970)
{
    // The largest input wraps to 0 when 1 is added, and then takes the fixed seed below.
    std::uint64_t x = nanos_since_1970 ? *nanos_since_1970 + 1 : fallback_fixed_seed;
    if (x == 0) // xorshift never leaves zero
        x = fallback_fixed_seed;
    for (auto& byte : out) {
        x ^= x << 13;
        x ^= x >> 7;
        // Taken before the last shift, which leaves the low 17 bits alone, so this already is the
        // low byte of the finished step. From state 1 the first two shifts give 0x2041, hence byte
        // 0x41.
        byte = static_cast<std::uint8_t>(x & 0xFF);
        x ^= x << 17;
    }
}

std::optional<std::uint64_t> nanos_now()
{
    auto const now = platform::wall_now();
    if (now.seconds < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(now.seconds) * 1'000'000'000 + static_cast<std::uint64_t>(now.nanoseconds);
}

// Random bytes from the system, or from the generator seeded with the time when it fails.
void fill_key_bytes(std::span<std::uint8_t> out)
{
    // The fallback rewrites the whole span, so bytes from a failed call are not kept.
    if (!platform::fill_random(out))
        fill_fallback(out, nanos_now());
}

std::array<std::uint8_t, 4> new_mask_key()
{
    std::array<std::uint8_t, 4> key {};
    fill_key_bytes(key);
    return key;
}

}

std::array<std::uint8_t, 4> fallback_mask_key(std::optional<std::uint64_t> nanos_since_1970)
{
    std::array<std::uint8_t, 4> key {};
    fill_fallback(key, nanos_since_1970);
    return key;
}

std::vector<std::uint8_t> encode_ws_frame_with_key(std::uint8_t opcode, std::span<std::uint8_t const> payload,
    std::array<std::uint8_t, 4> key)
{
    std::vector<std::uint8_t> frame;
    // 14 is the longest header: 2 fixed bytes, 8 of length and 4 of key.
    frame.reserve(payload.size() + 14);
    // The high bit marks the frame as final; opcode 1 gives 0x81, and opcode bits above the low
    // four are dropped.
    frame.push_back(static_cast<std::uint8_t>(0x80 | (opcode & 0x0F)));
    auto const length = static_cast<std::uint64_t>(payload.size());
    if (length <= 125) {
        frame.push_back(static_cast<std::uint8_t>(0x80 | length));
    } else if (length <= 0xFFFF) {
        // The mask bit plus 126, which announces a 16-bit length, high byte first: 300 bytes are
        // written as FE 01 2C.
        frame.push_back(0xFE);
        frame.push_back(static_cast<std::uint8_t>(length >> 8));
        frame.push_back(static_cast<std::uint8_t>(length));
    } else {
        // The mask bit plus 127, which announces a 64-bit length, high byte first.
        frame.push_back(0xFF);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    frame.insert(frame.end(), key.begin(), key.end());
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<std::uint8_t>(payload[i] ^ key[i % 4]));
    return frame;
}

std::vector<std::uint8_t> encode_ws_frame(std::uint8_t opcode, std::span<std::uint8_t const> payload)
{
    return encode_ws_frame_with_key(opcode, payload, new_mask_key());
}

std::variant<WsFrame, WsFrameIncomplete, WsFrameTooLarge> read_ws_frame(std::span<std::uint8_t const> bytes)
{
    // Every length is checked before the bytes it covers are read, so any prefix of a frame can be
    // passed in; an incomplete result consumes nothing.
    if (bytes.size() < 2)
        return WsFrameIncomplete {};
    WsFrame frame;
    frame.fin = (bytes[0] & 0x80) != 0;
    frame.opcode = bytes[0] & 0x0F;
    bool const masked = (bytes[1] & 0x80) != 0;
    std::uint64_t length = bytes[1] & 0x7F;
    std::size_t at = 2;
    if (length == 126) {
        if (bytes.size() < 4)
            return WsFrameIncomplete {};
        length = (std::uint64_t { bytes[2] } << 8) | bytes[3];
        at = 4;
    } else if (length == 127) {
        if (bytes.size() < 10)
            return WsFrameIncomplete {};
        length = 0;
        for (std::size_t i = 2; i < 10; ++i)
            length = (length << 8) | bytes[i];
        // Only this form needs the limit, since a 16-bit length ends at 65'535. Testing it before
        // the payload arrives spares the caller from buffering an oversized frame.
        if (length > ws_max_frame_payload)
            return WsFrameTooLarge {};
        at = 10;
    }
    std::array<std::uint8_t, 4> key {};
    if (masked) {
        if (bytes.size() < at + 4)
            return WsFrameIncomplete {};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, key.begin());
        at += 4;
    }
    // The checks above ensure that at is within the buffer, so the subtraction cannot wrap.
    if (bytes.size() - at < length)
        return WsFrameIncomplete {};
    auto const payload = bytes.subspan(at, static_cast<std::size_t>(length));
    frame.payload.assign(payload.begin(), payload.end());
    if (masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] ^= key[i % 4];
    }
    // Bytes after this point belong to the next frame and are left untouched.
    frame.size = at + payload.size();
    return frame;
}

std::string new_ws_handshake_key()
{
    std::array<std::uint8_t, 16> bytes {};
    fill_key_bytes(bytes);
    return base64::encode(bytes);
}

std::string ws_accept_for(std::string_view key)
{
    std::string text(key);
    // The key is used as the text it arrived in, without decoding its base64.
    text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<std::uint8_t, 20> digest {};
    unsigned int length = 0;
    // An empty string means the digest failed; a real answer has 28 characters, the base64 of 20
    // bytes.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 || length != digest.size())
        return {};
    return base64::encode(digest);
}

}
