// SPDX-License-Identifier: MIT
// VRChat's photo line as the shutter: an armed capture starts recording when the player
// takes a photo with VRChat's camera, unless the photo belongs to the last recording or
// the camera was already closed and the window cannot be recorded instead.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/engine/engine.h"
#include "core/log_parser.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin {

/// A closed camera counts as just closed after the shutter while it was seen open at most
/// this long ago.
inline constexpr std::uint64_t shutter_recent_open_ms = 5'000;

/// What the shutter does about the camera: go on, or refuse because the camera closed
/// right after the photo, or because it has not been seen open lately.
enum class ShutterDecision : std::uint8_t {
    GoOn = 0,
    JustClosed = 1,
    NotOpen = 2,
};

/// The decision for a camera `observation` (nothing when undecided), whether the window
/// can be recorded instead, and how long ago the camera was last seen open.
ShutterDecision shutter_decision(std::optional<CameraState> observation, bool window_capable, std::optional<std::uint64_t> open_age_ms);

/// "None", or "Some(4.9s)" with the age in seconds.
std::string optional_age_text(std::optional<std::uint64_t> age_ms);

/// The capture flow's part of the reaction to one live VRChat log event; the engine has
/// applied the event to its own records before. Only the photo line does anything here:
/// a photo whose file was last written no later than the end of the last recording is
/// ignored; otherwise an armed capture that would start is checked against the camera
/// (refused with "camera_closed" or "camera_not_open" when it is closed and the window
/// cannot be recorded), then started and recorded to its end. Blocks for the recording;
/// never fails its caller.
void on_shutter_line(Engine& engine, VrcLogEvent const& event, CaptureDevices const& devices);

}
