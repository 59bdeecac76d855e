// SPDX-License-Identifier: MIT
// The video benchmarks' yardstick: FFmpeg's libraries called in the benchmark's own process
// the way its command line calls them, on the same bytes the program's code gets. Each
// function gives an error text instead of its result when a step of the libraries fails.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velmarin::bench::ffmpeg {

// Encodes raw frames to an MP4 file, shrinks a clip into a new MP4, and decodes an MP4 held in
// memory to RGBA. The writing half opens the encoder first, because the file's stream copies its
// parameters, then pushes frames through and ends with a null frame and the trailer, in that
// order. The reading half hands decoded frames one by one to a callback, and the shrinking path
// joins both halves. Errors travel as text: in a Made value the string alternative means failure,
// while in a plain string result an empty text means success. The unique_ptr aliases own the
// library objects, so an early return releases what was already made.
template<typename T>
using Made = std::variant<T, std::string>;

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// Closing an input leaves its I/O context alone when AVFMT_FLAG_CUSTOM_IO is set, so decode_rgba's
// separate Io owner does not free it a second time.
struct InputClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct OutputFree {
    void operator()(AVFormatContext* f) const
    {
        // Freeing the format context does not close the file, so that comes first. The pointer is
        // still null when avio_open failed, as open_mp4 already owns the context by then.
        if (f->pb && !(f->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct IoFree {
    void operator()(AVIOContext* io) const
    {
        // avio_context_free leaves the buffer behind. It is taken from the context, not from the
        // pointer first passed in, because libavformat may have swapped the buffer for another
        // one.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Input = std::unique_ptr<AVFormatContext, InputClose>;
using Output = std::unique_ptr<AVFormatContext, OutputFree>;
using Io = std::unique_ptr<AVIOContext, IoFree>;
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

// Joins the step's name and the library's text for the code, for example "avio_open: No such file
// or directory" for AVERROR(ENOENT).
inline std::string step_failed(char const* step, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror(code, text, sizeof text);
    return std::string(step) + ": " + text;
}

/// An H.264 encoder as the command line opens libx264 with "-preset veryfast -profile:v
/// main -b:v RATE" (threads: as many as the machine offers), feeding `format` frames.
inline Made<Codec> open_x264(std::uint32_t width, std::uint32_t height, AVPixelFormat format, std::int64_t bit_rate, bool global_header)
{
    AVCodec const* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        return std::string("no libx264");
    Codec c(avcodec_alloc_context3(encoder));
    c->width = static_cast<int>(width);
    c->height = static_cast<int>(height);
    c->pix_fmt = format;
    // Timestamps count frames in units of 1/30 s, so callers pass the plain frame index: frame 45
    // is shown at 1.5 s.
    c->time_base = AVRational { 1, 30 };
    c->framerate = AVRational { 30, 1 };
    c->bit_rate = bit_rate;
    c->thread_count = 0;
    // MP4 keeps the H.264 parameter sets in its own header, so the encoder must put them in its
    // extradata instead of the stream. The flag only works when set before avcodec_open2.
    if (global_header)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // These are libx264's private options, read while the encoder opens, so they have to be in
    // place before that call.
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "profile", "main", 0);
    if (int const code = avcodec_open2(c.get(), encoder, nullptr); code < 0)
        return step_failed("avcodec_open2", code);
    return c;
}

/// An MP4 file at `path` with one stream taking `codec`'s packets, its index written first
/// at the end ("-movflags +faststart").
struct Mp4Out {
    Output format;
    // Belongs to the format context and is freed with it. Moving the struct keeps it valid, since
    // only the owning pointer moves.
    AVStream* stream { nullptr };
};

inline Made<Mp4Out> open_mp4(std::filesystem::path const& path, AVCodecContext* codec)
{
    AVFormatContext* raw = nullptr;
    if (int const code = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()); code < 0)
        return step_failed("avformat_alloc_output_context2", code);
    // Ownership is taken at once, so the returns below free the context.
    Mp4Out out { Output(raw), nullptr };
    // The allocation above only noted the path; this call creates the file that the header is
    // written to.
    if (int const code = avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE); code < 0)
        return step_failed("avio_open", code);
    out.stream = avformat_new_stream(out.format.get(), nullptr);
    // This is only a wish: writing the header may set another time base on the stream, which is
    // why encode_into converts each packet's times.
    out.stream->time_base = codec->time_base;
    // Copies the size, format and extradata, so the encoder must already be open here.
    avcodec_parameters_from_context(out.stream->codecpar, codec);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    int const code = avformat_write_header(out.format.get(), &options);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike, before the code is checked.
    av_dict_free(&options);
    if (code < 0)
        return step_failed("avformat_write_header", code);
    return out;
}

/// Sends `frame` (null: the end) and writes every packet the encoder gives.
inline std::string encode_into(AVCodecContext* codec, AVFrame const* frame, Mp4Out& out, AVPacket* packet)
{
    // Each successful call empties the encoder before it returns, so the next frame is not turned
    // away with EAGAIN.
    if (int const code = avcodec_send_frame(codec, frame); code < 0)
        return step_failed("avcodec_send_frame", code);
    for (;;) {
        int const code = avcodec_receive_packet(codec, packet);
        // Both codes are normal ends: EAGAIN means the encoder wants another frame first, and
        // AVERROR_EOF that it has given everything after the null frame. A frame may yield no
        // packet now and several later, because the encoder looks ahead.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return {};
        if (code < 0)
            return step_failed("avcodec_receive_packet", code);
        // Moves the times from the encoder's units to the stream's. If the muxer settled on
        // 1/15360, a time of 1 (1/30 s) becomes 512.
        av_packet_rescale_ts(packet, codec->time_base, out.stream->time_base);
        packet->stream_index = out.stream->index;
        // The call takes over the packet's data and leaves the packet blank, so the loop can reuse
        // it without an unref.
        if (int const written = av_interleaved_write_frame(out.format.get(), packet); written < 0)
            return step_failed("av_interleaved_write_frame", written);
    }
}

/// NV12 frames of width × height (one buffer each) encoded at `bit_rate` into the MP4 file
/// `path`, 30 a second; nothing or the failing step.
inline std::string encode_nv12(std::vector<std::vector<std::uint8_t>> const& frames, std::uint32_t width, std::uint32_t height,
    std::int64_t bit_rate, std::filesystem::path const& path)
{
    // Looks up only the muxer's flags. The encoder needs the global header answer before it opens,
    // and the file can only be made after that.
    AVOutputFormat const* mp4 = av_guess_format("mp4", nullptr, nullptr);
    auto opened = open_x264(width, height, AV_PIX_FMT_NV12, bit_rate, mp4 && (mp4->flags & AVFMT_GLOBALHEADER));
    if (auto* error = std::get_if<std::string>(&opened))
        return *error;
    auto& codec = std::get<Codec>(opened);
    auto made = open_mp4(path, codec.get());
    if (auto* error = std::get_if<std::string>(&made))
        return *error;
    auto& out = std::get<Mp4Out>(made);
    Frame frame(av_frame_alloc());
    Packet packet(av_packet_alloc());
    frame->format = AV_PIX_FMT_NV12;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    // The format and size must be set first, as they decide the planes and row strides allocated
    // here.
    if (int const code = av_frame_get_buffer(frame.get(), 0); code < 0)
        return step_failed("av_frame_get_buffer", code);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The encoder may still hold the buffer of an earlier frame. This gives the frame a buffer
        // of its own in that case, so the copies below cannot change a picture waiting to be
        // encoded.
        if (int const code = av_frame_make_writable(frame.get()); code < 0)
            return step_failed("av_frame_make_writable", code);
        auto const* luma = frames[i].data();
        // Each input buffer holds the luma rows and then the interleaved chroma rows, without
        // padding. At 1920 × 1080 the chroma starts at byte 2,073,600 and has 540 rows of 1920
        // bytes, so a buffer needs 3,110,400 bytes.
        auto const* chroma = luma + std::size_t(width) * height;
        // Copied row by row because the frame's rows may be longer than the width, while the
        // source rows are packed.
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(frame->data[0] + std::size_t(y) * frame->linesize[0], luma + std::size_t(y) * width, width);
        for (std::uint32_t y = 0; y < height / 2; ++y)
            std::memcpy(frame->data[1] + std::size_t(y) * frame->linesize[1], chroma + std::size_t(y) * width, width);
        frame->pts = static_cast<std::int64_t>(i);
        if (auto error = encode_into(codec.get(), frame.get(), out, packet.get()); !error.empty())
            return error;
    }
    // Gets out the frames the encoder still holds. It must come before the trailer, which writes
    // the index of all packets.
    if (auto error = encode_into(codec.get(), nullptr, out, packet.get()); !error.empty())
        return error;
    if (int const code = av_write_trailer(out.format.get()); code < 0)
        return step_failed("av_write_trailer", code);
    return {};
}

/// A decoder of the best video stream of `input`, with as many threads as the machine offers.
inline Made<Codec> open_decoder(AVFormatContext* input, int& stream)
{
    // Reads ahead to fill in the stream's parameters. The packets it read stay queued in the
    // context, so decode_each still receives them from the start.
    if (int const code = avformat_find_stream_info(input, nullptr); code < 0)
        return step_failed("avformat_find_stream_info", code);
    AVCodec const* decoder = nullptr;
    stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        return std::string("no video stream");
    Codec c(avcodec_alloc_context3(decoder));
    // Brings over the extradata, where an MP4 keeps the parameter sets the decoder needs before
    // its first packet.
    avcodec_parameters_to_context(c.get(), input->streams[stream]->codecpar);
    c->thread_count = 0;
    if (int const code = avcodec_open2(c.get(), decoder, nullptr); code < 0)
        return step_failed("avcodec_open2", code);
    return c;
}

/// Calls `take(frame)` for every frame of `input`'s video stream, in order; nothing or the
/// failing step. `take` gives false to stop.
template<typename Take>
std::string decode_each(AVFormatContext* input, Take&& take)
{
    int stream = -1;
    auto opened = open_decoder(input, stream);
    if (auto* error = std::get_if<std::string>(&opened))
        return *error;
    auto& codec = std::get<Codec>(opened);
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    // Turns false when `take` asks to stop, and stays false.
    bool more = true;
    auto drain = [&]() -> std::string {
        for (;;) {
            int const code = avcodec_receive_frame(codec.get(), frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return {};
            if (code < 0)
                return step_failed("avcodec_receive_frame", code);
            // The short circuit means `take` is not called again after it gave false; frames that
            // still come out are dropped.
            more = more && take(*frame);
            // The picture's memory goes back to the decoder here, so `take` must copy or convert
            // what it wants to keep.
            av_frame_unref(frame.get());
        }
    };
    while (more && av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            if (int const code = avcodec_send_packet(codec.get(), packet.get()); code < 0)
                return step_failed("avcodec_send_packet", code);
            if (auto error = drain(); !error.empty())
                return error;
        }
        // Packets of other streams are released here too, without having been decoded.
        av_packet_unref(packet.get());
    }
    // The null packet makes the decoder give the frames it held back for reordering or for its
    // threads. Without it the last frames of a clip would be lost. After an early stop it still
    // runs, but its frames are dropped.
    if (int const code = avcodec_send_packet(codec.get(), nullptr); code < 0)
        return step_failed("avcodec_send_packet", code);
    return drain();
}

/// The command line's "-i SOURCE -vf scale=W:H:flags=area -frames:v LIMIT -c:v libx264
/// -preset veryfast -profile:v main -b:v RATE -movflags +faststart TARGET".
inline std::string shrink_clip(std::filesystem::path const& source, std::filesystem::path const& target, std::uint32_t width,
    std::uint32_t height, std::uint32_t limit, std::int64_t bit_rate)
{
    AVFormatContext* raw = nullptr;
    if (int const code = avformat_open_input(&raw, source.c_str(), nullptr, nullptr); code < 0)
        return step_failed("avformat_open_input", code);
    // Owned only after success, because avformat_open_input frees the context itself when it
    // fails.
    Input input(raw);
    AVOutputFormat const* mp4 = av_guess_format("mp4", nullptr, nullptr);
    auto opened = open_x264(width, height, AV_PIX_FMT_YUV420P, bit_rate, mp4 && (mp4->flags & AVFMT_GLOBALHEADER));
    if (auto* error = std::get_if<std::string>(&opened))
        return *error;
    auto& codec = std::get<Codec>(opened);
    auto made = open_mp4(target, codec.get());
    if (auto* error = std::get_if<std::string>(&made))
        return *error;
    auto& out = std::get<Mp4Out>(made);
    Frame small(av_frame_alloc());
    small->format = AV_PIX_FMT_YUV420P;
    small->width = static_cast<int>(width);
    small->height = static_cast<int>(height);
    if (int const code = av_frame_get_buffer(small.get(), 0); code < 0)
        return step_failed("av_frame_get_buffer", code);
    Packet packet(av_packet_alloc());
    Scaler scaler;
    // The callback can only answer whether to go on, so it leaves its error text here for the
    // check after the decoding.
    std::string failure;
    std::uint32_t written = 0;
    auto error = decode_each(input.get(), [&](AVFrame const& decoded) {
        // Made on the first frame, which tells the source's size and pixel format, and kept for
        // the frames after it.
        if (!scaler) {
            scaler.reset(sws_getContext(decoded.width, decoded.height, static_cast<AVPixelFormat>(decoded.format), small->width, small->height,
                AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr));
            if (!scaler) {
                failure = "sws_getContext";
                return false;
            }
        }
        // As in encode_nv12, the encoder may still be reading the last picture in this buffer.
        if (int const code = av_frame_make_writable(small.get()); code < 0) {
            failure = step_failed("av_frame_make_writable", code);
            return false;
        }
        sws_scale(scaler.get(), decoded.data, decoded.linesize, 0, decoded.height, small->data, small->linesize);
        // Output frames are numbered by their own count, so the clip runs at 30 frames a second;
        // the source's timestamps are not read.
        small->pts = written;
        failure = encode_into(codec.get(), small.get(), out, packet.get());
        // The count goes up only after a frame went through. With a limit of 3, the third frame
        // makes it 3, the comparison fails and decoding stops.
        return failure.empty() && ++written < limit;
    });
    if (!error.empty())
        return error;
    if (!failure.empty())
        return failure;
    // Needed after a stop at the limit as well as at the end of the source, since the encoder
    // holds frames back in both cases.
    if (auto flushed = encode_into(codec.get(), nullptr, out, packet.get()); !flushed.empty())
        return flushed;
    if (int const code = av_write_trailer(out.format.get()); code < 0)
        return step_failed("av_write_trailer", code);
    return {};
}

/// A file held in memory read through libavformat's own I/O.
struct MemoryInput {
    // A view only: the memory must outlive the I/O context that reads it.
    std::span<std::uint8_t const> bytes;
    // The next byte to read. It stays between 0 and the size, so the subtraction in read cannot
    // wrap.
    std::size_t at { 0 };

    static int read(void* opaque, std::uint8_t* buffer, int size)
    {
        auto& self = *static_cast<MemoryInput*>(opaque);
        // Gives what is left when that is less than asked: 100,000 bytes read through a
        // 65,536-byte buffer come as 65,536, then 34,464, then the end code.
        auto const n = std::min<std::size_t>(static_cast<std::size_t>(size), self.bytes.size() - self.at);
        if (n == 0)
            return AVERROR_EOF;
        std::memcpy(buffer, self.bytes.data() + self.at, n);
        self.at += n;
        return static_cast<int>(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto& self = *static_cast<MemoryInput*>(opaque);
        // A question about the total size, not a move, so it is answered before any position is
        // worked out.
        if (whence == AVSEEK_SIZE)
            return static_cast<std::int64_t>(self.bytes.size());
        // AVSEEK_FORCE is an extra bit that may be set on `whence`, so it is masked off before the
        // comparison. Any other value counts from the start.
        std::int64_t const base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? static_cast<std::int64_t>(self.at) : (whence & ~AVSEEK_FORCE) == SEEK_END ? static_cast<std::int64_t>(self.bytes.size()) :
                                                                                                                                                     0;
        std::int64_t const to = base + offset;
        // The position just past the last byte is allowed, and the next read there reports the
        // end. An offset of -10 from the end of 1,000 bytes gives 990; a refused seek leaves the
        // position as it was.
        if (to < 0 || to > static_cast<std::int64_t>(self.bytes.size()))
            return -1;
        self.at = static_cast<std::size_t>(to);
        return to;
    }
};

/// The colour matrix the scale filter reads from a frame ("in_color_matrix=auto").
inline int frame_matrix(AVColorSpace space)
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
    // Frames that name no matrix land here too and are read as BT.601, whatever their size.
    default:
        return SWS_CS_ITU601;
    }
}

/// The command line's "-i SOURCE -vf scale=W:H:flags=bilinear -pix_fmt rgba -f rawvideo" on
/// an MP4 file held in memory: every frame as width × height RGBA bytes, kept, its colours
/// read with the frame's own matrix and range as the scale filter reads them.
/// Decoded frames of one size, each frame's bytes left unset until the scaler writes them.
struct RgbaFrames {
    // Width × height × 4, the length of each array below, which does not carry its own.
    std::size_t frame_bytes { 0 };
    std::vector<std::unique_ptr<std::uint8_t[]>> frames;
};

// Reads through a MemoryInput on the stack, so `bytes` is needed only during the call; the result
// owns its pixels.
inline Made<RgbaFrames> decode_rgba(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height)
{
    constexpr int io_size = 65'536;
    MemoryInput source { bytes };
    auto* buffer = static_cast<unsigned char*>(av_malloc(io_size));
    // The context keeps the address of `source`, which therefore has to stay in place while the
    // input is open. The zero marks it as read-only, so there is no write callback.
    Io io(avio_alloc_context(buffer, io_size, 0, &source, &MemoryInput::read, nullptr, &MemoryInput::seek));
    // Declared after `io` so that it is destroyed first: the input must be closed while its I/O
    // context still exists.
    Input input(avformat_alloc_context());
    input->pb = io.get();
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Ownership is given up for the call, since a failed open frees the context and a second owner
    // would free it again.
    AVFormatContext* raw = input.release();
    if (int const code = avformat_open_input(&raw, nullptr, nullptr, nullptr); code < 0)
        return step_failed("avformat_open_input", code);
    input.reset(raw);
    RgbaFrames out { std::size_t(width) * height * 4, {} };
    Scaler scaler;
    auto error = decode_each(input.get(), [&](AVFrame const& decoded) {
        if (!scaler) {
            scaler.reset(sws_getContext(decoded.width, decoded.height, static_cast<AVPixelFormat>(decoded.format), static_cast<int>(width),
                static_cast<int>(height), AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler)
                return false;
            // Tells luma that uses all of 0 to 255 from the usual video range of 16 to 235. A
            // frame with no range set counts as the latter.
            int const full_range = decoded.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
            // The output is full range, with brightness 0 and with contrast and saturation at 1 <<
            // 16, which is 1.0 in 16.16 fixed point, so nothing but the matrix and range changes
            // the colours.
            sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(frame_matrix(decoded.colorspace)), full_range,
                sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        auto& rgba = out.frames.emplace_back(std::make_unique_for_overwrite<std::uint8_t[]>(out.frame_bytes));
        std::uint8_t* const target[1] = { rgba.get() };
        // Rows are packed without padding: a width of 1280 gives 5120 bytes a row.
        int const stride[1] = { static_cast<int>(width * 4) };
        sws_scale(scaler.get(), decoded.data, decoded.linesize, 0, decoded.height, target, stride);
        return true;
    });
    if (!error.empty())
        return error;
    // The callback stops without a text when the scaler cannot be made, so that failure shows only
    // as an empty pointer. An input that gave no frame ends here too.
    if (!scaler)
        return std::string("sws_getContext");
    return out;
}

}
