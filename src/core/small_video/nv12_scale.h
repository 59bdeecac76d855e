// SPDX-License-Identifier: MIT
// Area-average scaling of NV12 frames in whole numbers, and the small version's size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velmarin {

/// Scales one plane of `channels` interleaved bytes per pixel (rows `stride` bytes
/// apart) to target_width × target_height, rows packed. Each target pixel averages its
/// source span (x0 = ⌊x·w/tw⌋, x1 = ⌈(x+1)·w/tw⌉ capped, at least one column; rows
/// alike), halves rounded up. Empty when the plane does not fit its bytes.
std::vector<std::uint8_t> scale_plane(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint32_t channels, std::uint32_t target_width, std::uint32_t target_height);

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
