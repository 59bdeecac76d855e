// SPDX-License-Identifier: MIT
// Small owners and error conversion for the FFmpeg libraries, shared by the writer and
// the reader of this module.
#pragma once

#include "base/error.h"
#include "core/small_video/av_functions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmarin::av {

/// The library's text for an AVERROR code.
std::string error_text(int code);

/// An error with the step's text and the library's error as its cause.
Error step_error(std::string_view step, int code);
/// An error with the step's text and a plain cause.
Error step_error(std::string_view step, std::string_view cause);

/// A hold on the FFmpeg libraries (opened when none is held), or an error with the step's
/// text caused by the library or function that is missing.
Result<Hold> hold_for(std::string_view step);

// The owners free through the loaded table: an object to free was made through it, by an
// owner that still holds the libraries.

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { loaded().avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { loaded().av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { loaded().av_packet_free(&packet); }
};
struct InputDeleter {
    void operator()(AVFormatContext* context) const { loaded().avformat_close_input(&context); }
};
// An output context owns its file (pb) when one was opened; a custom one (memory) is
// freed by its own owner.
struct OutputDeleter {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE) && !(context->flags & AVFMT_FLAG_CUSTOM_IO))
            loaded().avio_closep(&context->pb);
        loaded().avformat_free_context(context);
    }
};

// Every time handed to the writer or read back is in 100-ns units; the codecs and the
// containers use the same clock, so sample times survive exactly.
inline constexpr AVRational hundred_ns { 1, 10'000'000 };
// The largest width or height the writer takes and the reader accepts.
inline constexpr std::uint32_t max_side = 8192;

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using InputContext = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputDeleter>;

}
