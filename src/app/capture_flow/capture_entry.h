// SPDX-License-Identifier: MIT
// Where the running program enters the capture flow: the camera watch and the kept clip's
// expiry started with the engine, the reactions to VRChat's log, and a capture the player
// asks for from a prompt or the hotkey. Start-up fills its hooks with them.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/engine/background_workers.h"
#include "app/engine/capture_hooks.h"
#include "app/engine/engine_state.h"

#include <memory>
#include <optional>
#include <string>

namespace velmarin {

/// The capture flow's reactions to VRChat on `devices`: the shutter line, the first
/// capture and the first-run view.
std::shared_ptr<CaptureHooks> capture_flow_hooks(CaptureDevices devices);

/// The capture flow's long-lived work among the engine's background workers: the camera
/// watch on `devices`, the guide's world wait, the desktop facts and the expiry of guest
/// clips (with the first-run checks).
void add_capture_flow_workers(BackgroundWorkers& workers, CaptureDevices devices);

/// A capture request from `trigger` on the real devices (`start_capture_wait`); its
/// refusal text, nothing when it went ahead.
std::optional<std::string> capture_refusal(Engine& engine, CaptureTrigger trigger);

}
