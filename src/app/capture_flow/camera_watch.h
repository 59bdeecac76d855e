// SPDX-License-Identifier: MIT
// The camera watch: reads VRChat's camera Mode over OSCQuery in passes, keeps the camera
// state and the OSC judgement, and withdraws an open prompt whose time has passed.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/engine/engine.h"
#include "app/engine/hints.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace velmarin {

/// Pass intervals: around a recording or an open prompt, while armed or guiding, idle,
/// and while there is nothing to read.
inline constexpr std::int64_t camera_watch_fast_ms = 250;
inline constexpr std::int64_t camera_watch_armed_ms = 1'000;
inline constexpr std::int64_t camera_watch_idle_ms = 3'000;
inline constexpr std::int64_t camera_watch_absent_ms = 500;
/// Failed passes in a row after which the camera counts as unknown.
inline constexpr std::uint32_t camera_watch_failures_to_unknown = 3;

/// What the watch keeps from one pass to the next.
struct CameraWatchRecord {
    CameraWatchStatus last_report;
};

/// One pass; gives how long to sleep before the next.
std::int64_t camera_watch_pass(Engine& engine, CameraWatchRecord& record, CaptureDevices const& devices);

/// Starts the watch as the engine's loop "camera-watch"; it ends with the engine's loops.
void start_camera_watch(std::shared_ptr<Engine> const& engine, CaptureDevices devices);

}
