// SPDX-License-Identifier: MIT
#include "core/small_video/nv12_reader.h"

#include "core/small_video/av_support.h"

#include <fmt/format.h>

#include <cstring>

namespace velmarin {

namespace {

constexpr std::uint64_t max_pixels = 40'000'000;

Result<void> check_frame_size(std::int64_t width, std::int64_t height)
{
    if (width < 2 || height < 2 || width > av::max_side || height > av::max_side)
        return fail(fmt::format("大きさがおかしい {}x{}", width, height));
    return {};
}

}

struct Nv12Reader::Impl {
    av::Hold libraries; // first: freed after every object below
    av::InputContext input;
    av::CodecContext decoder;
    av::Packet packet;
    av::Frame frame;
    int stream { -1 };
    AVRational time_base { 1, 1 };
    AVRational frame_rate { 0, 1 };
    bool flushing { false };
    int last_width { 0 };
    int last_height { 0 };
    // Whole samples of the stream read from the file so far.
    std::uint32_t samples_read { 0 };
};

Nv12Reader::Nv12Reader(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Nv12Reader::Nv12Reader(Nv12Reader&&) noexcept = default;
Nv12Reader& Nv12Reader::operator=(Nv12Reader&&) noexcept = default;
Nv12Reader::~Nv12Reader() = default;

Result<Nv12Reader> open_nv12_reader(std::filesystem::path const& path, DecodeThreads threads)
{
    auto impl = std::make_unique<Nv12Reader::Impl>(TRY(av::hold_for("MFCreateSourceReaderFromURL")));
    auto const& ff = av::loaded();
    AVFormatContext* raw = nullptr;
    // Read as MP4, as the recorder writes it: guessing the container would run every
    // demuxer's probe over the file's head, each in its own code (the module-music
    // library's among them), for nothing.
    int code = ff.avformat_open_input(&raw, path.c_str(), ff.av_find_input_format("mp4"), nullptr);
    if (code < 0)
        return fail(av::step_error("MFCreateSourceReaderFromURL", code));
    impl->input.reset(raw);
    code = ff.avformat_find_stream_info(impl->input.get(), nullptr);
    if (code < 0)
        return fail(av::step_error("MFCreateSourceReaderFromURL", code));

    AVCodec const* codec = nullptr;
    code = ff.av_find_best_stream(impl->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (code < 0)
        return fail(av::step_error("SetStreamSelection", code));
    impl->stream = code;
    AVStream* stream = impl->input->streams[code];
    for (unsigned i = 0; i < impl->input->nb_streams; ++i)
        impl->input->streams[i]->discard = static_cast<int>(i) == code ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    impl->time_base = stream->time_base;
    impl->frame_rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;

    // The stream's declared size is checked before a single frame is decoded.
    auto const* parameters = stream->codecpar;
    if (parameters->width > static_cast<int>(av::max_side) || parameters->height > static_cast<int>(av::max_side)
        || std::uint64_t(std::max(parameters->width, 0)) * std::uint64_t(std::max(parameters->height, 0)) > max_pixels)
        return fail(fmt::format("大きさがおかしい {}x{}", parameters->width, parameters->height));

    constexpr std::string_view decoder_step = "SetCurrentMediaType(NV12)";
    if (!codec)
        return fail(av::step_error(decoder_step, AVERROR_DECODER_NOT_FOUND));
    impl->decoder.reset(ff.avcodec_alloc_context3(codec));
    if (!impl->decoder)
        return fail(av::step_error(decoder_step, AVERROR(ENOMEM)));
    code = ff.avcodec_parameters_to_context(impl->decoder.get(), parameters);
    if (code < 0)
        return fail(av::step_error(decoder_step, code));
    impl->decoder->pkt_timebase = stream->time_base;
    if (threads == DecodeThreads::Machine) {
        // The library's default is one thread; 0 asks for one per processor.
        impl->decoder->thread_count = 0;
        impl->decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
        impl->decoder->thread_count = 1;
    }
    code = ff.avcodec_open2(impl->decoder.get(), codec, nullptr);
    if (code < 0)
        return fail(av::step_error(decoder_step, code));
    impl->packet.reset(ff.av_packet_alloc());
    impl->frame.reset(ff.av_frame_alloc());
    if (!impl->packet || !impl->frame)
        return fail(av::step_error(decoder_step, AVERROR(ENOMEM)));
    impl->last_width = parameters->width;
    impl->last_height = parameters->height;
    return Nv12Reader(std::move(impl));
}

namespace {

FrameFormat format_for(Nv12Reader::Impl const& r, int width, int height)
{
    FrameFormat format;
    format.width = static_cast<std::uint32_t>(width);
    format.height = static_cast<std::uint32_t>(height);
    // Rows of whole UV pairs: an odd width still gets room for its last pair.
    format.stride = (format.width + 1) & ~1u;
    format.display_width = format.width & ~1u;
    format.display_height = format.height & ~1u;
    if (r.frame_rate.num > 0 && r.frame_rate.den > 0) {
        format.fps_num = static_cast<std::uint32_t>(r.frame_rate.num);
        format.fps_den = static_cast<std::uint32_t>(r.frame_rate.den);
    }
    return format;
}

// Copies a decoded 4:2:0 frame into one NV12 block of the format's stride.
Result<void> copy_nv12(AVFrame const* frame, FrameFormat const& format, std::vector<std::uint8_t>& out)
{
    std::size_t const stride = format.stride;
    std::size_t const rows = format.height;
    std::size_t const uv_rows = (rows + 1) / 2;
    std::size_t const chroma_width = (std::size_t(format.width) + 1) / 2;
    // The padding of an odd width is the only part no row below writes.
    out.resize(stride * rows + stride * uv_rows);
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* to = out.data() + y * stride;
        std::memcpy(to, frame->data[0] + y * static_cast<std::size_t>(frame->linesize[0]), format.width);
        std::memset(to + format.width, 0, stride - format.width);
    }
    std::uint8_t* uv = out.data() + stride * rows;
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        for (std::size_t y = 0; y < uv_rows; ++y) {
            std::uint8_t const* u = frame->data[1] + y * static_cast<std::size_t>(frame->linesize[1]);
            std::uint8_t const* v = frame->data[2] + y * static_cast<std::size_t>(frame->linesize[2]);
            std::uint8_t* to = uv + y * stride;
            for (std::size_t x = 0; x < chroma_width; ++x) {
                to[2 * x] = u[x];
                to[2 * x + 1] = v[x];
            }
            std::memset(to + 2 * chroma_width, 0, stride - 2 * chroma_width);
        }
        break;
    case AV_PIX_FMT_NV12:
        for (std::size_t y = 0; y < uv_rows; ++y) {
            std::uint8_t* to = uv + y * stride;
            std::memcpy(to, frame->data[1] + y * static_cast<std::size_t>(frame->linesize[1]), chroma_width * 2);
            std::memset(to + 2 * chroma_width, 0, stride - 2 * chroma_width);
        }
        break;
    default:
        return fail(av::step_error("ReadSample", fmt::format("NV12 にできない画素の形式 {}", frame->format)));
    }
    return {};
}

enum class PacketRead : std::uint8_t {
    Invalid = 0,
    Video, // a whole sample of the stream is in the packet
    Other, // another stream's packet, or a sample the file holds only in part
    End,
};

// The next packet of the file into `r.packet` (left unreferenced unless Video).
Result<PacketRead> read_packet(Nv12Reader::Impl& r)
{
    auto const& ff = av::loaded();
    int code = ff.av_read_frame(r.input.get(), r.packet.get());
    if (code == AVERROR_EOF)
        return PacketRead::End;
    if (code < 0)
        return fail(av::step_error("ReadSample", code));
    // A cut-off sample is marked corrupt by the reader: it never reaches the decoder.
    if (r.packet->stream_index != r.stream || (r.packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        ff.av_packet_unref(r.packet.get());
        return PacketRead::Other;
    }
    ++r.samples_read;
    return PacketRead::Video;
}

}

Result<FrameFormat> read_frame_format(Nv12Reader& reader)
{
    auto& r = reader.impl();
    TRY(check_frame_size(r.last_width, r.last_height));
    return format_for(r, r.last_width, r.last_height);
}

Result<Nv12Step> read_nv12_sample(Nv12Reader& reader, FrameFormat& format, Nv12Sample& sample)
{
    constexpr std::string_view step = "ReadSample";
    auto& r = reader.impl();
    auto const& ff = av::loaded();
    for (;;) {
        int code = ff.avcodec_receive_frame(r.decoder.get(), r.frame.get());
        if (code == AVERROR_EOF)
            return Nv12Step::EndOfStream;
        if (code >= 0)
            break;
        // Decoding threads report a sample they could not use here: skipped, as a step
        // without a frame.
        if (code == AVERROR_INVALIDDATA)
            return Nv12Step::NoSample;
        if (code != AVERROR(EAGAIN))
            return fail(av::step_error(step, code));
        if (r.flushing)
            return Nv12Step::EndOfStream;
        auto packet = TRY(read_packet(r));
        if (packet == PacketRead::End) {
            r.flushing = true;
            code = ff.avcodec_send_packet(r.decoder.get(), nullptr);
            // Decoding threads may report the last unusable sample here; draining goes on.
            if (code < 0 && code != AVERROR_EOF && code != AVERROR_INVALIDDATA)
                return fail(av::step_error(step, code));
            continue;
        }
        if (packet == PacketRead::Other)
            return Nv12Step::NoSample;
        code = ff.avcodec_send_packet(r.decoder.get(), r.packet.get());
        ff.av_packet_unref(r.packet.get());
        // A sample the decoder cannot use is skipped, as a step without a frame.
        if (code == AVERROR_INVALIDDATA)
            return Nv12Step::NoSample;
        if (code < 0 && code != AVERROR(EAGAIN))
            return fail(av::step_error(step, code));
    }

    AVFrame* frame = r.frame.get();
    if (frame->width != static_cast<int>(format.width) || frame->height != static_cast<int>(format.height)) {
        if (auto checked = check_frame_size(frame->width, frame->height); !checked) {
            ff.av_frame_unref(frame);
            return unexpected(std::move(checked).error());
        }
        r.last_width = frame->width;
        r.last_height = frame->height;
        format = format_for(r, frame->width, frame->height);
    }
    auto copied = copy_nv12(frame, format, sample.bytes);
    std::int64_t const stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    sample.time = stamp != AV_NOPTS_VALUE ? ff.av_rescale_q(stamp, r.time_base, av::hundred_ns) : 0;
    sample.duration.reset();
    if (frame->pkt_duration > 0)
        sample.duration = ff.av_rescale_q(frame->pkt_duration, r.time_base, av::hundred_ns);
    ff.av_frame_unref(frame);
    if (!copied)
        return unexpected(std::move(copied).error());
    return Nv12Step::Sample;
}

std::optional<std::uint32_t> declared_samples(Nv12Reader const& reader)
{
    auto const& r = reader.impl();
    AVStream const* stream = r.input->streams[r.stream];
    if (stream->nb_frames > 0)
        return static_cast<std::uint32_t>(std::min<std::int64_t>(stream->nb_frames, UINT32_MAX));
    return std::nullopt;
}

std::uint32_t samples_read(Nv12Reader const& reader)
{
    return reader.impl().samples_read;
}

Result<std::uint32_t> count_nv12_samples(Nv12Reader& reader, std::uint32_t limit)
{
    auto& r = reader.impl();
    while (!r.flushing && r.samples_read < limit) {
        auto packet = TRY(read_packet(r));
        if (packet == PacketRead::End)
            r.flushing = true;
        else if (packet == PacketRead::Video)
            av::loaded().av_packet_unref(r.packet.get());
    }
    return r.samples_read;
}

}
