// SPDX-License-Identifier: MIT
// The FFmpeg functions the program calls, looked up in the libraries when the program
// needs them: most runs never encode or read a video, and need not load the libraries, and
// a run that did gives them back after each video job.
#pragma once

#include "base/result.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

// Every FFmpeg function the program calls, with the library that exports it. The headers
// give each its type; a function missing here is a link error, not a silent direct call.
#define VELMARIN_AV_FUNCTIONS(X)              \
    X(util, av_buffer_ref)                    \
    X(util, av_buffer_unref)                  \
    X(util, av_dict_free)                     \
    X(util, av_dict_set)                      \
    X(util, av_frame_alloc)                   \
    X(util, av_frame_free)                    \
    X(util, av_frame_get_buffer)              \
    X(util, av_frame_make_writable)           \
    X(util, av_frame_unref)                   \
    X(util, av_free)                          \
    X(util, av_freep)                         \
    X(util, av_hwdevice_ctx_create)           \
    X(util, av_hwframe_ctx_alloc)             \
    X(util, av_hwframe_ctx_init)              \
    X(util, av_hwframe_get_buffer)            \
    X(util, av_hwframe_transfer_data)         \
    X(util, av_log_set_level)                 \
    X(util, av_malloc)                        \
    X(util, av_opt_set)                       \
    X(util, av_rescale_q)                     \
    X(util, av_strerror)                      \
    X(codec, av_packet_alloc)                 \
    X(codec, av_packet_free)                  \
    X(codec, av_packet_rescale_ts)            \
    X(codec, av_packet_unref)                 \
    X(codec, avcodec_alloc_context3)          \
    X(codec, avcodec_find_encoder_by_name)    \
    X(codec, avcodec_free_context)            \
    X(codec, avcodec_open2)                   \
    X(codec, avcodec_parameters_from_context) \
    X(codec, avcodec_parameters_to_context)   \
    X(codec, avcodec_receive_frame)           \
    X(codec, avcodec_receive_packet)          \
    X(codec, avcodec_send_frame)              \
    X(codec, avcodec_send_packet)             \
    X(format, av_find_best_stream)            \
    X(format, av_find_input_format)           \
    X(format, av_interleaved_write_frame)     \
    X(format, av_read_frame)                  \
    X(format, av_write_trailer)               \
    X(format, avformat_alloc_context)         \
    X(format, avformat_alloc_output_context2) \
    X(format, avformat_close_input)           \
    X(format, avformat_find_stream_info)      \
    X(format, avformat_free_context)          \
    X(format, avformat_new_stream)            \
    X(format, avformat_open_input)            \
    X(format, avformat_write_header)          \
    X(format, avio_alloc_context)             \
    X(format, avio_closep)                    \
    X(format, avio_context_free)              \
    X(format, avio_flush)                     \
    X(format, avio_open)                      \
    X(scale, sws_freeContext)                 \
    X(scale, sws_getCoefficients)             \
    X(scale, sws_getContext)                  \
    X(scale, sws_scale)                       \
    X(scale, sws_setColorspaceDetails)

namespace velmarin::av {

/// The FFmpeg functions, one pointer each, named and typed as the headers declare them.
struct Functions {
#define VELMARIN_AV_POINTER(library, name) decltype(&::name) name { nullptr };
    VELMARIN_AV_FUNCTIONS(VELMARIN_AV_POINTER)
#undef VELMARIN_AV_POINTER
};

/// Keeps the libraries loaded while it lives; copies share it. Every owner of FFmpeg
/// objects keeps one from before it makes its first object until after it frees its last,
/// so the libraries are never closed under it.
class Hold {
public:
    Hold(Hold const& other);
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold other) noexcept;
    ~Hold();

private:
    friend Result<Hold> hold();
    Hold() = default;
    bool m_held { false };
};

/// A hold on the libraries. A call while none is held (from any thread; others wait for
/// it) opens libavutil, libavcodec, libavformat and libswscale of the major versions the
/// program was built against, looks up every function and keeps the libraries' logging to
/// real errors. The end of the last hold closes them, on the thread that lets it go, so
/// that the memory of their code and of the libraries they pulled in goes back after a
/// video job. Fails, on that call and every later one, with a text naming the library or
/// function that is missing, caused by the loader's reason. Once the process has begun to
/// exit the libraries are neither closed nor opened: a call that would open them fails.
Result<Hold> hold();

/// The table, while a hold lives (every FFmpeg object the program holds was made through
/// it). Panics when the libraries are not loaded.
Functions const& loaded();

/// Whether the libraries are loaded now.
bool libraries_loaded();

}
