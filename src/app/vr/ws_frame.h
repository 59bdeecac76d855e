// SPDX-License-Identifier: MIT
// Client-to-server WebSocket frames (RFC 6455) for the live cue stream: one final, masked
// frame per message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmarin {

/// Opcodes the program sends.
inline constexpr std::uint8_t ws_opcode_text = 1;
inline constexpr std::uint8_t ws_opcode_close = 8;
inline constexpr std::uint8_t ws_opcode_pong = 10;

/// The complete frame for one message: FIN and `opcode`, the 7-, 16- or 64-bit length
/// with the mask bit, a fresh masking key from the system's random source and the masked
/// payload. Does not fail: a failing random source gives a time-seeded key instead.
std::vector<std::uint8_t> encode_ws_frame(std::uint8_t opcode, std::span<std::uint8_t const> payload);

/// The same frame with a given masking key.
std::vector<std::uint8_t> encode_ws_frame_with_key(std::uint8_t opcode, std::span<std::uint8_t const> payload,
    std::array<std::uint8_t, 4> key);

/// The key used when the random source fails: four rounds of a 64-bit xorshift seeded
/// with the nanoseconds since 1970 plus 1, or with a fixed seed when the clock reads a
/// time before 1970 (`nanos_since_1970` absent).
std::array<std::uint8_t, 4> fallback_mask_key(std::optional<std::uint64_t> nanos_since_1970);

}
