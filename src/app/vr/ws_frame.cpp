// SPDX-License-Identifier: MIT
#include "app/vr/ws_frame.h"

#include "platform/random.h"
#include "platform/time.h"

namespace velmarin {

namespace {

// Builds masked WebSocket frames in one buffer: header, masking key, then the payload XORed with
// that key. encode_ws_frame draws a new key for each call and leaves the layout to
// encode_ws_frame_with_key, which gives the same bytes for the same arguments. When the random
// source fails, the key comes from the clock through fallback_mask_key.
constexpr std::uint64_t fallback_fixed_seed = 0x9E37'79B9'7F4A'7C15;

std::array<std::uint8_t, 4> new_mask_key()
{
    std::array<std::uint8_t, 4> key {};
    if (platform::fill_random(key))
        return key;
    auto const now = platform::wall_now();
    // Negative seconds would turn into a huge number in the unsigned cast below.
    if (now.seconds < 0)
        return fallback_mask_key(std::nullopt);
    return fallback_mask_key(static_cast<std::uint64_t>(now.seconds) * 1'000'000'000 + static_cast<std::uint64_t>(now.nanoseconds));
}

}

std::array<std::uint8_t, 4> fallback_mask_key(std::optional<std::uint64_t> nanos_since_1970)
{
    // Adding 1 keeps time 0 from seeding zero; the largest value wraps to 0 and is caught next.
    std::uint64_t x = nanos_since_1970 ? *nanos_since_1970 + 1 : fallback_fixed_seed;
    if (x == 0) // xorshift never leaves zero
        x = fallback_fixed_seed;
    std::array<std::uint8_t, 4> key {};
    for (auto& byte : key) {
        x ^= x << 13;
        x ^= x >> 7;
        // The byte is taken before the round's last shift, which still feeds the next round.
        byte = static_cast<std::uint8_t>(x & 0xFF);
        x ^= x << 17;
    }
    return key;
}

std::vector<std::uint8_t> encode_ws_frame_with_key(std::uint8_t opcode, std::span<std::uint8_t const> payload,
    std::array<std::uint8_t, 4> key)
{
    std::vector<std::uint8_t> frame;
    // 14 is the longest header: 2 bytes, 8 of length, 4 of key.
    frame.reserve(payload.size() + 14);
    frame.push_back(static_cast<std::uint8_t>(0x80 | (opcode & 0x0F)));
    auto const length = static_cast<std::uint64_t>(payload.size());
    if (length <= 125) {
        frame.push_back(static_cast<std::uint8_t>(0x80 | length));
    } else if (length <= 0xFFFF) {
        // Mask bit plus 126: a 16-bit length follows, high byte first, so 300 gives 0x01, 0x2C.
        frame.push_back(0xFE);
        frame.push_back(static_cast<std::uint8_t>(length >> 8));
        frame.push_back(static_cast<std::uint8_t>(length));
    } else {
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

}
