// SPDX-License-Identifier: MIT
// Retake: throws away the clip just taken (the guest's kept first clip, the staged clip, or
// a clip uploaded into the open slot but not yet sent) and arms the same slot again, then
// guides the player back to the camera.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/engine/engine.h"
#include "base/result.h"

namespace velmarin {

/// Throws away, in this order: a signed-out player's kept first clip (the first capture is
/// armed again, no retake task); the staged clip (its files deleted; its slot armed again
/// without the automatic start while the slot is open); the clip uploaded into the open
/// slot, deleted on the service when it is still among the unsent clips (its slot armed
/// again, a moment poll started). The retake task then guides the player (`in_app`: the
/// app's own window gets the texts, else the headset). Fails with the text to show in the
/// UI language: 43 a post runs, 317 the staged clip's slot closed (its files are deleted
/// anyway), 69 nothing to retake, 41 VRChat not running, 70 already sent, 71 the service
/// could not be asked or refused. Blocks for the service requests; run it as a job.
Result<void> run_retake(Engine& engine, bool in_app);

/// The retake task: "Retaking", then the capture-now guidance (the web UI's trigger when
/// `in_app`, else VR's); its refusal is logged and shown where the texts go.
void retake_task(Engine& engine, bool in_app, CaptureDevices const& devices = real_capture_devices());

}
