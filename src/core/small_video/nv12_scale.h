// SPDX-License-Identifier: MIT
// Area-average scaling of NV12 frames in whole numbers, and the small version's size.
#pragma once

#include "core/small_video/plane_scaler.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velmarin {

/// Scales NV12 frames of one display size to one target size (both even), reusing its
/// spans, divisors and sums from frame to frame.
class Nv12Scaler {
public:
    Nv12Scaler(std::uint32_t display_width, std::uint32_t display_height, std::uint32_t target_width,
        std::uint32_t target_height);

    /// Scales the visible area of a frame (`rows` Y rows of `stride` bytes, then the UV
    /// rows) into `out`, which becomes the packed NV12 frame of the target size. False
    /// (and `out` unchanged) when the frame's shape does not fit its byte count.
    bool scale(std::span<std::uint8_t const> bytes, std::uint32_t stride, std::uint32_t rows, std::vector<std::uint8_t>& out);

private:
    std::uint32_t m_display_width;
    std::uint32_t m_display_height;
    PlaneScaler m_luma;
    PlaneScaler m_chroma;
};

/// Scales the visible display_width × display_height of an NV12 frame (`rows` Y rows of
/// `stride` bytes, then the UV rows) to a packed NV12 frame of the target size. Nothing
/// when the frame's shape does not fit its byte count.
std::optional<std::vector<std::uint8_t>> scale_nv12(std::span<std::uint8_t const> bytes, std::uint32_t display_width,
    std::uint32_t display_height, std::uint32_t stride, std::uint32_t rows, std::uint32_t target_width,
    std::uint32_t target_height);

/// The small version's size for a display size (even, at least 2): inside 480 × 270,
/// aspect kept, never scaled up, even sides.
std::pair<std::uint32_t, std::uint32_t> small_video_size(std::uint32_t display_width, std::uint32_t display_height);

}
