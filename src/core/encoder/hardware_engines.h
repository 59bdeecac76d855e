// SPDX-License-Identifier: MIT
// The graphics card encoders that the hardware road of a clip tries, in the order a Linux
// gaming PC has them, and the software encoder that road runs where none of them opens.
#pragma once

#include "base/result.h"
#include "core/small_video/h264_writer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmarin {

/// How the software encoder of a clip encoder runs beside the game.
/// One thread: the fewest with which the software encoder keeps up with 30 frames a second
/// of 1280 × 720 on two processors (one thread manages about twice that). More threads only
/// add start-up, hand-over and a lookahead thread of their own, which the game pays for, at
/// the same picture quality.
/// The quick motion search: a quarter to two fifths less processor time per frame, for a
/// picture 0.1–1.8 dB (PSNR) below the preset's at the same bit rate, the most on fine moving
/// stripes (bench_video's BM_ClipSettingsAgainstThePreset).
inline constexpr SoftwareEncoding clip_software_encoding { .threads = 1, .quick_search = true };

/// One hardware encoder: its name in the log and how a writer is opened on it. Opening
/// fails where the machine lacks the encoder (its library, its device) or the encoder
/// refuses the stream.
struct HardwareEngine {
    std::string name;
    std::function<Result<H264Writer>(H264WriterSettings const&)> open;
};

/// NVIDIA's encoder "h264_nvenc" where NVIDIA's encode library loads, then "h264_vaapi"
/// on the first DRM render node where one exists.
std::vector<HardwareEngine> const& hardware_engines();

/// The hardware road's writer, the name of the encoder it runs, and why each engine
/// before it did not open ("name: reason").
struct RoadWriter {
    H264Writer writer;
    std::string engine;
    std::vector<std::string> declined;
};

/// Opens the file of `settings` on the first engine of `engines` that opens, in order;
/// where none does, on the software encoder ("libx264") run as `settings.software` says.
/// Fails only when the software encoder cannot be opened either (its error).
Result<RoadWriter> open_road_writer(std::span<HardwareEngine const> engines, H264WriterSettings const& settings);

}
