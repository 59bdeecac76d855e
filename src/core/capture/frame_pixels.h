// SPDX-License-Identifier: MIT
// The pixel work the recorders share: the byte order of a texture format, rows copied
// into the encoder's bottom-up BGRA, box scaling, the output size of a fetched frame,
// fitting a frame into another size and the poster JPEG.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace velmarin {

/// How the bytes of one pixel are ordered.
enum class PixelLayout : std::uint8_t {
    Unsupported = 0,
    Bgra,
    Rgba,
};

/// Formats 87, 90, 91 and 0 (unknown) are Bgra; 28 and 29 Rgba; every other number is
/// Unsupported.
PixelLayout pixel_layout(std::uint32_t format);

/// Copies the top-left `width` × `height` pixels of top-down rows `row_pitch` bytes apart
/// into a bottom-up BGRA buffer with alpha 255 (RGBA pixels reordered). Nothing when a
/// size is 0, the pitch is below `width` × 4, the source is too short or the picture is
/// absurdly large.
std::optional<std::vector<std::uint8_t>> copy_frame_rows(std::span<std::uint8_t const> source, std::uint32_t row_pitch,
    bool layout_is_rgba, std::uint32_t width, std::uint32_t height);

/// The same copy into `out` (at least `width` × `height` × 4 bytes), allocating nothing, so
/// it can run as a guarded read of mapped memory (platform/mapped_read.h). False, with
/// `out` untouched, where `copy_frame_rows` gives nothing or `out` is too short.
bool copy_frame_rows_into(std::span<std::uint8_t> out, std::span<std::uint8_t const> source, std::uint32_t row_pitch,
    bool layout_is_rgba, std::uint32_t width, std::uint32_t height);

/// Box sampling of a `source_width` × `source_height` top-down picture to `width` ×
/// `height`: each output pixel averages the four source pixels at the quarter points of
/// the area it covers. Gives bottom-up BGRA with alpha 255; nothing when a size is 0, the
/// pitch is below `source_width` × 4 or the source is too short.
std::optional<std::vector<std::uint8_t>> scale_frame_rows(std::span<std::uint8_t const> source, std::uint32_t row_pitch,
    bool layout_is_rgba, std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
    std::uint32_t height);

/// The box sampling of `scale_frame_rows` with its sample points worked out when made, so
/// that `scale` allocates nothing and can run as a guarded read of mapped memory. Each
/// output row is one pass over the two source rows it samples; with AVX2 eight pixels are
/// sampled and averaged at a time, picked by permutes out of 16 source pixels where the
/// samples of eight lie that close (the usual 1920 × 1080 to 1280 × 720), else gathered.
class FrameScaler {
public:
    FrameScaler(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height);
    /// Scales `source` into `out` (at least width × height × 4 bytes). False, with `out`
    /// untouched, where `scale_frame_rows` gives nothing or `out` is too short.
    bool scale(std::span<std::uint8_t> out, std::span<std::uint8_t const> source, std::uint32_t row_pitch,
        bool layout_is_rgba) const;

private:
    // Where each output step's two samples lie in the source: the quarter points of its
    // span, as source indexes, the near ones and the far ones in two lists.
    struct SamplePoints {
        std::vector<std::uint32_t> near;
        std::vector<std::uint32_t> far;
    };
    static SamplePoints sample_points(std::uint32_t source, std::uint32_t out);

    std::uint32_t m_source_width;
    std::uint32_t m_source_height;
    std::uint32_t m_width;
    std::uint32_t m_height;
    SamplePoints m_columns;
    SamplePoints m_rows;
    // For each group of eight output columns: the first of 16 source columns that hold all
    // its samples, or -1 where they spread wider (scaling down by more than about 1.9).
    std::vector<std::int32_t> m_windows;
};

/// What size a frame is fetched at.
struct FrameSizeRequest {
    bool fixed { false };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

/// The output size of a fetched texture of `texture_width` × `texture_height`, and
/// whether it is scaled (else the top-left part is copied). Fails with
/// "フレームの大きさが変わりました（{}x{} → {}x{}）" when a fixed request that is copied
/// does not fit into the texture.
struct FrameOutputSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool scaled { false };
};
Result<FrameOutputSize> frame_output_size(std::uint32_t texture_width, std::uint32_t texture_height,
    FrameSizeRequest request, std::uint32_t max_side);

/// Puts a bottom-up BGRA frame into opaque black of another size, aligned at the
/// top-left corner (cut at the right and bottom when larger).
std::vector<std::uint8_t> fit_frame(std::span<std::uint8_t const> pixels, std::uint32_t source_width,
    std::uint32_t source_height, std::uint32_t width, std::uint32_t height);

/// Writes a bottom-up BGRA frame as a baseline JPEG of quality 75. Fails with
/// "ポスターの画素数が合いません" when `pixels` is shorter than the size says, or with the
/// encoder's or the file's error.
Result<void> save_frame_poster(std::filesystem::path const& path, std::span<std::uint8_t const> pixels,
    std::uint32_t width, std::uint32_t height);

/// Writes a top-down picture (the first `width` × 4 bytes of each row, rows `row_pitch`
/// apart) in the byte order of `format` (87 BGRA or 28 RGBA; any other fails) as a JPEG
/// with the same settings as `save_frame_poster`.
Result<void> save_surface_poster(std::filesystem::path const& path, std::span<std::uint8_t const> pixels,
    std::uint32_t row_pitch, std::uint32_t width, std::uint32_t height, std::uint32_t format);

}
