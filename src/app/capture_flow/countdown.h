// SPDX-License-Identifier: MIT
// The 3-2-1 countdown before a quick capture: a cue, a tick and the headset texts each
// second while VRChat's camera stays open, then the recording.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/engine/engine.h"

#include <cstdint>
#include <functional>
#include <string>

namespace velmarin {

/// The time between two counts.
inline constexpr std::int64_t countdown_step_ms = 1'000;

/// What started the capture: the tag its log lines start with ("[toast]", ...) and the
/// trigger the capture run records.
struct CaptureTriggerWords {
    std::string log_tag;
    RecordingTrigger trigger { RecordingTrigger::App };
};

/// Counts 3, 2, 1 on the engine's timer, reading the camera Mode on `port` after each
/// second: a Mode of 0 (the player closed the camera) or a capture no longer armed ends the
/// count. Then clears `quick_capture_busy` and either withdraws the open prompt (closed
/// camera) or starts the recording and runs it to its end; `done` runs last, in every case.
/// The first count happens on the calling thread; the rest on timer jobs.
void countdown_and_record(Engine& engine, std::uint16_t port, MessageId message, CaptureTriggerWords trigger,
    CaptureDevices devices, std::function<void()> done = {});

}
