// SPDX-License-Identifier: MIT
#include "app/vr/feed/mp4_frames.h"

#include "core/draw/pixels.h"
#include "core/small_video/av_support.h"
#include "platform/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>

namespace velmarin::vr {

namespace {

// Larger pictures are refused before a single frame is decoded.
constexpr std::uint64_t max_pixels = 40'000'000;
// The reading buffer between the bytes and the demuxer.
constexpr int io_buffer_size = 64 * 1024;

// x rounded to the nearest whole number and clamped to the unsigned 32-bit range.
std::uint32_t rounded(double x)
{
    if (!(x > 0))
        return 0;
    if (x >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::lround(x));
}

Result<void> check_size(std::int64_t width, std::int64_t height)
{
    if (width < 1 || height < 1 || width > av::max_side || height > av::max_side
        || std::uint64_t(width) * std::uint64_t(height) > max_pixels)
        return fail(fmt::format("大きさがおかしい {}x{}", width, height));
    return {};
}

// The bytes of the file, read by the demuxer through a custom I/O context.
struct MemoryFile {
    std::span<std::uint8_t const> bytes;
    std::size_t position { 0 };
};

int read_memory(void* opaque, std::uint8_t* buffer, int size)
{
    auto& file = *static_cast<MemoryFile*>(opaque);
    std::size_t const left = file.bytes.size() - file.position;
    if (left == 0 || size <= 0)
        return AVERROR_EOF;
    std::size_t const count = std::min(left, static_cast<std::size_t>(size));
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return static_cast<int>(count);
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence)
{
    auto& file = *static_cast<MemoryFile*>(opaque);
    auto const size = static_cast<std::int64_t>(file.bytes.size());
    if ((whence & AVSEEK_SIZE) != 0)
        return size;
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = static_cast<std::int64_t>(file.position);
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < -base || offset > size - base)
        return AVERROR(EINVAL);
    file.position = static_cast<std::size_t>(base + offset);
    return base + offset;
}

// The demuxer over the memory file; the input is closed before its I/O context goes.
struct Demuxer {
    MemoryFile file;
    AVIOContext* io { nullptr };
    AVFormatContext* input { nullptr };

    Demuxer() = default;
    Demuxer(Demuxer const&) = delete;
    Demuxer& operator=(Demuxer const&) = delete;
    ~Demuxer()
    {
        auto const& ff = av::loaded();
        if (input)
            ff.avformat_close_input(&input);
        if (io) {
            ff.av_freep(static_cast<void*>(&io->buffer));
            ff.avio_context_free(&io);
        }
    }
};

Result<void> open_demuxer(Demuxer& demuxer, std::span<std::uint8_t const> bytes)
{
    constexpr std::string_view step = "avformat_open_input";
    auto const& ff = av::loaded();
    demuxer.file.bytes = bytes;
    auto* buffer = static_cast<std::uint8_t*>(ff.av_malloc(io_buffer_size));
    if (!buffer)
        return fail(av::step_error(step, AVERROR(ENOMEM)));
    demuxer.io = ff.avio_alloc_context(buffer, io_buffer_size, 0, &demuxer.file, read_memory, nullptr, seek_memory);
    if (!demuxer.io) {
        ff.av_free(buffer);
        return fail(av::step_error(step, AVERROR(ENOMEM)));
    }
    demuxer.input = ff.avformat_alloc_context();
    if (!demuxer.input)
        return fail(av::step_error(step, AVERROR(ENOMEM)));
    demuxer.input->pb = demuxer.io;
    // The bytes are read as MP4 whatever else they might look like; a failed open frees
    // the context.
    int const code = ff.avformat_open_input(&demuxer.input, "clip.mp4", ff.av_find_input_format("mp4"), nullptr);
    if (code < 0)
        return fail(av::step_error(step, code));
    return {};
}

using Scaler = std::unique_ptr<SwsContext, decltype([](SwsContext* context) { av::loaded().sws_freeContext(context); })>;

// The coefficients of the frame's colour matrix.
int colour_matrix(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_ITU601;
    }
}

// Turns decoded frames of one shape into B, G, R, X pictures of their own size, which
// `draw::scale_frame_cover` then scales to cover the requested size (cutting the overhang
// in the middle). The picture is at most the largest frame the size checks let through
// (8,192 pixels a side, 40 megapixels: 160 MB), whatever size is asked for.
struct CoverConverter {
    int source_width { 0 };
    int source_height { 0 };
    int pixel_format { AV_PIX_FMT_NONE };
    AVColorSpace colour_space { AVCOL_SPC_UNSPECIFIED };
    AVColorRange colour_range { AVCOL_RANGE_UNSPECIFIED };
    int stride { 0 };
    Scaler scaler;
    std::vector<std::uint8_t> picture;

    bool fits(AVFrame const& frame) const
    {
        return scaler && frame.width == source_width && frame.height == source_height && frame.format == pixel_format
            && frame.colorspace == colour_space && frame.color_range == colour_range;
    }
};

Result<void> prepare_converter(CoverConverter& converter, AVFrame const& frame)
{
    constexpr std::string_view step = "sws_getContext";
    auto const& ff = av::loaded();
    converter.scaler.reset(ff.sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
        frame.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!converter.scaler)
        return fail(av::step_error(step, fmt::format("画素の形式 {} を変換できません", frame.format)));
    bool const full_range = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P
        || frame.format == AV_PIX_FMT_YUVJ422P || frame.format == AV_PIX_FMT_YUVJ444P;
    // Pictures are full range; a format without a matrix (RGB) refuses this, harmlessly.
    ff.sws_setColorspaceDetails(converter.scaler.get(), ff.sws_getCoefficients(colour_matrix(frame.colorspace)),
        full_range ? 1 : 0, ff.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    converter.source_width = frame.width;
    converter.source_height = frame.height;
    converter.pixel_format = frame.format;
    converter.colour_space = frame.colorspace;
    converter.colour_range = frame.color_range;
    // Rows aligned for the converter's vector stores, with room for one more past the end.
    converter.stride = static_cast<int>((static_cast<std::uint32_t>(frame.width) * 4 + 63) & ~63u);
    converter.picture.assign(std::size_t(converter.stride) * (static_cast<std::size_t>(frame.height) + 1), 0);
    return {};
}

// Converts the frame and appends it to the clip.
void add_frame(CoverConverter& converter, AVFrame const& frame, DecodedClip& clip)
{
    if (clip.frame_bytes() == 0) {
        ++clip.frame_count;
        return;
    }
    std::size_t const at = clip.pixels.size();
    std::uint8_t* planes[4] = { converter.picture.data(), nullptr, nullptr, nullptr };
    int strides[4] = { converter.stride, 0, 0, 0 };
    int const rows = av::loaded().sws_scale(converter.scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    // Rows the converter did not write count as missing: the cover scale leaves them black.
    std::size_t const written = std::size_t(converter.stride) * static_cast<std::size_t>(std::clamp(rows, 0, frame.height));
    clip.pixels.resize(at + clip.frame_bytes());
    draw::scale_frame_cover_into(std::span<std::uint8_t const>(converter.picture.data(), written),
        static_cast<std::uint32_t>(converter.source_width), static_cast<std::uint32_t>(converter.source_height), converter.stride,
        clip.width, clip.height, std::span(clip.pixels).subspan(at));
    ++clip.frame_count;
}

// Room for the frames the stream says it will give, the memory readied at once: a
// clip's frames are written in order, and memory touched page by page costs more than
// the decoding on some systems.
void reserve_frames(DecodedClip& clip, std::int64_t stream_frames, std::uint32_t step, std::uint64_t max_bytes)
{
    if (stream_frames <= 0 || clip.frame_bytes() == 0)
        return;
    auto frames = std::min<std::uint64_t>((std::uint64_t(stream_frames) + step - 1) / step, max_clip_frames);
    frames = std::min<std::uint64_t>(frames, (max_bytes - std::min<std::uint64_t>(max_bytes, clip_cost_overhead)) / clip.frame_bytes());
    std::size_t const bytes = frames * clip.frame_bytes();
    clip.pixels.reserve(bytes);
    platform::prepare_for_filling(clip.pixels.data(), bytes);
}

// The decode's state from packet to frame.
struct Decoding {
    AVFormatContext* input { nullptr };
    int stream { -1 };
    av::CodecContext decoder;
    av::Packet packet;
    av::Frame frame;
    bool draining { false };
};

enum class Next : std::uint8_t {
    Invalid = 0,
    Frame,
    End,
};

// The next decoded frame into `d.frame`. Samples the file holds only in part and samples
// the decoder cannot use are passed over.
Result<Next> next_frame(Decoding& d)
{
    constexpr std::string_view step = "av_read_frame";
    auto const& ff = av::loaded();
    for (;;) {
        int code = ff.avcodec_receive_frame(d.decoder.get(), d.frame.get());
        if (code >= 0)
            return Next::Frame;
        if (code == AVERROR_EOF)
            return Next::End;
        if (code == AVERROR_INVALIDDATA)
            continue;
        if (code != AVERROR(EAGAIN))
            return fail(av::step_error("avcodec_receive_frame", code));
        if (d.draining)
            return Next::End;
        code = ff.av_read_frame(d.input, d.packet.get());
        if (code == AVERROR_EOF) {
            d.draining = true;
            ff.avcodec_send_packet(d.decoder.get(), nullptr);
            continue;
        }
        if (code < 0)
            return fail(av::step_error(step, code));
        if (d.packet->stream_index == d.stream && (d.packet->flags & AV_PKT_FLAG_CORRUPT) == 0) {
            code = ff.avcodec_send_packet(d.decoder.get(), d.packet.get());
            if (code < 0 && code != AVERROR_INVALIDDATA && code != AVERROR(EAGAIN)) {
                ff.av_packet_unref(d.packet.get());
                return fail(av::step_error("avcodec_send_packet", code));
            }
        }
        ff.av_packet_unref(d.packet.get());
    }
}

// Each decoding thread holds pictures of its own (about 120 MB each for 40 megapixels).
// As many threads as the machine offers this process (the library's 0), but for large
// pictures only as many as keep two pictures of 3 bytes a pixel per thread within 256 MiB,
// at least one.
int decoder_threads(int width, int height)
{
    constexpr std::uint64_t pictures_budget = 256ULL << 20;
    if (width <= 0 || height <= 0)
        return 0;
    std::uint64_t const fit = pictures_budget / (2ULL * 3 * std::uint64_t(width) * std::uint64_t(height));
    if (fit >= std::max(1U, std::thread::hardware_concurrency()))
        return 0;
    return static_cast<int>(std::max<std::uint64_t>(fit, 1));
}

Result<void> open_decoder(Decoding& d, AVStream const& stream, AVCodec const* codec)
{
    constexpr std::string_view step = "avcodec_open2";
    auto const& ff = av::loaded();
    if (!codec)
        return fail(av::step_error(step, AVERROR_DECODER_NOT_FOUND));
    d.decoder.reset(ff.avcodec_alloc_context3(codec));
    d.packet.reset(ff.av_packet_alloc());
    d.frame.reset(ff.av_frame_alloc());
    if (!d.decoder || !d.packet || !d.frame)
        return fail(av::step_error(step, AVERROR(ENOMEM)));
    int code = ff.avcodec_parameters_to_context(d.decoder.get(), stream.codecpar);
    if (code < 0)
        return fail(av::step_error(step, code));
    d.decoder->pkt_timebase = stream.time_base;
    d.decoder->thread_count = decoder_threads(stream.codecpar->width, stream.codecpar->height);
    d.decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    code = ff.avcodec_open2(d.decoder.get(), codec, nullptr);
    if (code < 0)
        return fail(av::step_error(step, code));
    return {};
}

}

FrameSampling frame_sampling(float fps, bool high_rate)
{
    double const rate = fps;
    std::uint32_t const step = std::max(rounded(rate / (high_rate ? 30.0 : 15.0)), 1u);
    std::uint32_t const interval = std::max(rounded(step * 1000.0 / std::max(rate, 1.0)), 1u);
    return { step, interval };
}

Result<VideoFormat> read_video_format(VideoShape const& shape)
{
    TRY(check_size(shape.width, shape.height));
    VideoFormat format;
    format.width = static_cast<std::uint32_t>(shape.width);
    format.height = static_cast<std::uint32_t>(shape.height);
    format.stride = shape.stride != 0 ? shape.stride : static_cast<std::int32_t>(format.width * 4);
    if (shape.fps_num > 0 && shape.fps_den > 0)
        format.fps = static_cast<float>(double(shape.fps_num) / double(shape.fps_den));
    return format;
}

Result<DecodedClip> decode_mp4_frames(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height,
    bool high_rate)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0)
        return fail("MP4 ではありません");
    return decode_mp4_stream(bytes, width, height, high_rate);
}

std::string decoded_too_large_text(std::uint64_t cost, std::uint64_t limit)
{
    return fmt::format("読んだコマが控えに入りません（{} MB > {} MB）", cost / 1'048'576, limit / 1'048'576);
}

Result<DecodedClip> decode_mp4_stream(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height,
    bool high_rate, std::uint64_t max_bytes)
{
    // Held until every FFmpeg object below is freed.
    auto const libraries = TRY(av::hold_for("avformat_open_input"));
    auto const& ff = av::loaded();
    Demuxer demuxer;
    TRY(open_demuxer(demuxer, bytes));
    AVFormatContext* input = demuxer.input;

    // The first video stream; the others are not read.
    int index = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (index < 0 && input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            index = static_cast<int>(i);
        else
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    if (index < 0)
        return fail(av::step_error("av_find_best_stream", AVERROR_STREAM_NOT_FOUND));
    AVStream const& stream = *input->streams[index];
    AVCodec const* codec = nullptr;
    int const found = ff.av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, index, -1, &codec, 0);
    if (found < 0)
        return fail(av::step_error("av_find_best_stream", found));

    // The size the file declares is checked before a single frame is decoded.
    auto const* parameters = stream.codecpar;
    if (parameters->width != 0 || parameters->height != 0)
        TRY(check_size(parameters->width, parameters->height));

    Decoding d;
    d.input = input;
    d.stream = index;
    TRY(open_decoder(d, stream, codec));

    AVRational const rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    VideoShape shape { parameters->width, parameters->height, 0, rate.num, rate.den };
    FrameSampling sampling;
    CoverConverter converter;
    DecodedClip clip;
    clip.width = width;
    clip.height = height;
    bool have_format = false;
    std::uint64_t count = 0;
    while (clip.frame_count < max_clip_frames) {
        if (TRY(next_frame(d)) == Next::End)
            break;
        AVFrame const& frame = *d.frame;
        if (!have_format || frame.width != shape.width || frame.height != shape.height) {
            // The stream's size changed: its frames are read in the new one from here on.
            shape.width = frame.width;
            shape.height = frame.height;
            auto const format = TRY(read_video_format(shape));
            if (!have_format) {
                sampling = frame_sampling(format.fps, high_rate);
                clip.interval_ms = sampling.interval_ms;
                reserve_frames(clip, stream.nb_frames, sampling.step, max_bytes);
                have_format = true;
            }
        }
        if (count++ % sampling.step == 0) {
            std::uint64_t const cost = std::uint64_t(clip.frame_count + 1) * clip.frame_bytes() + clip_cost_overhead;
            if (cost > max_bytes)
                return fail(decoded_too_large_text(cost, max_bytes));
            // A frame of no pixels (a side of 0 asked for) is only counted.
            if (clip.frame_bytes() != 0 && !converter.fits(frame))
                TRY(prepare_converter(converter, frame));
            add_frame(converter, frame, clip);
        }
        ff.av_frame_unref(d.frame.get());
    }
    if (clip.frame_count == 0)
        return fail("コマがありません");
    return clip;
}

}
