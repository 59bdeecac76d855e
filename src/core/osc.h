// SPDX-License-Identifier: MIT
// OSC 1.0 messages to VRChat: one message per UDP datagram to 127.0.0.1, and the four
// messages the program sends (camera mode, streaming, look-at-me, chatbox).
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmarin {

/// VRChat's default OSC input port.
inline constexpr std::uint16_t default_osc_port = 9000;
/// The chatbox shows at most this many characters (code points).
inline constexpr std::size_t chatbox_max_chars = 144;

namespace osc_arg {
struct Int {
    std::int32_t value { 0 };
};
struct Bool {
    bool value { false };
};
struct Float {
    float value { 0 };
};
struct Str {
    std::string value; // UTF-8
};
}

/// One OSC argument. The order of the alternatives is fixed.
using OscArg = std::variant<osc_arg::Int, osc_arg::Bool, osc_arg::Float, osc_arg::Str>;

/// The bytes of one OSC message: the padded address, the padded type tags, the arguments.
std::string encode_osc_message(std::string_view address, std::span<OscArg const> args);

/// The argument list as the "[osc]" log line shows it: "Int(2)", "Bool(true)", "Float(0.5)",
/// "Str(len=12)" joined by ", ". A Str's text never appears.
std::string describe_osc_args(std::span<OscArg const> args);

/// Sends one message to 127.0.0.1:`port` and logs "[osc] -> 127.0.0.1:{port} {address} [{args}]".
/// Fails with the system's error of the bind or send (then nothing is logged).
Result<void> send_osc(std::uint16_t port, std::string_view address, std::span<OscArg const> args);

/// "/usercamera/Mode" with Int(mode): 2 opens the camera in the mode VRChat publishes over
/// Spout, 0 closes it.
Result<void> osc_set_camera_mode(std::uint16_t port, std::int32_t mode);
/// "/usercamera/Streaming" with Bool(on).
Result<void> osc_set_camera_streaming(std::uint16_t port, bool on);
/// "/usercamera/LookAtMe" with Bool(on).
Result<void> osc_set_camera_look_at_me(std::uint16_t port, bool on);
/// "/chatbox/input" with the first 144 characters of `text`, shown at once (true) and
/// without the notification sound (false).
Result<void> osc_chatbox_input(std::uint16_t port, std::string_view text);

/// The shortest decimal text that reads back as the same float, without an exponent
/// ("1", "0.5").
std::string shortest_float_text(float value);

}
