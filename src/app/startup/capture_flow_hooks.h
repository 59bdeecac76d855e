// SPDX-License-Identifier: MIT
// The capture flow's part of the start-up hooks.
#pragma once

#include "app/startup/setup_app.h"

namespace velmarin {

/// Fills in the capture flow's start-up hooks on the real devices: its background workers,
/// the reactions to VRChat and the prompt's Capture button (a capture request from the
/// prompt, `start_capture_wait`) and the retake task.
void add_capture_flow_hooks(StartupHooks& hooks);

}
