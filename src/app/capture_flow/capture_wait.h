// SPDX-License-Identifier: MIT
// The one entry of every capture request (hotkey, prompt button, capture link, web UI, VR):
// records at once when VRChat's camera is open, opens the camera over OSC and counts down
// when it is closed, or waits up to two minutes for the player to open it.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/capture_flow/countdown.h"
#include "app/engine/engine.h"
#include "base/result.h"

#include <cstdint>

namespace velmarin {

/// How long a camera wait lasts, how long its open prompt holds, and how often the wait
/// looks at the camera (engine clock).
inline constexpr std::uint64_t camera_wait_ms = 120'000;
inline constexpr std::uint64_t camera_wait_prompt_ms = 125'000;
inline constexpr std::int64_t camera_wait_pass_ms = 200;
/// The pause between putting the camera Mode back to 0 and reading it again.
inline constexpr std::int64_t mode_reset_settle_ms = 150;
/// How long OSC counts as off after VRChat's camera stream did not come on the OSC request.
inline constexpr std::uint64_t osc_off_window_ms = 120'000;

/// The request's log tag ("[vr]", "[hotkey]", "[toast]", "[app]") and its trigger word
/// ("vr" for the VR buttons and the hotkey, "toast", "app").
CaptureTriggerWords capture_trigger_words(CaptureTrigger trigger);
/// The open prompt's source for a request: the hotkey and VR give "vr".
PromptSource prompt_source_of(CaptureTrigger trigger);
/// Whether the player is also told on the desktop (the hotkey and the prompt button).
bool trigger_notifies_desktop(CaptureTrigger trigger);

/// The capture request. A request while a camera wait runs cancels the wait (message 83)
/// and succeeds. Otherwise, when VRChat's camera is open, the armed capture records at once
/// and this returns after the recording; when it is closed it is opened over OSC and,
/// once the lens sender appears, 3-2-1 and the recording follow before this returns; when
/// that cannot be done a camera wait of `camera_wait_ms` is armed (the wait runs on as
/// engine timer jobs) and this returns at once. Not armed, VRChat not running, an unreadable
/// camera or `record_on_open` off hand the request to the capture-now guidance. Fails with
/// the text to show in the UI language: message 43 when the capture is not armed at
/// arming, or the guidance's refusal. Blocks; run it as a job, never on the main thread.
Result<void> start_capture_wait(Engine& engine, CaptureTrigger trigger, CaptureDevices const& devices = real_capture_devices());

/// One pass of the camera wait `wait_id` on OSCQuery port `port`; the pass sets the next
/// one on the engine's timer until the wait is cancelled, replaced, no longer valid, run
/// out, or the camera opened (then the countdown and the recording follow). A lens sender
/// listed when the wait started (`sender_at_start`) never counts as the camera opening.
void camera_wait_pass(Engine& engine, std::uint64_t wait_id, std::uint16_t port, bool sender_at_start, CaptureDevices const& devices);

/// Starts the camera wait `wait_id` on `port`: notes whether the lens sender is listed now
/// and sets the first pass on the engine's timer.
void camera_wait_task(Engine& engine, std::uint64_t wait_id, std::uint16_t port, CaptureDevices const& devices);

}
