// SPDX-License-Identifier: MIT
// The capture-now guidance: when the coordinator cannot wait for the camera itself, it
// refuses with what the player can act on, or arms the open prompt for ten minutes so that
// the next shutter press records, and tells the player to open the camera or press it.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/engine/engine.h"
#include "base/result.h"

#include <cstdint>
#include <string>

namespace velmarin {

/// How long the open prompt armed by the guidance holds (service clock).
inline constexpr std::uint64_t guidance_prompt_ms = 600'000;

/// "idle", "armed", "recording" or "ready".
char const* capture_state_word(CaptureState const& state);

/// The guidance for `trigger`. A signed-out new player may have the first capture armed
/// first. Fails with the refusal in the UI language: 46 not signed in, 41 VRChat not
/// running, 42 or 313 nothing armed, 43 recording or a clip waiting (also when the capture
/// stopped being armed while the camera was read). Otherwise arms the open prompt, raises
/// VRChat's window and tells the player (a desktop notification for the hotkey and the
/// prompt button, XSOverlay for every trigger but the prompt button). Blocks for one
/// camera read.
Result<void> capture_now_guidance(Engine& engine, CaptureTrigger trigger, CaptureDevices const& devices = real_capture_devices());

}
