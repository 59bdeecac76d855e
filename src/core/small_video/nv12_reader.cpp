// SPDX-License-Identifier: MIT
#include "core/small_video/nv12_reader.h"

#include "core/small_video/av_support.h"

#include <fmt/format.h>

#include <cstring>

namespace velmarin {

namespace {

constexpr std::uint32_t max_side = 8192;
constexpr std::uint64_t max_pixels = 40'000'000;
constexpr AVRational hundred_ns { 1, 10'000'000 };

Result<void> check_frame_size(std::int64_t width, std::int64_t height)
{
    if (width < 2 || height < 2 || width > max_side || height > max_side)
        return fail(fmt::format("大きさがおかしい {}x{}", width, height));
    return {};
}

}

struct Nv12Reader::Impl {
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
};

Nv12Reader::Nv12Reader(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Nv12Reader::Nv12Reader(Nv12Reader&&) noexcept = default;
Nv12Reader& Nv12Reader::operator=(Nv12Reader&&) noexcept = default;
Nv12Reader::~Nv12Reader() = default;

Result<Nv12Reader> open_nv12_reader(std::filesystem::path const& path)
{
    av::quiet_library_log();
    auto impl = std::make_unique<Nv12Reader::Impl>();
    AVFormatContext* raw = nullptr;
    int code = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (code < 0)
        return fail(av::step_error("MFCreateSourceReaderFromURL", code));
    impl->input.reset(raw);
    code = avformat_find_stream_info(impl->input.get(), nullptr);
    if (code < 0)
        return fail(av::step_error("MFCreateSourceReaderFromURL", code));

    AVCodec const* codec = nullptr;
    code = av_find_best_stream(impl->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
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
    if (parameters->width > static_cast<int>(max_side) || parameters->height > static_cast<int>(max_side)
        || std::uint64_t(std::max(parameters->width, 0)) * std::uint64_t(std::max(parameters->height, 0)) > max_pixels)
        return fail(fmt::format("大きさがおかしい {}x{}", parameters->width, parameters->height));

    constexpr std::string_view decoder_step = "SetCurrentMediaType(NV12)";
    if (!codec)
        return fail(av::step_error(decoder_step, AVERROR_DECODER_NOT_FOUND));
    impl->decoder.reset(avcodec_alloc_context3(codec));
    if (!impl->decoder)
        return fail(av::step_error(decoder_step, AVERROR(ENOMEM)));
    code = avcodec_parameters_to_context(impl->decoder.get(), parameters);
    if (code < 0)
        return fail(av::step_error(decoder_step, code));
    impl->decoder->pkt_timebase = stream->time_base;
    code = avcodec_open2(impl->decoder.get(), codec, nullptr);
    if (code < 0)
        return fail(av::step_error(decoder_step, code));
    impl->packet.reset(av_packet_alloc());
    impl->frame.reset(av_frame_alloc());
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
Result<std::vector<std::uint8_t>> nv12_bytes(AVFrame const* frame, FrameFormat const& format)
{
    std::size_t const stride = format.stride;
    std::size_t const rows = format.height;
    std::size_t const uv_rows = (rows + 1) / 2;
    std::size_t const chroma_width = (std::size_t(format.width) + 1) / 2;
    std::vector<std::uint8_t> out(stride * rows + stride * uv_rows, 0);
    for (std::size_t y = 0; y < rows; ++y)
        std::memcpy(out.data() + y * stride, frame->data[0] + y * static_cast<std::size_t>(frame->linesize[0]), format.width);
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
        }
        break;
    case AV_PIX_FMT_NV12:
        for (std::size_t y = 0; y < uv_rows; ++y)
            std::memcpy(uv + y * stride, frame->data[1] + y * static_cast<std::size_t>(frame->linesize[1]), chroma_width * 2);
        break;
    default:
        return fail(av::step_error("ReadSample", fmt::format("NV12 にできない画素の形式 {}", frame->format)));
    }
    return out;
}

}

Result<FrameFormat> read_frame_format(Nv12Reader& reader)
{
    auto& r = reader.impl();
    TRY(check_frame_size(r.last_width, r.last_height));
    return format_for(r, r.last_width, r.last_height);
}

Result<Nv12Step> read_nv12_sample(Nv12Reader& reader, FrameFormat& format)
{
    constexpr std::string_view step = "ReadSample";
    auto& r = reader.impl();
    for (;;) {
        int code = avcodec_receive_frame(r.decoder.get(), r.frame.get());
        if (code == AVERROR_EOF)
            return Nv12Step { Nv12Step::Kind::EndOfStream, {} };
        if (code >= 0)
            break;
        if (code != AVERROR(EAGAIN))
            return fail(av::step_error(step, code));
        if (r.flushing)
            return Nv12Step { Nv12Step::Kind::EndOfStream, {} };
        code = av_read_frame(r.input.get(), r.packet.get());
        if (code == AVERROR_EOF) {
            r.flushing = true;
            code = avcodec_send_packet(r.decoder.get(), nullptr);
            if (code < 0 && code != AVERROR_EOF)
                return fail(av::step_error(step, code));
            continue;
        }
        if (code < 0)
            return fail(av::step_error(step, code));
        if (r.packet->stream_index != r.stream) {
            av_packet_unref(r.packet.get());
            return Nv12Step { Nv12Step::Kind::NoSample, {} };
        }
        code = avcodec_send_packet(r.decoder.get(), r.packet.get());
        av_packet_unref(r.packet.get());
        // A sample the decoder cannot use is skipped, as a step without a frame.
        if (code == AVERROR_INVALIDDATA)
            return Nv12Step { Nv12Step::Kind::NoSample, {} };
        if (code < 0 && code != AVERROR(EAGAIN))
            return fail(av::step_error(step, code));
    }

    AVFrame* frame = r.frame.get();
    if (frame->width != static_cast<int>(format.width) || frame->height != static_cast<int>(format.height)) {
        TRY(check_frame_size(frame->width, frame->height));
        r.last_width = frame->width;
        r.last_height = frame->height;
        format = format_for(r, frame->width, frame->height);
    }
    Nv12Step out;
    out.kind = Nv12Step::Kind::Sample;
    auto& sample = out.sample;
    auto bytes = nv12_bytes(frame, format);
    if (!bytes) {
        av_frame_unref(frame);
        return unexpected(std::move(bytes).error());
    }
    sample.bytes = std::move(*bytes);
    std::int64_t const stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    sample.time = stamp != AV_NOPTS_VALUE ? av_rescale_q(stamp, r.time_base, hundred_ns) : 0;
    if (frame->pkt_duration > 0)
        sample.duration = av_rescale_q(frame->pkt_duration, r.time_base, hundred_ns);
    av_frame_unref(frame);
    return out;
}

}
