// SPDX-License-Identifier: MIT
// The hardware engine of the video encoder: a transcode worker of its own that pulls
// queued BGRA frames, converts them and writes H.264 at 3 Mbit/s, 30 frames a second.
// Where the machine offers a VAAPI device the worker encodes with it; elsewhere the same
// pipeline runs the software encoder, so every mode and time limit of the encoder works.
#pragma once

#include "base/result.h"
#include "core/encoder/nv12.h"

#include <cstdint>
#include <filesystem>
#include <memory>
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
    /// Opens the output and starts the transcode worker.
    static Result<std::unique_ptr<GpuPipeline>> create(std::filesystem::path const& path, std::uint32_t width,
        std::uint32_t height);
    /// Cancels an unfinished pipeline: the worker stops and the file stays incomplete.
    ~GpuPipeline();
    GpuPipeline(GpuPipeline const&) = delete;
    GpuPipeline& operator=(GpuPipeline const&) = delete;

    /// Queues one frame at `time` (100 ns, from the first frame). Blocks while the queue
    /// is full. Fails with the worker's own error once it stopped, or "キューが閉じています".
    Result<void> queue_frame(std::vector<std::uint8_t> bgra, RowOrder order, std::int64_t time);

    /// Ends the frame stream, waits for the worker and completes the file.
    Result<void> finish();

private:
    explicit GpuPipeline(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

}
