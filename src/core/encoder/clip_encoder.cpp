// SPDX-License-Identifier: MIT
#include "core/encoder/clip_encoder.h"

#include "base/utf8.h"
#include "core/diag.h"
#include "core/encoder/encoder_verdict.h"
#include "core/encoder/nv12.h"
#include "core/thread.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/gpu.h"
#include "platform/thread.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmarin {

namespace {

using Clock = std::chrono::steady_clock;

// Writes a clip as H.264 through a GPU pipeline, a software engine on its own thread, or both at
// once, and decides which file counts. open_clip_encoder picks the roads from the override, the
// stored verdict and the adapter name; submit_frame feeds them; finish_clip_encoder closes them
// and returns the path of the file to use. The outcome of a GPU finish is noted and steers the
// mode of later clips. Finishing runs on detached threads with time-limited waits, because an
// encoder call can hang. An opened encoder is ended by one finish or abandon call, both of which
// consume it.
constexpr std::string_view gpu_stuck_text = "GPU のエンコーダーが終わりません";
constexpr std::uint32_t cpu_frame_rate = 30;
constexpr std::uint32_t cpu_bit_rate = 3'000'000;
// At 30 frames a second, 24 queued frames hold 0.8 s of video.
constexpr std::size_t cpu_channel_capacity = 24;
// A software copy with fewer frames than this is not worth keeping.
constexpr std::uint32_t usable_cpu_frames = 5;

std::uint64_t ms_since(Clock::time_point start)
{
    // The steady clock is unaffected by changes to the system time; fractions of a millisecond are
    // cut off.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string ascii_lower(std::string text)
{
    for (auto& c : text) {
        // Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through and the
        // locale plays no part.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Guards adapter_slot; hold it for every access to the slot.
std::mutex& adapter_lock()
{
    static std::mutex lock;
    return lock;
}

// Empty means that the adapter has not been read yet.
std::optional<std::string>& adapter_slot()
{
    static std::optional<std::string> name;
    return name;
}

// The result is also the key that the stored verdict is compared with. The driver version is part
// of it, so a driver update makes an old verdict stop matching and the GPU is tried afresh.
std::string read_adapter_name()
{
    auto adapter = platform::first_hardware_adapter();
    if (!adapter || adapter->description.empty())
        return "unknown";
    if (adapter->driver_version)
        return fmt::format("{}（ドライバー {}）", adapter->description, *adapter->driver_version);
    return adapter->description;
}

std::string seconds_text(std::chrono::milliseconds limit)
{
    // Whole seconds print without decimals: 20000 ms gives "20" and 1500 ms gives "1.5".
    return fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0);
}

// Ends a software engine whose output nobody wants without waiting for it: its writer
// thread finishes the file and then deletes a side file, however long the encoder takes.
void discard_cpu_part(CpuPart part)
{
    // The flag must be set before the close. Closing lets the engine finish, and its thread then
    // reads the flag once; in the other order it could read false and leave the side file behind.
    part.discarded->store(true);
    part.frames.close();
}

// Which encoder each road of `encoder` runs: "GPU 側 {}", "CPU 側 {}", or both.
std::string road_engines_text(ClipEncoder const& encoder)
{
    std::vector<std::string> roads;
    if (encoder.gpu && encoder.gpu->pipeline)
        roads.push_back(fmt::format("GPU 側 {}", encoder.gpu->pipeline->engine()));
    if (encoder.cpu)
        roads.push_back(fmt::format("CPU 側 {}", h264_encoder_name(H264Engine::Software)));
    return fmt::format("{}", fmt::join(roads, "・"));
}

// A hardware road without a graphics card encoder says why each one did not open.
void log_software_road(GpuPipeline const& pipeline)
{
    // The pipeline can itself fall back to the software encoder, so the engine's name is what
    // tells whether a graphics card encoder opened.
    if (pipeline.engine() != h264_encoder_name(H264Engine::Software))
        return;
    std::string reasons = pipeline.declined().empty() ? std::string("試せるエンコーダーがありません") : fmt::format("{}", fmt::join(pipeline.declined(), " / "));
    diag_log(fmt::format("[enc] GPU のエンコーダーを開けないので、GPU 側は {} で書きます: {}",
        h264_encoder_name(H264Engine::Software), reasons));
}

}

std::string_view encoder_override_name(EncoderOverride value)
{
    switch (value) {
    case EncoderOverride::None:
        return "None";
    case EncoderOverride::Software:
        return "Software";
    case EncoderOverride::Hardware:
        return "Hardware";
    case EncoderOverride::HangHardware:
        return "HangHardware";
    case EncoderOverride::HangHardwareOnly:
        return "HangHardwareOnly";
    }
    // Reached only by a value that is none of the enumerators.
    return "None";
}

std::string_view encoder_mode_label(EncoderMode mode)
{
    switch (mode) {
    case EncoderMode::Gpu:
        return "GPU";
    case EncoderMode::GpuWithCpuCopy:
        return "GPU（CPU でも裏で書く）";
    case EncoderMode::Cpu:
        return "CPU";
    }
    return "GPU";
}

EncoderOverride encoder_override_from_env()
{
    // This variable takes precedence. A word it does not recognise is not an error: control falls
    // through to the hang variable below.
    if (auto value = platform::env_var("VELMARIN_ENCODER"); value && utf8::is_valid(*value)) {
        auto word = ascii_lower(std::string(utf8::trim(*value)));
        if (word == "sw" || word == "cpu" || word == "software")
            return EncoderOverride::Software;
        if (word == "hw" || word == "gpu" || word == "hardware")
            return EncoderOverride::Hardware;
    }
    if (auto value = platform::env_var("VELMARIN_FORCE_HW_ENCODER_HANG"); value && utf8::is_valid(*value)) {
        // Unlike the first variable, this one is compared with its case intact, so "YES" does not
        // match.
        std::string_view const word = utf8::trim(*value);
        if (word == "1" || word == "yes" || word == "true")
            return EncoderOverride::HangHardware;
        if (word == "only")
            return EncoderOverride::HangHardwareOnly;
    }
    return EncoderOverride::None;
}

std::string const& gpu_adapter_name()
{
    std::lock_guard guard(adapter_lock());
    auto& slot = adapter_slot();
    // Read once under the lock, so simultaneous first callers cause a single query. An "unknown"
    // result is kept as well.
    if (!slot)
        slot = read_adapter_name();
    return *slot;
}

// Overrides that name a road are settled first, without touching the stored verdict. The rest
// trust the verdict only when it was recorded for this same adapter text; without such a record
// the GPU is tried with a software copy beside it.
EncoderMode choose_encoder_mode(EncoderOverride value, std::string_view gpu_name)
{
    switch (value) {
    case EncoderOverride::Software:
        return EncoderMode::Cpu;
    case EncoderOverride::Hardware:
    case EncoderOverride::HangHardwareOnly:
        return EncoderMode::Gpu;
    case EncoderOverride::None:
    case EncoderOverride::HangHardware:
        break;
    }
    std::optional<std::string> stored_gpu;
    Verdict verdict = Verdict::Unknown;
    {
        // The inner scope releases the verdict lock as soon as the two fields are copied.
        auto guard = lock_encoder_verdict();
        // Without a store `stored_gpu` stays empty, which the check below treats like a different
        // adapter.
        if (auto& store = guard.store()) {
            stored_gpu = store->record.gpu;
            verdict = store->record.verdict;
        }
    }
    if (!stored_gpu || *stored_gpu != gpu_name)
        return EncoderMode::GpuWithCpuCopy;
    switch (verdict) {
    case Verdict::HwOk:
        // A simulated hang keeps the software copy even on a GPU known to work, so that there is a
        // file to fall back on.
        return value == EncoderOverride::HangHardware ? EncoderMode::GpuWithCpuCopy : EncoderMode::Gpu;
    case Verdict::HwHangs:
        return EncoderMode::Cpu;
    case Verdict::Unknown:
        break;
    }
    return EncoderMode::GpuWithCpuCopy;
}

std::filesystem::path cpu_output_path(std::filesystem::path const& path)
{
    auto stem = path.stem().string();
    if (stem.empty())
        stem = "clip";
    return path.parent_path() / (stem + "-cpu.mp4");
}

// Starts the engine on a detached thread and returns the caller's ends of its two channels: frames
// go in, and one result comes out. `main` must answer through the result sender, since
// finish_cpu_encoder waits for that. `side_file` marks a file that may be deleted when the copy
// turns out not to be needed.
Result<CpuPart> start_cpu_encoder(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
    bool side_file, CpuEngineMain const& main)
{
    auto [frame_tx, frame_rx] = make_channel<CpuFrame>(cpu_channel_capacity);
    auto [result_tx, result_rx] = make_channel<CpuWriteResult>();
    // Enough buffers for a full channel, the frame being written and the one being made.
    auto buffers = std::make_shared<FramePool>(std::size_t(width) * height * 3 / 2, cpu_channel_capacity + 2);
    H264WriterSettings settings { path, width, height, cpu_frame_rate, 1, cpu_bit_rate, buffers, clip_software_encoding };
    // The lambda below is not mutable, so its captures are const. Going through a pointer still
    // allows the channel ends to be moved into `main`.
    auto rx = std::make_shared<ChannelReceiver<CpuFrame>>(std::move(frame_rx));
    auto tx = std::make_shared<ChannelSender<CpuWriteResult>>(std::move(result_tx));
    auto discarded = std::make_shared<std::atomic<bool>>(false);
    try {
        // Not joined: a finish waits for the engine's answer only up to its limit, and an
        // encoder call can hang.
        spawn_thread("velmarin-cpu-encoder", [settings, rx, tx, main, side_file, discarded] {
            // Before the encoder is opened: the threads it starts take this priority. A
            // refusal leaves the engine at normal priority, which still works.
            (void)platform::lower_current_thread_below_normal();
            main(settings, std::move(*rx), std::move(*tx));
            // Checked only after `main` has returned, because the discard can come at any moment
            // until then. For a file that is the clip itself the flag has no effect.
            if (side_file && discarded->load())
                platform::remove_file_quiet(settings.path);
        }).detach();
    } catch (std::system_error const&) {
        return fail("CPU の書き出しのスレッドを作れません");
    }
    // The flag and the buffer pool are shared with the thread, so they outlive whichever side ends
    // first.
    return CpuPart { std::move(result_rx), std::move(frame_tx), path, side_file, std::move(buffers), std::move(discarded) };
}

CpuWriteResult finish_cpu_encoder(CpuPart part, std::chrono::milliseconds limit)
{
    // Closing tells the engine that no more frames will come. It has to precede the wait, or the
    // engine would go on expecting frames until the limit ran out.
    part.frames.close();
    auto [status, result] = part.result.receive_for(limit);
    if (status == ReceiveStatus::Value)
        return std::move(*result);
    // The sender was destroyed without an answer, so waiting any longer would be pointless.
    if (status == ReceiveStatus::Closed)
        return fail("CPU の書き出しが結果を返さずに終わりました");
    // The detached thread goes on after this and may still be writing its file.
    return fail(fmt::format("CPU の書き出しが {} 秒で終わりません", seconds_text(limit)));
}

// Written out by hand because of the resets in the body. Every field has to be listed here: one
// left out would silently take its default value in the moved-to encoder.
ClipEncoder::ClipEncoder(ClipEncoder&& other) noexcept
    : gpu(std::move(other.gpu))
    , cpu(std::move(other.cpu))
    , gpu_name(std::move(other.gpu_name))
    , path(std::move(other.path))
    , nv12_ms(other.nv12_ms)
    , width(other.width)
    , height(other.height)
    , frames(other.frames)
    , mode(other.mode)
    , override_value(other.override_value)
    , limits(other.limits)
{
    // A moved-from optional still counts as holding a value. The reset empties it, so the source's
    // destructor finds no engines to wind down.
    other.gpu.reset();
    other.cpu.reset();
}

ClipEncoder::~ClipEncoder()
{
    // Abandoned without finish: wind both engines down without blocking the caller.
    if (gpu && gpu->pipeline) {
        auto pipeline = std::shared_ptr<GpuPipeline>(std::move(gpu->pipeline));
        try {
            spawn_thread("velmarin-encoder-drop", [pipeline]() mutable { pipeline.reset(); }).detach();
        } catch (std::system_error const&) {
        }
    }
    gpu.reset();
    if (cpu && cpu->frames) {
        // Deletes only a side file. When the software engine was writing the clip itself, that
        // file stays; removing it is the job of abandon_clip_encoder.
        discard_cpu_part(std::move(*cpu));
    }
    cpu.reset();
}

Result<ClipEncoder> open_clip_encoder(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
    EncoderOverride value, EncoderTimeLimits limits, ClipEngines const& engines)
{
    ClipEncoder encoder;
    // Kept for the whole clip, so the verdict noted at the end is filed under the same name that
    // the mode was chosen with.
    encoder.gpu_name = gpu_adapter_name();
    encoder.mode = choose_encoder_mode(value, encoder.gpu_name);
    encoder.path = path;
    encoder.width = width;
    encoder.height = height;
    encoder.override_value = value;
    encoder.limits = limits;
    auto const started = Clock::now();

    if (encoder.mode == EncoderMode::Gpu || encoder.mode == EncoderMode::GpuWithCpuCopy) {
        auto pipeline = GpuPipeline::create(path, width, height, engines.hardware, clip_software_encoding);
        if (pipeline) {
            log_software_road(**pipeline);
            encoder.gpu = GpuPart { std::move(*pipeline), std::nullopt };
        } else {
            diag_log(fmt::format("[enc] GPU のエンコーダーを作れないので、CPU で書きます: {}", pipeline.error().full_text()));
            // Clears whatever the failed attempt may have left, since the software engine is about
            // to write to the same path.
            platform::remove_file_quiet(path);
            // Sends control into the first branch below. This also turns GPU with a copy into
            // plain CPU, which writes to `path` and not to the side file.
            encoder.mode = EncoderMode::Cpu;
        }
    }
    if (encoder.mode == EncoderMode::Cpu) {
        // Here the software engine is the only road, so its failure fails the opening.
        encoder.cpu = TRY(start_cpu_encoder(path, width, height, false, engines.cpu_main));
    } else if (encoder.mode == EncoderMode::GpuWithCpuCopy) {
        auto part = start_cpu_encoder(cpu_output_path(path), width, height, true, engines.cpu_main);
        if (part) {
            encoder.cpu = std::move(*part);
        } else {
            diag_log(fmt::format("[enc] CPU の書き出しを始められないので、GPU だけで書きます: {}", part.error().full_text()));
            // The copy is optional: without it the clip goes on as GPU only, and the finish then
            // uses the limit for a GPU on its own.
            encoder.mode = EncoderMode::Gpu;
        }
    }
    std::string note;
    if (value != EncoderOverride::None)
        note = fmt::format("・試験の切り替え {}", encoder_override_name(value));
    diag_log(fmt::format("[enc] 書き出し: {}（{}x{}・{}・{}{}・{} ms）", encoder_mode_label(encoder.mode), width, height,
        encoder.gpu_name, road_engines_text(encoder), note, ms_since(started)));
    return encoder;
}

// Takes bottom-up BGRA rows and gives them to each running road. A failure of the GPU road, or of
// the only CPU road, is returned and the frame is not counted; a failing background copy is merely
// dropped.
Result<void> submit_frame(ClipEncoder& encoder, std::span<std::uint8_t const> bgra, std::int64_t timestamp)
{
    std::size_t const w = encoder.width;
    std::size_t const h = encoder.height;
    // NV12 stores colour at half the width and half the height, so both must be even. At 1920x1080
    // the BGRA data has to hold at least 8,294,400 bytes.
    bool const convertible = w != 0 && h != 0 && w % 2 == 0 && h % 2 == 0 && bgra.size() >= w * h * 4;
    // The CPU engine's NV12 frame: a copy of the GPU engine's when both run, so the frame
    // is converted once.
    std::vector<std::uint8_t> cpu_nv12;
    auto convert = [&](std::vector<std::uint8_t>& nv12) {
        auto const started = Clock::now();
        bgra_to_nv12_into(bgra, encoder.width, encoder.height, RowOrder::BottomUp, nv12);
        encoder.nv12_ms += ms_since(started);
    };
    if (encoder.gpu) {
        auto& gpu = *encoder.gpu;
        // The GPU road's times count from its first frame, which therefore gets 0. The software
        // engine receives the timestamp unchanged.
        if (!gpu.first_time)
            gpu.first_time = timestamp;
        std::int64_t const time = timestamp - *gpu.first_time;
        Result<void> queued;
        if (convertible) {
            auto nv12 = gpu.pipeline->take_nv12_buffer();
            convert(nv12);
            if (encoder.cpu) {
                cpu_nv12 = encoder.cpu->buffers->take();
                // Must happen before the buffer is moved into the pipeline. std::copy does not
                // grow its target, so the pool's buffer has to be full size already.
                std::copy(nv12.begin(), nv12.end(), cpu_nv12.begin());
            }
            queued = gpu.pipeline->queue_nv12(std::move(nv12), time);
        } else {
            // The worker refuses a picture of the wrong size with its own error.
            queued = gpu.pipeline->queue_frame(std::vector<std::uint8_t>(bgra.begin(), bgra.end()), RowOrder::BottomUp, time);
        }
        if (!queued)
            return fail(fmt::format("フレームを書き込めません: {}", queued.error().full_text()));
    }
    if (encoder.cpu) {
        if (!convertible)
            return fail("フレームの大きさが合いません");
        // Still empty when there is no GPU road, so the conversion has to be done here.
        if (cpu_nv12.empty()) {
            cpu_nv12 = encoder.cpu->buffers->take();
            convert(cpu_nv12);
        }
        // A true result means the engine no longer takes frames. Finishing it fetches the reason.
        if (encoder.cpu->frames.send(CpuFrame { std::move(cpu_nv12), timestamp })) {
            CpuPart part = std::move(*encoder.cpu);
            // With the part gone, later frames skip this road.
            encoder.cpu.reset();
            auto ended = finish_cpu_encoder(std::move(part), encoder.limits.cpu_during_recording);
            std::string text = ended ? std::string() : ended.error().full_text();
            // Fatal only where the software engine writes the clip itself. Otherwise the mode
            // keeps its value, and the finish still applies the limit meant for a GPU with a copy.
            if (encoder.mode == EncoderMode::Cpu)
                return fail(fmt::format("CPU の書き出しに失敗: {}", text));
            diag_log(fmt::format("[enc] 裏の CPU の書き出しに失敗（GPU の方だけにします）: {}", text));
        }
    }
    ++encoder.frames;
    return {};
}

Result<void> submit_gpu_surface(ClipEncoder& encoder, GpuSurface surface, std::int64_t capture_time)
{
    // Refused while a software copy is wanted, because this path feeds the GPU pipeline alone and
    // the copy would miss the frame.
    if (encoder.mode != EncoderMode::Gpu || !encoder.gpu)
        return fail("GPU だけで書くときにしか面を渡せません");
    auto& gpu = *encoder.gpu;
    if (surface.width != encoder.width || surface.height != encoder.height)
        return fail("フレームの大きさが合いません");
    if (!gpu.first_time)
        gpu.first_time = capture_time;
    // The pixels are moved, not copied, and their rows run top to bottom, unlike those given to
    // submit_frame.
    return gpu.pipeline->queue_frame(std::move(surface.bgra), RowOrder::TopDown, capture_time - *gpu.first_time);
}

// Finishes the GPU road first and looks at the software road only if that did not succeed. A
// finished GPU file wins, then a software file with enough frames; with neither, the call fails.
Result<EncodedClip> finish_clip_encoder(ClipEncoder encoder)
{
    auto const started = Clock::now();
    auto const label = encoder_mode_label(encoder.mode);
    diag_log(fmt::format("[enc] 仕上げます: {}（{} コマ・NV12 への変換 計 {} ms）", label, encoder.frames, encoder.nv12_ms));
    // Both parts are taken out so that the encoder's destructor finds nothing left to wind down.
    std::optional<GpuPart> gpu = std::move(encoder.gpu);
    encoder.gpu.reset();
    std::optional<CpuPart> cpu = std::move(encoder.cpu);
    encoder.cpu.reset();

    enum class GpuOutcome : std::uint8_t {
        None,
        Done,
        Failed,
        Hung,
    };
    GpuOutcome gpu_outcome = GpuOutcome::None;
    std::uint64_t waited = 0;
    if (gpu && gpu->pipeline) {
        auto const limit = encoder.mode == EncoderMode::GpuWithCpuCopy ? encoder.limits.gpu_with_copy : encoder.limits.gpu_alone;
        bool const hang = encoder.override_value == EncoderOverride::HangHardware
            || encoder.override_value == EncoderOverride::HangHardwareOnly;
        auto [answer_tx, answer_rx] = make_channel<Result<void>>();
        auto pipeline = std::shared_ptr<GpuPipeline>(std::move(gpu->pipeline));
        auto tx = std::make_shared<ChannelSender<Result<void>>>(std::move(answer_tx));
        bool started_thread = true;
        try {
            // The finish thread owns the pipeline: when it never answers it is left
            // running on its own, and nothing else touches the pipeline or its file.
            spawn_thread("velmarin-encoder-finish", [pipeline, tx, hang]() mutable {
                if (hang) {
                    // The simulated hang keeps `tx` alive without sending, so the caller's wait
                    // runs its full limit as with a stuck encoder.
                    for (;;)
                        std::this_thread::sleep_for(std::chrono::seconds(3600));
                }
                auto finished = pipeline->finish();
                // Released before the answer is sent, so a caller that receives it knows the
                // pipeline is gone.
                pipeline.reset();
                (void)tx->send(std::move(finished));
            }).detach();
        } catch (std::system_error const&) {
            started_thread = false;
        }
        // Leaves the thread as the only owner. If it ends without answering, its sender goes with
        // it and the wait below stops early.
        pipeline.reset();
        tx.reset();
        std::optional<Result<void>> answer;
        if (started_thread) {
            auto [status, value] = answer_rx.receive_for(limit);
            if (status == ReceiveStatus::Value)
                answer = std::move(value);
        }
        waited = ms_since(started);
        // The first test asks whether an answer came, the second whether it was a success.
        if (answer && *answer) {
            diag_log(fmt::format("[enc] GPU の仕上げ: 終わりました（{} ms）", waited));
            note_gpu_finished(encoder.gpu_name);
            gpu_outcome = GpuOutcome::Done;
        } else if (answer) {
            diag_log(fmt::format("[enc] GPU の仕上げに失敗（{} ms）: {}", waited, answer->error().full_text()));
            // An ordinary failure notes nothing, so the stored verdict for this adapter stays as
            // it was.
            gpu_outcome = GpuOutcome::Failed;
        } else {
            diag_log(fmt::format("[spout] {}（{} ms）。このスレッドは切り離します", gpu_stuck_text, waited));
            note_gpu_hang(encoder.gpu_name, waited);
            gpu_outcome = GpuOutcome::Hung;
        }
    }

    std::optional<std::filesystem::path> usable_cpu;
    std::optional<std::string> cpu_error;
    bool cpu_side_file = false;
    if (cpu && cpu->frames) {
        cpu_side_file = cpu->side_file;
        if (gpu_outcome == GpuOutcome::Done) {
            // The copy is not needed any more. It is deleted by its own thread, and the caller
            // does not wait for that.
            discard_cpu_part(std::move(*cpu));
        } else {
            auto const wait_started = Clock::now();
            // Copied first, because the part is moved away in the next statement.
            auto cpu_path = cpu->path;
            auto result = finish_cpu_encoder(std::move(*cpu), encoder.limits.cpu_finish);
            if (!result) {
                diag_log(fmt::format("[enc] CPU の仕上げに失敗: {}", result.error().full_text()));
                cpu_error = result.error().full_text();
            } else {
                diag_log(fmt::format("[enc] CPU の仕上げ: 終わりました（{} コマ・{} KB・符号化 計 {} ms・最後のコマから {} ms・待った {} ms）",
                    result->frames, result->file_bytes / 1024, result->write_ms, result->finish_ms, ms_since(wait_started)));
                // Applies to CPU-only clips too: one of 4 frames is not used, and the call ends
                // with the general error below.
                if (result->frames >= usable_cpu_frames)
                    usable_cpu = cpu_path;
            }
        }
    }
    cpu.reset();

    if (gpu_outcome == GpuOutcome::Done)
        return EncodedClip { encoder.path, "GPU" };
    if (usable_cpu && !cpu_side_file)
        return EncodedClip { encoder.path, "CPU" };
    if (usable_cpu && cpu_side_file) {
        diag_log(fmt::format("[enc] CPU で書いた方を使います（{}）", usable_cpu->string()));
        // The clip then lies under the "-cpu.mp4" name, so the caller must use the returned path
        // and not the one it opened with. Whatever the GPU left at the original path is not
        // removed here.
        return EncodedClip { *usable_cpu, "CPU" };
    }
    if (gpu_outcome == GpuOutcome::Hung)
        return fail(fmt::format("{}（{} ms）。次の 1 本からは CPU で書きます", gpu_stuck_text, waited));
    return fail(fmt::format("エンコードの終了に失敗しました{}", cpu_error ? fmt::format("（{}）", *cpu_error) : std::string()));
}

// Stops both roads, then deletes their files. Unlike the destructor it waits for the engines, up
// to their limits, so that they have normally let go of the files before the removal.
void abandon_clip_encoder(ClipEncoder encoder)
{
    std::optional<GpuPart> gpu = std::move(encoder.gpu);
    encoder.gpu.reset();
    std::optional<CpuPart> cpu = std::move(encoder.cpu);
    encoder.cpu.reset();
    // The software engine writes its file whole once its frames end: it finishes while the
    // hardware engine stops.
    bool const cpu_running = cpu && cpu->frames;
    if (cpu_running)
        cpu->frames.close();
    if (gpu && gpu->pipeline) {
        auto const limit = encoder.mode == EncoderMode::GpuWithCpuCopy ? encoder.limits.gpu_with_copy : encoder.limits.gpu_alone;
        auto [stopped_tx, stopped_rx] = make_channel<bool>();
        auto pipeline = std::shared_ptr<GpuPipeline>(std::move(gpu->pipeline));
        auto tx = std::make_shared<ChannelSender<bool>>(std::move(stopped_tx));
        try {
            // Releasing an unfinished pipeline cancels it and waits for its worker; a worker
            // stuck in its encoder is left to that thread.
            spawn_thread("velmarin-encoder-drop", [pipeline, tx]() mutable {
                pipeline.reset();
                (void)tx->send(true); // nobody may wait any more
            }).detach();
            // The thread must hold the last reference. One kept here would turn its reset into a
            // mere count change, and the signal would arrive with the pipeline still alive.
            pipeline.reset();
            tx.reset();
            (void)stopped_rx.receive_for(limit);
        } catch (std::system_error const&) {
            pipeline.reset(); // no thread to spare: stopped here
        }
    }
    if (cpu_running)
        (void)finish_cpu_encoder(std::move(*cpu), encoder.limits.cpu_finish); // its file goes either way
    // Comes last, since an engine still running could write its file again. Both names are removed
    // whatever the mode was, and the copy's file may not exist.
    platform::remove_file_quiet(encoder.path);
    platform::remove_file_quiet(cpu_output_path(encoder.path));
}

namespace testing_hooks {
void set_gpu_adapter_name(std::optional<std::string> name)
{
    std::lock_guard guard(adapter_lock());
    // An empty optional clears the slot, so the next gpu_adapter_name call reads the real adapter
    // again.
    adapter_slot() = std::move(name);
}
}

}
