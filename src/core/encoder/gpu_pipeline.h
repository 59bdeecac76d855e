// SPDX-License-Identifier: MIT
// The hardware engine of the video encoder: a transcode worker of its own that pulls
// queued frames (BGRA, which it converts, or NV12 converted by the recorder) and writes
// H.264 at 3 Mbit/s, 30 frames a second.
// The worker encodes on the first graphics card encoder of the engine table that opens;
// where none does, the same pipeline runs the software encoder, so every mode and time
// limit of the encoder works on any PC.
#pragma once

#include "base/result.h"
#include "core/encoder/hardware_engines.h"
#include "core/encoder/nv12.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmarin {

/// A captured picture handed over without conversion: BGRA rows top-down, exactly the
/// encoder's size. (The stand-in for a graphics card surface.)
struct GpuSurface {
    std::vector<std::uint8_t> bgra;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

class GpuPipeline {
public:
    struct Shared;
    /// Starts the transcode worker, which lowers its priority below normal (the encoder's
    /// own threads inherit it) and opens the output on the first engine of `engines` that
    /// opens, else on the software encoder run as `software` says. Returns once
    /// the output is open; fails when no encoder opened.
    static Result<std::unique_ptr<GpuPipeline>> create(std::filesystem::path const& path, std::uint32_t width,
        std::uint32_t height, std::span<HardwareEngine const> engines, SoftwareEncoding software);
    /// Cancels an unfinished pipeline: the worker stops and the file stays incomplete.
    ~GpuPipeline();
    GpuPipeline(GpuPipeline const&) = delete;
    GpuPipeline& operator=(GpuPipeline const&) = delete;

    /// Queues one frame at `time` (100 ns, from the first frame). Blocks while the queue
    /// is full. Fails with the worker's own error once it stopped, or "キューが閉じています".
    Result<void> queue_frame(std::vector<std::uint8_t> bgra, RowOrder order, std::int64_t time);

    /// Queues one frame already converted to NV12 (width × height × 3 / 2 bytes, rows
    /// top-down), as `queue_frame` does.
    Result<void> queue_nv12(std::vector<std::uint8_t> nv12, std::int64_t time);

    /// A buffer of one frame's NV12 bytes (width × height × 3 / 2) for `queue_nv12`; the
    /// worker gives it back once the frame is written, so a recording reuses a few buffers.
    std::vector<std::uint8_t> take_nv12_buffer();

    /// Ends the frame stream, waits for the worker and completes the file.
    Result<void> finish();

    /// The encoder the worker runs ("h264_nvenc", "h264_vaapi", "libx264").
    std::string const& engine() const;
    /// Why each engine of the table before it did not open ("name: reason").
    std::vector<std::string> const& declined() const;

private:
    explicit GpuPipeline(std::shared_ptr<Shared> shared);
    Result<void> queue(std::vector<std::uint8_t> pixels, RowOrder order, std::int64_t time);
    std::shared_ptr<Shared> m_shared;
};

}
