// SPDX-License-Identifier: MIT
// Where the running program enters the capture flow: the camera watch started with the
// engine, and a capture the player asks for from a prompt.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/capture_flow/countdown.h"
#include "app/engine/engine.h"
#include "app/startup/setup_app.h"

#include <optional>
#include <string>

namespace velmarin {

/// Records the armed capture the player asked for (the capture is forced to start) and
/// runs it to its end; a waiting clip is reported instead. Gives the text to show when
/// there is nothing to capture.
std::optional<std::string> capture_on_request(Engine& engine, CaptureTriggerWords const& trigger, CaptureDevices const& devices);

/// Fills in the capture flow's start-up hooks: the camera watch, the kept clip's expiry
/// and the prompt's Capture button, on the real devices.
void add_capture_flow_hooks(StartupHooks& hooks);

}
