// SPDX-License-Identifier: MIT
// BGRA to NV12 conversion (BT.709, limited range, integer arithmetic).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmarin {

/// In which order the rows of a BGRA picture are stored.
enum class RowOrder : std::uint8_t {
    Invalid = 0,
    BottomUp, // the first row in memory is the picture's bottom row
    TopDown,
};

/// Converts a BGRA picture (alpha ignored) of even `width` and `height` into NV12 with
/// rows top-down: the Y plane (width × height bytes), then height / 2 rows of width
/// bytes of Cb, Cr pairs. Y = ((16·B + 157·G + 47·R + 128) >> 8) + 16 per pixel; each
/// 2×2 block's channel averages ((sum + 2) >> 2) give Cb = ((112·B − 26·R − 87·G + 128) >> 8) + 128
/// and Cr = ((112·R − 102·G − 10·B + 128) >> 8) + 128, clamped to 16..240.
/// `bgra` holds at least width × height × 4 bytes; the caller checks sizes.
void bgra_to_nv12_into(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height, RowOrder order,
    std::span<std::uint8_t> nv12);

/// `bgra_to_nv12_into` of a bottom-up picture into a new buffer.
std::vector<std::uint8_t> bgra_to_nv12(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height);

}
