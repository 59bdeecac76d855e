// SPDX-License-Identifier: MIT
// The program's H.264 Main MP4 writer over NV12 frames (software encoder), and the
// writer thread that the video encoder feeds through a channel.
#pragma once

#include "base/result.h"
#include "core/bounded_channel.h"
#include "core/frame_pool.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// How the software encoder runs.
struct SoftwareEncoding {
    /// Encoder threads; 0: as many as the machine offers.
    std::uint32_t threads { 0 };
    /// One sub-pixel refinement pass of the motion search where the preset makes two.
    bool quick_search { false };
};

/// What the writer is opened with. Width and height are even.
struct H264WriterSettings {
    std::filesystem::path path;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t fps_num { 30 };
    std::uint32_t fps_den { 1 };
    std::uint32_t bit_rate { 3'000'000 }; // average, bits per second
    /// Where the writer thread gives each frame's bytes back after writing, when set.
    std::shared_ptr<FramePool> buffers {};
    SoftwareEncoding software {};
};

/// One open MP4 file with one H.264 stream. Dropping it without `finalize` closes the
/// file as it is (incomplete); the caller removes it.
class H264Writer {
public:
    struct Impl;
    explicit H264Writer(std::unique_ptr<Impl> impl);
    H264Writer(H264Writer&&) noexcept;
    H264Writer& operator=(H264Writer&&) noexcept;
    ~H264Writer();

    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

/// Creates the file and starts writing. Errors carry the step's text ("MFCreateSinkWriterFromURL"
/// for the file, "AddStream(H.264)" for the encoder, "SetInputMediaType(NV12)" for the
/// frame format, "BeginWriting" for the header) with the library's error as cause.
Result<H264Writer> open_h264_writer(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
    std::uint32_t fps_num, std::uint32_t fps_den, std::uint32_t bit_rate);

/// `open_h264_writer` for a file that stays in memory until `finalize_h264_memory_writer`,
/// with the software encoder run as `software` says.
Result<H264Writer> open_h264_memory_writer(std::uint32_t width, std::uint32_t height, std::uint32_t fps_num,
    std::uint32_t fps_den, std::uint32_t bit_rate, SoftwareEncoding software = {});

/// Which H.264 encoder a writer uses.
enum class H264Engine : std::uint8_t {
    Invalid = 0,
    Software, // libx264, Main profile
    Vaapi,    // the graphics card's encoder through VAAPI on `device` (a DRM render node)
    Nvenc,    // NVIDIA's encoder (h264_nvenc), fed NV12 from memory
};

/// The encoder of a writer and how it runs.
struct H264Encoder {
    H264Engine engine { H264Engine::Software };
    std::string device {};        // the DRM render node of a VAAPI encoder
    SoftwareEncoding software {}; // how the software encoder runs
};

/// FFmpeg's name of the engine's encoder: "libx264", "h264_vaapi" or "h264_nvenc".
std::string_view h264_encoder_name(H264Engine engine);

/// `open_h264_writer` with a chosen encoder.
Result<H264Writer> open_h264_writer_on(H264Encoder const& encoder, std::filesystem::path const& path, std::uint32_t width,
    std::uint32_t height, std::uint32_t fps_num, std::uint32_t fps_den, std::uint32_t bit_rate);

/// Encodes one NV12 frame (Y plane then interleaved UV plane, rows `width` bytes apart)
/// at `time` for `duration`, both in 100-ns units. Times must increase strictly.
/// Fails with "WriteSample" (cause: the library's error, or a frame shorter than
/// width × height × 3 / 2 bytes).
Result<void> write_nv12_sample(H264Writer& writer, std::span<std::uint8_t const> nv12, std::int64_t time,
    std::int64_t duration);

/// Flushes the encoder and completes the file; fails with "Finalize". The file is
/// complete only after it; the writer takes no more frames.
Result<void> finalize_h264_writer(H264Writer& writer);

/// `finalize_h264_writer` of a memory writer, handing over the whole MP4 file (index last).
/// Fails with "Finalize", also for a writer of a file on disk.
Result<std::string> finalize_h264_memory_writer(H264Writer& writer);

/// One frame for the writer thread: NV12 bytes and a time in 100-ns units (any origin).
struct CpuFrame {
    std::vector<std::uint8_t> nv12;
    std::int64_t time { 0 };
};

/// What the writer thread reports when it is done.
struct CpuWriteStats {
    std::uint32_t frames { 0 };
    std::uint64_t file_bytes { 0 };
    std::uint64_t write_ms { 0 };  // spent inside write_nv12_sample
    std::uint64_t finish_ms { 0 }; // from the last frame's receipt to the end of the rewrite
};
using CpuWriteResult = Result<CpuWriteStats>;

/// The body of the thread "velmarin-cpu-encoder": writes every frame received until the
/// channel closes (giving its bytes back to `settings.buffers`), finalizes, moves the moov
/// first, and sends exactly one result. The file is made in memory and written to
/// `settings.path` once, through a flushed "mp4.tmp" sibling and a rename. Sample times
/// strictly increase even when frame times repeat or fall. No frame at all is the error
/// "コマがありません". On any error no output file is left.
void cpu_writer_main(H264WriterSettings settings, ChannelReceiver<CpuFrame> frames, ChannelSender<CpuWriteResult> result);

}
