// SPDX-License-Identifier: MIT
// VRChat's output log, one line at a time: which lines mean something, the events they
// carry, the digest that names an instance, and the program's record of VRChat's state.
#pragma once

#include "base/utf8.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmarin {

namespace vrc_log {
/// The user signed in to VRChat.
struct Authenticated {
    std::string user_id;      // "usr_" and 36 characters
    std::string display_name; // may be empty
    bool operator==(Authenticated const&) const = default;
};
/// The player is joining an instance of a world.
struct Joining {
    std::string world_id;     // "wrld_" and 36 characters
    std::string instance_key; // 64 lower-case hex digits
    bool operator==(Joining const&) const = default;
};
/// The world's name, announced while joining.
struct EnteringRoom {
    std::string name;
    bool operator==(EnteringRoom const&) const = default;
};
struct LeftRoom {
    bool operator==(LeftRoom const&) const = default;
};
/// The world finished loading.
struct EnteredWorld {
    bool operator==(EnteredWorld const&) const = default;
};
/// VRChat's camera saved a photo.
struct Screenshot {
    std::string path; // may be empty
    bool operator==(Screenshot const&) const = default;
};
struct Quitting {
    bool operator==(Quitting const&) const = default;
};
/// VRChat announced its OSCQuery service on this local TCP port.
struct OscQueryAdvertised {
    std::uint16_t port { 0 };
    bool operator==(OscQueryAdvertised const&) const = default;
};
/// VRChat withdrew its OSCQuery service on this port.
struct OscQueryUnadvertised {
    std::uint16_t port { 0 };
    bool operator==(OscQueryUnadvertised const&) const = default;
};
/// VRChat could not start its OSC service.
struct OscStartFailed {
    /// VRChat's words, from "Could not Start OSC" to the end of the line.
    std::string text;
    bool operator==(OscStartFailed const&) const = default;
};
}

/// The meaning of one log line.
using VrcLogEvent = std::variant<vrc_log::Authenticated, vrc_log::Joining, vrc_log::EnteringRoom,
    vrc_log::LeftRoom, vrc_log::EnteredWorld, vrc_log::Screenshot, vrc_log::Quitting,
    vrc_log::OscQueryAdvertised, vrc_log::OscQueryUnadvertised, vrc_log::OscStartFailed>;

/// A signed-in VRChat user.
struct VrcUser {
    std::string user_id;
    std::string display_name;
    bool operator==(VrcUser const&) const = default;
};

/// Who is signed in to VRChat and where the player is. Changed only through
/// `apply_log_event` and the log watch's user fill-in.
struct VrcState {
    std::optional<std::string> user_id;
    std::optional<std::string> display_name;
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
    std::optional<std::string> instance_key;
    bool world_ready { false };
    bool quit { false };
    bool operator==(VrcState const&) const = default;
};

/// The event of one line, or nothing for a line that means nothing to the program.
std::optional<VrcLogEvent> parse_vrchat_log_line(std::string_view line);

/// Whether a log message reports that VRChat could not start OSC: the text after the
/// first "] " of a message that starts with "[" (else the whole message) begins with
/// "Could not Start OSC" in any ASCII letter case.
bool is_osc_start_failure(std::string_view message);

/// The 64 lower-case hex digits of SHA-256 over a fixed prefix and the trimmed instance
/// text. Every installation uses the same prefix, so keys of different users compare.
std::string instance_key(std::string_view instance);

/// The user of the last sign-in line among `lines`, or nothing.
std::optional<VrcUser> last_authenticated_user(std::span<std::string const> lines);

/// Applies one event to the record. The caller holds the Engine's lock.
void apply_log_event(VrcState& state, VrcLogEvent const& event);

/// Whether `line` begins with VRChat's time stamp "dddd.dd.dd dd:dd:dd " (20 bytes).
bool has_vrchat_time_stamp(std::string_view line);

/// `utf8::trim` under its older name.
inline std::string_view trim_unicode_space(std::string_view text) { return utf8::trim(text); }

}
