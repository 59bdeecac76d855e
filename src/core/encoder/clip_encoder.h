// SPDX-License-Identifier: MIT
// One clip's encoding: raw BGRA frames in, one H.264 MP4 file out, written by the
// hardware engine, the software engine, or both (the software copy as insurance), as
// the per-PC verdict and the environment decide.
#pragma once

#include "base/result.h"
#include "core/bounded_channel.h"
#include "core/encoder/gpu_pipeline.h"
#include "core/small_video/h264_writer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// A choice forced from the environment; the names are what the log prints.
enum class EncoderOverride : std::uint8_t {
    None = 0,
    Software = 1,
    Hardware = 2,
    HangHardware = 3,     // test switch: the hardware finish never returns
    HangHardwareOnly = 4, // test switch: hardware only, and its finish never returns
};

/// Which engines write the clip.
enum class EncoderMode : std::uint8_t {
    Gpu = 0,            // hardware engine only
    GpuWithCpuCopy = 1, // hardware engine, and a software side copy "-cpu.mp4"
    Cpu = 2,            // software engine only
};

std::string_view encoder_override_name(EncoderOverride value);
/// "GPU", "GPU（CPU でも裏で書く）" or "CPU".
std::string_view encoder_mode_label(EncoderMode mode);

/// How long finishing waits for each engine. Tests shorten them.
struct EncoderTimeLimits {
    std::chrono::milliseconds gpu_with_copy { 5'000 };
    std::chrono::milliseconds gpu_alone { 12'000 };
    std::chrono::milliseconds cpu_finish { 20'000 };
    std::chrono::milliseconds cpu_during_recording { 1'000 };
};

/// The body of a software engine's thread: `cpu_writer_main`, or a test's stand-in.
using CpuEngineMain = std::function<void(H264WriterSettings, ChannelReceiver<CpuFrame>, ChannelSender<CpuWriteResult>)>;

/// The engines a clip encoder opens: the hardware table that the GPU road tries in order
/// (the software encoder where none opens) and the software engine of the CPU road.
struct ClipEngines {
    std::vector<HardwareEngine> hardware { hardware_engines() };
    CpuEngineMain cpu_main { cpu_writer_main };
};

/// The software engine of one clip: its writer thread's channels and its output.
struct CpuPart {
    ChannelReceiver<CpuWriteResult> result;
    ChannelSender<CpuFrame> frames;
    std::filesystem::path path;
    bool side_file { false };
    // The NV12 buffers that travel to the writer thread and come back.
    std::shared_ptr<FramePool> buffers;
    // Set when nobody wants the output: the writer thread removes a side file as it ends.
    std::shared_ptr<std::atomic<bool>> discarded;
};

/// The hardware engine of one clip.
struct GpuPart {
    std::unique_ptr<GpuPipeline> pipeline;
    std::optional<std::int64_t> first_time; // the first frame's time stamp (100 ns)
};

/// One clip being encoded; owned by one recorder thread. Dropped without
/// `finish_clip_encoder`, it winds its engines down in the background.
class ClipEncoder {
public:
    ClipEncoder() = default;
    ClipEncoder(ClipEncoder&&) noexcept;
    ClipEncoder& operator=(ClipEncoder&&) = delete;
    ClipEncoder(ClipEncoder const&) = delete;
    ClipEncoder& operator=(ClipEncoder const&) = delete;
    ~ClipEncoder();

    std::optional<GpuPart> gpu;
    std::optional<CpuPart> cpu;
    std::string gpu_name;
    std::filesystem::path path;
    std::uint64_t nv12_ms { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t frames { 0 };
    EncoderMode mode { EncoderMode::Gpu };
    EncoderOverride override_value { EncoderOverride::None };
    EncoderTimeLimits limits;
};

/// A finished clip: the usable file and the engine that wrote it ("GPU" or "CPU").
struct EncodedClip {
    std::filesystem::path path;
    std::string engine;
};

/// Reads VELMARIN_ENCODER ("sw"/"cpu"/"software", "hw"/"gpu"/"hardware"; trimmed, any
/// case), else VELMARIN_FORCE_HW_ENCODER_HANG ("1"/"yes"/"true", "only"; trimmed, exact
/// case). Anything else is None. Reads the environment on every call.
EncoderOverride encoder_override_from_env();

/// The graphics adapter's name with its driver version, "unknown" without one; computed
/// once per process.
std::string const& gpu_adapter_name();

/// The mode for an override and the stored verdict of this adapter.
EncoderMode choose_encoder_mode(EncoderOverride value, std::string_view gpu_name);

/// Opens the engines for a clip at `path`. Fails only when the software engine cannot
/// start in CPU mode ("CPU の書き出しのスレッドを作れません"); a hardware road that cannot
/// be made falls back to the software engine. The GPU road runs the first engine of
/// `engines.hardware` that opens, else the software encoder; the line "[enc] 書き出し"
/// names the encoder of each road. Every encoder runs below normal priority; the software
/// encoder runs as `clip_software_encoding` says.
Result<ClipEncoder> open_clip_encoder(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
    EncoderOverride value, EncoderTimeLimits limits = {}, ClipEngines const& engines = {});

/// Hands over one frame: BGRA, rows bottom-up, width × height × 4 bytes, at `timestamp`
/// (100 ns, increasing). Fails with "フレームを書き込めません: {}" (hardware engine),
/// "フレームの大きさが合いません" (odd size or short frame with a software engine) or
/// "CPU の書き出しに失敗: {}" (the software engine ended, CPU mode).
Result<void> submit_frame(ClipEncoder& encoder, std::span<std::uint8_t const> bgra, std::int64_t timestamp);

/// Hands a captured surface straight to the hardware engine (GPU mode only).
Result<void> submit_gpu_surface(ClipEncoder& encoder, GpuSurface surface, std::int64_t capture_time);

/// Finishes the clip and picks the usable file. Errors: "GPU のエンコーダーが終わりません（{} ms）。
/// 次の 1 本からは CPU で書きます" or "エンコードの終了に失敗しました{}".
Result<EncodedClip> finish_clip_encoder(ClipEncoder encoder);

/// Ends an encoder whose clip nobody wants (its recording failed): the hardware engine is
/// stopped and the software engine finished, each waited for within its finish limit, and
/// then the output file and the side file are removed. Once it returns, no engine of the
/// clip writes a file any more (unless one outlived its limit; its file is removed all the
/// same). Logs nothing and records no verdict.
void abandon_clip_encoder(ClipEncoder encoder);

/// The side file of "{base}.mp4": "{base}-cpu.mp4" in the same folder ("clip-cpu.mp4"
/// when the path has no stem).
std::filesystem::path cpu_output_path(std::filesystem::path const& path);

/// Starts the software engine's thread "velmarin-cpu-encoder" (30 frames a second,
/// 3 Mbit/s, run as `clip_software_encoding` says) behind a channel of at most 24 frames. The
/// thread lowers its priority below normal before `main` opens the encoder, whose own
/// threads inherit it.
Result<CpuPart> start_cpu_encoder(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
    bool side_file, CpuEngineMain const& main = cpu_writer_main);

/// Closes the frame channel and waits at most `limit` for the engine's result; a time-out
/// is the error "CPU の書き出しが {} 秒で終わりません".
CpuWriteResult finish_cpu_encoder(CpuPart part, std::chrono::milliseconds limit);

namespace testing_hooks {
/// Replaces the adapter name for the rest of the process (nothing: read it again).
void set_gpu_adapter_name(std::optional<std::string> name);
}

}
