// SPDX-License-Identifier: MIT
// Recording VRChat's camera lens over Spout, with a selfie from the face mirror at the
// same time or from the lens turned towards the player afterwards: VRChat's camera is
// prepared through OSC and given back as it was. Also opening the camera for the capture
// flow's camera wait.
#pragma once

#include "base/result.h"
#include "core/capture/recorded_clip.h"
#include "core/oscquery.h"
#include "core/time_source.h"
#include "platform/shared_texture.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace velmarin {

/// What the capture flow asks of a lens recording.
struct LensRecordParams {
    /// How long the lens receiver waits for "VRCSender1" (1.5 s or 3 s).
    std::chrono::milliseconds wait_limit { 1500 };
    /// VRChat's camera as last read over OSCQuery; restored afterwards.
    CameraFlags camera;
    std::uint16_t osc_port { 9000 };
    SelfieMode selfie { SelfieMode::None };
};

/// Why a lens recording failed, as the capture flow sorts it.
enum class LensRecordErrorKind : std::uint8_t {
    NoSender = 0, // the lens sender never appeared
    GpuMismatch,  // no adapter could open its texture
    EncoderStuck, // the hardware encoder did not finish
    Other,
};

struct LensRecordError {
    LensRecordErrorKind kind { LensRecordErrorKind::Other };
    Error error;
};

using LensRecordResult = std::variant<RecordedClip, LensRecordError>;

/// The OSC messages to VRChat's camera, each to the given port.
struct CameraMessages {
    std::function<Result<void>(std::uint16_t, std::int32_t)> mode;
    std::function<Result<void>(std::uint16_t, bool)> streaming;
    std::function<Result<void>(std::uint16_t, bool)> look_at_me;
};

/// The real messages (`osc_set_camera_mode`, `osc_set_camera_streaming`,
/// `osc_set_camera_look_at_me`).
CameraMessages osc_camera_messages();

/// What the recorder runs on: its clock (every wait and sleep), the graphics system of the
/// receivers and the camera messages.
struct LensRecorderEnv {
    std::shared_ptr<TimeSource> time { system_time_source() };
    platform::GraphicsSystem* graphics { &platform::graphics_system() };
    CameraMessages camera { osc_camera_messages() };
};

/// Records "{name}.mp4" and "{name}.jpg" (and the selfie's "-selfie" files, a view check's
/// "-check" files) in `dir`; blocks for the whole recording. Except when the first Mode
/// message cannot be sent, VRChat's camera is given back before it returns: LookAtMe,
/// Streaming and Mode as they were (only Streaming when the lens sender never appeared;
/// only LookAtMe when the camera was already streaming).
LensRecordResult record_lens_clip(std::filesystem::path const& dir, std::string const& name, LensRecordParams const& params,
    LensRecorderEnv const& env = {});

/// Opens VRChat's camera through OSC (Mode 2, Streaming true) unless the lens sender is
/// already listed, and waits up to 2.5 s for the sender: true when it appeared, false when
/// it already existed or never came (then Streaming false is sent). Fails only when the
/// first message cannot be sent ("OSC を送れませんでした: {}").
Result<bool> open_lens_camera(std::uint16_t osc_port, LensRecorderEnv const& env = {});

/// The mean absolute difference of two thumbnails' bytes over the shorter of them, divided
/// by the first one's length.
double thumbnail_difference(std::span<std::uint8_t const> first, std::span<std::uint8_t const> second);

/// Whether the view counts as changed: a difference above 40.0.
bool view_changed(double difference);

}
