// SPDX-License-Identifier: MIT
#include "core/small_video/h264_writer.h"

#include "core/small_video/av_support.h"
#include "core/small_video/mp4_rewrite.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace velmarin {

// Encodes NV12 frames to H.264 and muxes them into MP4, either straight into a file or into a
// growing string. open_writer takes a hold on the FFmpeg libraries, then sets up the output,
// encoder, stream and header. write_nv12_sample copies a sample into one reused frame, sends it
// and drains the packets that are ready; finalize_h264_writer flushes the encoder and writes the
// trailer. These steps share H264Writer::Impl, whose members free themselves when a step fails.
// cpu_writer_main runs the sequence for a channel of frames and saves the result with its moov box
// in front.
struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const { av::loaded().av_buffer_unref(&buffer); }
};
using BufferRef = std::unique_ptr<AVBufferRef, BufferDeleter>;

namespace {

// A growing file in memory: the muxer writes, seeks back to patch sizes, and writes on.
struct MemoryFile {
    std::string bytes;
    // Where the next write lands. A seek may put it past the end; the next write then grows the
    // string and the gap is filled with zero bytes.
    std::size_t at { 0 };

    static int write(void* opaque, std::uint8_t* data, int size)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        auto const count = static_cast<std::size_t>(std::max(size, 0));
        // Grows the string only for the part that runs past its end. With 100 bytes held, 8 bytes
        // written at 40 patch in place, while 8 bytes written at 96 make it 104 long.
        if (file->bytes.size() < file->at + count)
            file->bytes.resize(file->at + count);
        std::memcpy(file->bytes.data() + file->at, data, count);
        file->at += count;
        return size;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        auto const size = static_cast<std::int64_t>(file->bytes.size());
        std::int64_t target = 0;
        // AVSEEK_FORCE is a flag added to the mode, so it is masked off first. AVSEEK_SIZE is a
        // question rather than a move: it returns the length and leaves the position alone.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = static_cast<std::int64_t>(file->at) + offset;
            break;
        case SEEK_END:
            target = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (target < 0)
            return AVERROR(EINVAL);
        file->at = static_cast<std::size_t>(target);
        return target;
    }
};

// The I/O context of a memory file, with its buffer.
struct MemoryIoDeleter {
    void operator()(AVIOContext* io) const
    {
        // Freeing the context does not free its buffer. The pointer is read from the context
        // because libavformat may have replaced the buffer that was first handed over.
        auto const& ff = av::loaded();
        ff.av_freep(&io->buffer);
        ff.avio_context_free(&io);
    }
};
using MemoryIo = std::unique_ptr<AVIOContext, MemoryIoDeleter>;

constexpr int memory_io_buffer_bytes = 64 * 1024;

}

// The order of the members is the order of cleanup, reversed: the packet, pool, device, frame and
// codec go before the output, and the output before the I/O context and the memory file it writes
// to. The deleters call through the loaded table, so the hold has to go last.
struct H264Writer::Impl {
    av::Hold libraries; // first: freed after every object below
    // With a file in memory: the file and its I/O context, which outlive the output.
    std::unique_ptr<MemoryFile> memory;
    MemoryIo memory_io;
    av::OutputContext output;
    av::CodecContext codec;
    av::Frame frame;
    // With a hardware encoder: its device and pool of frames; every frame is uploaded.
    BufferRef hw_device;
    BufferRef hw_frames;
    av::Packet packet;
    // Belongs to the output context and is freed with it.
    AVStream* stream { nullptr };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    // Durations by presentation time: the encoder reorders frames and forgets durations.
    std::map<std::int64_t, std::int64_t> durations;
    // Set as soon as finalizing starts, so after a failed attempt the writer takes neither more
    // samples nor a second finalize.
    bool finished { false };

    // Moves every packet the encoder has ready into the file.
    Result<void> drain(std::string_view step)
    {
        auto const& ff = av::loaded();
        for (;;) {
            int code = ff.avcodec_receive_packet(codec.get(), packet.get());
            // Neither code is a failure: EAGAIN means the encoder wants another frame first, and
            // EOF means that a flush has delivered its last packet.
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return {};
            if (code < 0)
                return fail(av::step_error(step, code));
            // The lookup has to come before the rescale below, while pts is still in the units the
            // caller used as the key. Packets may come out in another order than the frames went
            // in, so the key is the time and not a position. Erasing the entry keeps the map down
            // to frames still inside the encoder.
            if (auto it = durations.find(packet->pts); it != durations.end()) {
                packet->duration = it->second;
                durations.erase(it);
            }
            // The muxer may change the stream's time base when it writes the header, so the two
            // clocks are not assumed to be equal.
            ff.av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            code = ff.av_interleaved_write_frame(output.get(), packet.get());
            // Runs before the check of the result, so the packet is empty for its next use on both
            // paths.
            ff.av_packet_unref(packet.get());
            if (code < 0)
                return fail(av::step_error(step, code));
        }
    }
};

H264Writer::H264Writer(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
// These are defaulted here, below the definition of Impl, because destroying a unique_ptr needs
// the complete type.
H264Writer::H264Writer(H264Writer&&) noexcept = default;
H264Writer& H264Writer::operator=(H264Writer&&) noexcept = default;
H264Writer::~H264Writer() = default;

Result<H264Writer> open_h264_writer(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
    std::uint32_t fps_num, std::uint32_t fps_den, std::uint32_t bit_rate)
{
    return open_h264_writer_on(H264Encoder {}, path, width, height, fps_num, fps_den, bit_rate);
}

std::string_view h264_encoder_name(H264Engine engine)
{
    switch (engine) {
    case H264Engine::Vaapi:
        return "h264_vaapi";
    case H264Engine::Nvenc:
        return "h264_nvenc";
    // An invalid engine falls back to the software encoder, and set_stream_format groups the two
    // in the same way.
    case H264Engine::Software:
    case H264Engine::Invalid:
        break;
    }
    return "libx264";
}

namespace {

// Where a writer puts its file.
enum class Output : std::uint8_t {
    Invalid = 0,
    File,
    Memory,
};

// The step names that failures report, one for each stage of opening a writer.
constexpr std::string_view open_step = "MFCreateSinkWriterFromURL";
constexpr std::string_view stream_step = "AddStream(H.264)";
constexpr std::string_view input_step = "SetInputMediaType(NV12)";

// The frames the hardware encoder's pool holds from the start.
constexpr int vaapi_pool_frames = 20;

// The MP4 output: straight into the file at `path`, or into a file in memory.
Result<void> open_output(H264Writer::Impl& impl, Output target, std::filesystem::path const& path)
{
    auto const& ff = av::loaded();
    AVFormatContext* raw_output = nullptr;
    int code = ff.avformat_alloc_output_context2(&raw_output, nullptr, "mp4", target == Output::File ? path.c_str() : nullptr);
    // A missing context without an error code is reported as AVERROR_UNKNOWN, since a code of zero
    // or more would not describe a failure.
    if (code < 0 || !raw_output)
        return fail(av::step_error(open_step, code < 0 ? code : AVERROR_UNKNOWN));
    impl.output.reset(raw_output);
    if (target == Output::File) {
        // From here the output's deleter closes the file if a later step of opening fails.
        code = ff.avio_open(&impl.output->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (code < 0)
            return fail(av::step_error(open_step, code));
        return {};
    }
    impl.memory = std::make_unique<MemoryFile>();
    auto* buffer = static_cast<unsigned char*>(ff.av_malloc(memory_io_buffer_bytes));
    if (!buffer)
        return fail(av::step_error(open_step, AVERROR(ENOMEM)));
    // The 1 makes the context writable, and the null is the read callback, which a pure output
    // does not need. Once this succeeds the buffer is freed through MemoryIoDeleter; until then it
    // has to be freed by hand, as below.
    impl.memory_io.reset(ff.avio_alloc_context(buffer, memory_io_buffer_bytes, 1, impl.memory.get(), nullptr,
        &MemoryFile::write, &MemoryFile::seek));
    if (!impl.memory_io) {
        ff.av_free(buffer);
        return fail(av::step_error(open_step, AVERROR(ENOMEM)));
    }
    // The muxer goes back to patch the media box's size, as it does in a file.
    impl.memory_io->seekable = AVIO_SEEKABLE_NORMAL;
    impl.output->pb = impl.memory_io.get();
    // Tells the output's deleter to leave pb alone. Without the flag it would close a context that
    // memory_io also frees.
    impl.output->flags |= AVFMT_FLAG_CUSTOM_IO;
    return {};
}

// The pixel format the engine's encoder is fed: surfaces of the device for VAAPI, else NV12.
AVPixelFormat input_format(H264Engine engine) { return engine == H264Engine::Vaapi ? AV_PIX_FMT_VAAPI : AV_PIX_FMT_NV12; }

// The encoder of the engine, when it takes the frames of this size.
Result<AVCodec const*> find_encoder(H264Engine engine, std::uint32_t width, std::uint32_t height)
{
    std::string const encoder_name(h264_encoder_name(engine));
    AVCodec const* encoder = av::loaded().avcodec_find_encoder_by_name(encoder_name.c_str());
    if (!encoder)
        return fail(av::step_error(stream_step, fmt::format("{} がありません", encoder_name)));
    bool takes_input = false;
    // The list ends with AV_PIX_FMT_NONE. An encoder without a list leaves takes_input false and
    // is refused.
    for (auto const* f = encoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f)
        takes_input = takes_input || *f == input_format(engine);
    if (!takes_input)
        return fail(av::step_error(input_step, "NV12 を受け付けません"));
    // NV12 stores one colour pair for each 2x2 block of pixels, so both sides must be even.
    // 1920x1080 passes and 1921x1080 does not.
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 || width > av::max_side || height > av::max_side)
        return fail(av::step_error(input_step, "大きさがおかしい " + std::to_string(width) + "x" + std::to_string(height)));
    return encoder;
}

// The hardware encoder's device and its pool of NV12 frames, handed to the codec.
Result<void> attach_vaapi_frames(H264Writer::Impl& impl, std::string const& device)
{
    auto const& ff = av::loaded();
    AVCodecContext* c = impl.codec.get();
    AVBufferRef* raw_device = nullptr;
    // An empty device name becomes null, which leaves the choice of device to the library.
    int code = ff.av_hwdevice_ctx_create(&raw_device, AV_HWDEVICE_TYPE_VAAPI, device.empty() ? nullptr : device.c_str(), nullptr, 0);
    if (code < 0)
        return fail(av::step_error(stream_step, code));
    impl.hw_device.reset(raw_device);
    impl.hw_frames.reset(ff.av_hwframe_ctx_alloc(impl.hw_device.get()));
    if (!impl.hw_frames)
        return fail(av::step_error(input_step, AVERROR(ENOMEM)));
    // The buffer's data is the pool's description. Its formats and sizes have to be filled in
    // before av_hwframe_ctx_init, which builds the pool from them.
    auto* pool = reinterpret_cast<AVHWFramesContext*>(impl.hw_frames->data);
    pool->format = AV_PIX_FMT_VAAPI;
    pool->sw_format = AV_PIX_FMT_NV12;
    pool->width = static_cast<int>(impl.width);
    pool->height = static_cast<int>(impl.height);
    pool->initial_pool_size = vaapi_pool_frames;
    code = ff.av_hwframe_ctx_init(impl.hw_frames.get());
    if (code < 0)
        return fail(av::step_error(input_step, code));
    // The codec gets a reference of its own, which it drops when it is freed; the one in impl
    // stays for taking surfaces while writing. It has to be set before the codec is opened.
    c->hw_frames_ctx = ff.av_buffer_ref(impl.hw_frames.get());
    if (!c->hw_frames_ctx)
        return fail(av::step_error(input_step, AVERROR(ENOMEM)));
    return {};
}

// Main profile, BT.709 limited range, progressive, times in 100-ns units.
void set_stream_format(AVCodecContext* c, H264Encoder const& encoder, std::uint32_t fps_num, std::uint32_t fps_den,
    std::uint32_t bit_rate)
{
    // Sample times go in unscaled: one second is 10,000,000 ticks.
    c->time_base = av::hundred_ns;
    // A zero in either part is raised to 1, so the rate is never a fraction with a zero in it.
    c->framerate = AVRational { static_cast<int>(std::max<std::uint32_t>(fps_num, 1)), static_cast<int>(std::max<std::uint32_t>(fps_den, 1)) };
    c->sample_aspect_ratio = AVRational { 1, 1 };
    c->bit_rate = bit_rate;
    c->profile = FF_PROFILE_H264_MAIN;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->field_order = AV_FIELD_PROGRESSIVE;
    auto const& ff = av::loaded();
    switch (encoder.engine) {
    case H264Engine::Software:
    case H264Engine::Invalid:
        // 0 asks for as many encoder threads as the machine offers (the library's default is one).
        c->thread_count = static_cast<int>(encoder.software.threads);
        ff.av_opt_set(c->priv_data, "profile", "main", 0);
        // A recording runs next to the game: the fastest preset that still gives a clean
        // picture at the bit rates used here.
        ff.av_opt_set(c->priv_data, "preset", "veryfast", 0);
        // Over the preset: one sub-pixel refinement pass of the motion search instead of two.
        if (encoder.software.quick_search)
            ff.av_opt_set(c->priv_data, "x264-params", "subme=1", 0);
        break;
    case H264Engine::Nvenc:
        ff.av_opt_set(c->priv_data, "profile", "main", 0);
        // The card's middle preset: the encoding costs the processor nothing either way.
        ff.av_opt_set(c->priv_data, "preset", "p4", 0);
        break;
    case H264Engine::Vaapi:
        break;
    }
}

// Opens the codec and adds the video stream that carries its packets.
Result<void> open_codec_and_stream(H264Writer::Impl& impl, AVCodec const* encoder)
{
    auto const& ff = av::loaded();
    AVCodecContext* c = impl.codec.get();
    // MP4 keeps the H.264 parameter sets in its header rather than in the packets. The encoder has
    // to know this before it is opened.
    if (impl.output->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int code = ff.avcodec_open2(c, encoder, nullptr);
    if (code < 0)
        return fail(av::step_error(stream_step, code));
    impl.stream = ff.avformat_new_stream(impl.output.get(), nullptr);
    if (!impl.stream)
        return fail(av::step_error(stream_step, AVERROR(ENOMEM)));
    impl.stream->time_base = av::hundred_ns;
    impl.stream->avg_frame_rate = c->framerate;
    impl.stream->sample_aspect_ratio = c->sample_aspect_ratio;
    // Copied after the open, because opening the encoder is what produces the parameter sets and
    // final settings the header needs.
    code = ff.avcodec_parameters_from_context(impl.stream->codecpar, c);
    if (code < 0)
        return fail(av::step_error(stream_step, code));
    return {};
}

// The NV12 frame that every sample is copied into, and the packet the encoder fills.
Result<void> allocate_frame_and_packet(H264Writer::Impl& impl)
{
    auto const& ff = av::loaded();
    impl.frame.reset(ff.av_frame_alloc());
    impl.packet.reset(ff.av_packet_alloc());
    if (!impl.frame || !impl.packet)
        return fail(av::step_error(input_step, AVERROR(ENOMEM)));
    // av_frame_get_buffer sizes the planes from these three fields, so they come first. The format
    // is NV12 for VAAPI too, since the samples arrive in ordinary memory and are uploaded from
    // this frame.
    impl.frame->format = AV_PIX_FMT_NV12;
    impl.frame->width = impl.codec->width;
    impl.frame->height = impl.codec->height;
    int const code = ff.av_frame_get_buffer(impl.frame.get(), 0);
    if (code < 0)
        return fail(av::step_error(input_step, code));
    return {};
}

Result<H264Writer> open_writer(H264Encoder const& chosen, Output target, std::filesystem::path const& path,
    std::uint32_t width, std::uint32_t height, std::uint32_t fps_num, std::uint32_t fps_den, std::uint32_t bit_rate)
{
    // The hold comes before the first use of the table, and moving it into Impl keeps the
    // libraries open for the writer's whole life.
    auto impl = std::make_unique<H264Writer::Impl>(TRY(av::hold_for(open_step)));
    auto const& ff = av::loaded();
    impl->width = width;
    impl->height = height;
    TRY(open_output(*impl, target, path));

    AVCodec const* encoder = TRY(find_encoder(chosen.engine, width, height));
    impl->codec.reset(ff.avcodec_alloc_context3(encoder));
    if (!impl->codec)
        return fail(av::step_error(stream_step, AVERROR(ENOMEM)));
    AVCodecContext* c = impl->codec.get();
    c->width = static_cast<int>(width);
    c->height = static_cast<int>(height);
    c->pix_fmt = input_format(chosen.engine);
    if (chosen.engine == H264Engine::Vaapi)
        TRY(attach_vaapi_frames(*impl, chosen.device));
    set_stream_format(c, chosen, fps_num, fps_den, bit_rate);
    TRY(open_codec_and_stream(*impl, encoder));
    TRY(allocate_frame_and_packet(*impl));

    AVDictionary* options = nullptr;
    // Makes one tick of the MP4 track 100 ns, so sample times reach the file without rounding.
    ff.av_dict_set(&options, "video_track_timescale", "10000000", 0);
    int const code = ff.avformat_write_header(impl->output.get(), &options);
    // The muxer leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    ff.av_dict_free(&options);
    if (code < 0)
        return fail(av::step_error("BeginWriting", code));
    return H264Writer(std::move(impl));
}
}

Result<H264Writer> open_h264_writer_on(H264Encoder const& encoder, std::filesystem::path const& path, std::uint32_t width,
    std::uint32_t height, std::uint32_t fps_num, std::uint32_t fps_den, std::uint32_t bit_rate)
{
    return open_writer(encoder, Output::File, path, width, height, fps_num, fps_den, bit_rate);
}

Result<H264Writer> open_h264_memory_writer(std::uint32_t width, std::uint32_t height, std::uint32_t fps_num,
    std::uint32_t fps_den, std::uint32_t bit_rate, SoftwareEncoding software)
{
    return open_writer(H264Encoder { H264Engine::Software, {}, software }, Output::Memory, {}, width, height, fps_num,
        fps_den, bit_rate);
}

Result<void> write_nv12_sample(H264Writer& writer, std::span<std::uint8_t const> nv12, std::int64_t time,
    std::int64_t duration)
{
    constexpr std::string_view step = "WriteSample";
    auto& w = writer.impl();
    if (w.finished)
        return fail(av::step_error(step, "書き終わっています"));
    auto const& ff = av::loaded();
    std::size_t const width = w.width;
    std::size_t const height = w.height;
    // A full brightness plane plus a half-size colour plane: 1920x1080 needs 3,110,400 bytes. A
    // longer buffer is accepted and its extra bytes are ignored.
    if (nv12.size() < width * height * 3 / 2)
        return fail(av::step_error(step, "コマのバイト数が足りません"));
    AVFrame* frame = w.frame.get();
    // The encoder may still hold the buffer of the previous sample. In that case this gives the
    // frame a new one, so the copy below does not overwrite a picture waiting to be encoded.
    int code = ff.av_frame_make_writable(frame);
    if (code < 0)
        return fail(av::step_error(step, code));
    std::uint8_t const* source = nv12.data();
    // Copied row by row because the frame's rows may be padded: linesize can be larger than width,
    // while the source is packed tightly.
    for (std::size_t row = 0; row < height; ++row)
        std::memcpy(frame->data[0] + row * static_cast<std::size_t>(frame->linesize[0]), source + row * width, width);
    // The interleaved colour plane follows the brightness plane: half as many rows, each still
    // width bytes long.
    source += width * height;
    for (std::size_t row = 0; row < height / 2; ++row)
        std::memcpy(frame->data[1] + row * static_cast<std::size_t>(frame->linesize[1]), source + row * width, width);
    frame->pts = time;
    // Stored before the frame is sent, since the drain that follows may already return its packet.
    // Two samples with the same time would share one entry, so times should be distinct.
    w.durations[time] = duration;
    if (w.hw_frames) {
        // Each sample gets its own surface from the pool. The reference held here ends with this
        // block, and the encoder keeps its own for as long as it needs the picture.
        av::Frame uploaded(ff.av_frame_alloc());
        if (!uploaded)
            return fail(av::step_error(step, AVERROR(ENOMEM)));
        code = ff.av_hwframe_get_buffer(w.hw_frames.get(), uploaded.get(), 0);
        if (code >= 0)
            code = ff.av_hwframe_transfer_data(uploaded.get(), frame, 0);
        if (code < 0)
            return fail(av::step_error(step, code));
        uploaded->pts = time;
        code = ff.avcodec_send_frame(w.codec.get(), uploaded.get());
        if (code < 0)
            return fail(av::step_error(step, code));
        return w.drain(step);
    }
    code = ff.avcodec_send_frame(w.codec.get(), frame);
    if (code < 0)
        return fail(av::step_error(step, code));
    return w.drain(step);
}

Result<void> finalize_h264_writer(H264Writer& writer)
{
    constexpr std::string_view step = "Finalize";
    auto& w = writer.impl();
    if (w.finished)
        return fail(av::step_error(step, "書き終わっています"));
    w.finished = true;
    auto const& ff = av::loaded();
    // A null frame starts the flush: the drain then returns the frames the encoder held back and
    // ends at EOF. The trailer has to wait for them.
    int code = ff.avcodec_send_frame(w.codec.get(), nullptr);
    if (code < 0)
        return fail(av::step_error(step, code));
    TRY(w.drain(step));
    code = ff.av_write_trailer(w.output.get());
    if (code < 0)
        return fail(av::step_error(step, code));
    if (w.memory) {
        // The last bytes may still sit in the 64 KiB I/O buffer; the flush passes them to
        // MemoryFile::write before the string is taken.
        ff.avio_flush(w.output->pb);
        return {};
    }
    // Closing also writes out what is buffered, so its result counts as part of the write. It sets
    // pb to null, which keeps the output's deleter from closing the file again.
    code = ff.avio_closep(&w.output->pb);
    if (code < 0)
        return fail(av::step_error(step, code));
    return {};
}

Result<std::string> finalize_h264_memory_writer(H264Writer& writer)
{
    auto& w = writer.impl();
    // Checked before anything is finalized, so a writer to a file is left as it was and can still
    // be finished with finalize_h264_writer.
    if (!w.memory)
        return fail(av::step_error("Finalize", "ファイルに書いています"));
    TRY(finalize_h264_writer(writer));
    return std::move(w.memory->bytes);
}

void cpu_writer_main(H264WriterSettings settings, ChannelReceiver<CpuFrame> frames, ChannelSender<CpuWriteResult> result)
{
    using Clock = std::chrono::steady_clock;
    auto last_frame_at = Clock::now();
    // In 100-ns units and rounded down: 60 frames a second give 166,666. A rate of zero is treated
    // as 1.
    std::int64_t const frame_duration = 10'000'000 / std::max<std::int64_t>(settings.fps_num, 1);

    std::uint32_t written = 0;
    std::int64_t write_us = 0;
    // The work sits in a lambda so that an early return from a failed step ends up in outcome, and
    // the code after it still closes the channel and sends a result.
    auto outcome = [&]() -> Result<std::uint64_t> {
        // The file is made in memory; creating it now still shows an unwritable place
        // before the first frame, as a writer straight to the file does.
        auto created = platform::append_file(settings.path, {});
        if (created)
            created = platform::truncate_existing_file(settings.path);
        if (!created)
            return fail(Error::message("MFCreateSinkWriterFromURL").caused_by(std::move(created).error()));
        auto writer = TRY(open_h264_memory_writer(settings.width, settings.height, settings.fps_num, 1, settings.bit_rate,
            settings.software));
        std::optional<std::int64_t> origin;
        std::int64_t previous = -1;
        while (auto frame = frames.receive()) {
            last_frame_at = Clock::now();
            if (!origin)
                origin = frame->time;
            // Times start at zero with the first frame and then rise by at least one tick, even
            // when the source repeats or steps back. Frames at 5000, 5000, 4900 and 10000 become
            // 0, 1, 2 and 5000. This also keeps the keys of the durations map distinct.
            std::int64_t sample_time = std::max(previous + 1, frame->time - *origin);
            previous = sample_time;
            auto started = Clock::now();
            TRY(write_nv12_sample(writer, frame->nv12, sample_time, frame_duration));
            write_us += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
            ++written;
            // The pixels have been copied into the encoder's frame by now, so the buffer can be
            // used again.
            if (settings.buffers)
                settings.buffers->give_back(std::move(frame->nv12));
        }
        if (written == 0)
            return fail("コマがありません");
        auto bytes = TRY(finalize_h264_memory_writer(writer));
        // With the index ahead of the media data, a player can start before it has the whole file.
        auto moved = move_moov_first(bytes);
        if (!moved)
            return fail(Error::message("moov を先頭にできません").caused_by(std::move(moved).error()));
        TRY(platform::write_file_atomic(settings.path, *moved, 0644, "mp4.tmp"));
        return moved->size();
    }();
    // A producer still sending now fails instead of waiting on a thread that is gone.
    frames.close();

    CpuWriteResult message = [&]() -> CpuWriteResult {
        if (!outcome) {
            // Also removes the empty file that was created before the first frame.
            platform::remove_file_quiet(settings.path);
            return unexpected(std::move(outcome).error());
        }
        CpuWriteStats stats;
        stats.frames = written;
        stats.file_bytes = *outcome;
        // Microseconds are summed and divided once, so short writes are not rounded away: 100
        // writes of 900 us give 90 ms.
        stats.write_ms = static_cast<std::uint64_t>(write_us / 1000);
        // Counted from the arrival of the last frame, so it covers encoding that frame, the flush,
        // moving the moov box and writing the file.
        stats.finish_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_frame_at).count());
        return stats;
    }();
    (void)result.send(std::move(message));
}

}
