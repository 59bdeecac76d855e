// SPDX-License-Identifier: MIT
// Short clips held in memory (MP4 bytes) turned into a few RGBA frames of one size, for the
// VR pictures that play them.
#pragma once

#include "base/result.h"
#include "base/uninitialised.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmarin::vr {

/// The most frames a clip keeps.
inline constexpr std::uint32_t max_clip_frames = 120;
/// What a decoded clip costs a cache beyond its frames' bytes.
inline constexpr std::uint64_t clip_cost_overhead = 64;

/// A decoded frame's shape as the decoder gives it.
struct VideoFormat {
    std::uint32_t width { 0 }; // 1 to 8192
    std::uint32_t height { 0 };
    std::int32_t stride { 0 }; // bytes a row; negative: rows bottom up
    float fps { 30 };
    bool operator==(VideoFormat const&) const = default;
};

/// What the decoder reports about its stream and its current frame, before checking.
struct VideoShape {
    std::int64_t width { 0 };
    std::int64_t height { 0 };
    std::int32_t stride { 0 }; // 0: none given
    std::int64_t fps_num { 0 };
    std::int64_t fps_den { 0 };
};

/// The frames of a clip, R, G, B, A, each width × height × 4 bytes, one after another in
/// one block (so that a whole clip's memory is readied at once); each frame is written in
/// full as it is added, so the block's growth is not zero-filled first.
struct DecodedClip {
    UninitialisedBytes pixels;
    std::uint32_t frame_count { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t interval_ms { 1 };

    std::size_t frame_bytes() const { return std::size_t(width) * height * 4; }
    /// Frame `index` (below `frame_count`).
    std::span<std::uint8_t const> frame(std::uint32_t index) const
    {
        return std::span(pixels).subspan(index * frame_bytes(), frame_bytes());
    }
};

/// Which decoded frames a clip keeps (the first, then every `step`-th) and how long each
/// shows.
struct FrameSampling {
    std::uint32_t step { 1 };
    std::uint32_t interval_ms { 1 };
    bool operator==(FrameSampling const&) const = default;
};

/// About 30 (`high_rate`) or 15 frames a second of a stream of `fps`.
FrameSampling frame_sampling(float fps, bool high_rate);

/// The checked format: sides of 1 to 8192 ("大きさがおかしい {w}x{h}" otherwise), the stride
/// width × 4 when none is given, and 30 frames a second unless both parts of the rate
/// are above 0.
Result<VideoFormat> read_video_format(VideoShape const& shape);

/// Decodes an MP4 file held in memory into at most 120 frames of width × height (each
/// decoded frame converted at its own size, then scaled by `draw::scale_frame_cover` to
/// cover the requested size, the overhang cut in the middle), keeping about 30
/// (`high_rate`) or 15 frames a second. Errors: "MP4 ではありません" (no "ftyp" at byte 4),
/// "コマがありません" (no frame decodes), "大きさがおかしい {w}x{h}" (a side above 8192 or
/// over 40 megapixels, checked before decoding and at every change of size), and
/// "{step}: {error}" for a failing library step. Also loads the video libraries when no
/// decode has yet.
Result<DecodedClip> decode_mp4_frames(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height,
    bool high_rate);

/// The decode itself, for a caller that has the video libraries loaded (a failed load
/// is the step error "avformat_open_input: ..."). With `max_bytes`, decoding stops with
/// `decoded_too_large_text` as soon as the kept frames' bytes plus 64 would pass it, and
/// no more memory than that is readied.
Result<DecodedClip> decode_mp4_stream(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height,
    bool high_rate, std::uint64_t max_bytes = UINT64_MAX);

/// "読んだコマが控えに入りません（{cost} MB > {limit} MB）", both in whole MiB rounded down.
std::string decoded_too_large_text(std::uint64_t cost, std::uint64_t limit);

}
