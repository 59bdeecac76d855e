// SPDX-License-Identifier: MIT
// WebSocket (RFC 6455) for the live cue stream: the client's frames (one final, masked
// frame per message), the reader of the server's frames, and the opening handshake's keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin {

/// Opcodes the program sends.
inline constexpr std::uint8_t ws_opcode_continuation = 0;
inline constexpr std::uint8_t ws_opcode_text = 1;
inline constexpr std::uint8_t ws_opcode_close = 8;
inline constexpr std::uint8_t ws_opcode_ping = 9;
inline constexpr std::uint8_t ws_opcode_pong = 10;

/// The largest payload of one received frame.
inline constexpr std::uint64_t ws_max_frame_payload = 65'536;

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

/// One complete frame taken from the received bytes, its payload unmasked.
struct WsFrame {
    bool fin { false };
    std::uint8_t opcode { 0 };
    std::vector<std::uint8_t> payload;
    /// The bytes the frame took (header and payload).
    std::size_t size { 0 };
};
/// The received bytes do not hold a whole frame yet.
struct WsFrameIncomplete { };
/// A 64-bit length above `ws_max_frame_payload`: found from the header alone.
struct WsFrameTooLarge { };

/// Reads the frame at the start of `bytes`: FIN, opcode (bits 4-6 ignored), the 7-, 16- or
/// 64-bit length, an optional masking key (masked and unmasked frames are both taken), then
/// the payload.
std::variant<WsFrame, WsFrameIncomplete, WsFrameTooLarge> read_ws_frame(std::span<std::uint8_t const> bytes);

/// 16 bytes from the system's random source (the time-seeded generator when it fails) in
/// padded base64: the 24 characters of "Sec-WebSocket-Key".
std::string new_ws_handshake_key();

/// The "Sec-WebSocket-Accept" value a server answers to `key`: the base64 of the SHA-1 of
/// the key followed by the protocol's fixed text.
std::string ws_accept_for(std::string_view key);

}
