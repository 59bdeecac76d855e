// SPDX-License-Identifier: MIT
// The line a recording writes into VRChat's chatbox, so that the people nearby know a clip
// is being taken.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/engine/engine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin {

/// Where the notice goes, copied by the capture run when the recording starts.
struct ChatboxNoticeTarget {
    std::optional<std::uint16_t> oscquery_port;
    /// The setting `osc_port`.
    std::uint16_t osc_port { 9000 };
};

/// How long after the start the "just recorded" line waits.
inline constexpr std::int64_t chatbox_after_recording_ms = 6'000;

/// Reads the OSC port and the camera's ShowUIInCamera over OSCQuery, then writes the line:
/// message 192 at once, or message 193 after `chatbox_after_recording_ms` (through the
/// engine's timer) when the camera shows its interface. Logs the outcome; never reports
/// to the player.
void chatbox_recording_notice(Engine& engine, ChatboxNoticeTarget const& target, CaptureDevices const& devices);

/// "Some(true)", "Some(false)" or "None".
std::string optional_bool_text(std::optional<bool> value);

}
