// SPDX-License-Identifier: MIT
// What the capture flow reaches outside the program: VRChat's OSCQuery reads, the Spout
// sender list and the two recorders. The real ones by default; tests of the rule tables
// put doubles in.
#pragma once

#include "base/result.h"
#include "core/capture/lens_recorder.h"
#include "core/capture/recorded_clip.h"
#include "core/oscquery.h"
#include "platform/window_capture.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmarin {

struct CaptureDevices {
    std::function<Result<std::int32_t>(std::uint16_t port, std::chrono::milliseconds limit)> read_camera_mode;
    /// The 1.5 s read, once more after a failure.
    std::function<Result<std::int32_t>(std::uint16_t port)> read_camera_mode_retry;
    std::function<CameraFlags(std::int32_t mode, std::uint16_t port)> read_camera_flags;
    /// VRChat's OSC port from "/?HOST_INFO".
    std::function<Result<std::uint16_t>(std::uint16_t port)> read_osc_port;
    std::function<Result<std::string>(std::uint16_t port, std::string_view path, std::chrono::milliseconds limit)> oscquery_get;
    std::function<std::vector<std::string>()> list_spout_senders;
    /// Blocks for the whole lens recording.
    std::function<LensRecordResult(std::filesystem::path const& dir, std::string const& name, LensRecordParams const& params)> record_lens;
    /// Blocks for the whole window recording; `stop` ends it early without files.
    std::function<Result<RecordedClip>(std::filesystem::path const& dir, std::string const& name,
        std::shared_ptr<platform::CaptureControl> const& stop)>
        record_window;
};

/// The real reads and recorders.
CaptureDevices real_capture_devices();

}
