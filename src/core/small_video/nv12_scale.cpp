// SPDX-License-Identifier: MIT
#include "core/small_video/nv12_scale.h"

#include <algorithm>

namespace velmarin {

// Shrinks NV12 frames as two separate planes: the Y plane at full size with one byte per pixel,
// and the UV plane at half size both ways with two. The constructor fixes both shapes, then
// `scale` checks a frame against them and lets the two plane scalers fill one packed buffer, Y
// first. `scale_nv12` does the same for a single frame. `small_video_size` supplies even target
// sides, which the halving for the UV plane relies on.
Nv12Scaler::Nv12Scaler(std::uint32_t display_width, std::uint32_t display_height, std::uint32_t target_width,
    std::uint32_t target_height)
    : m_display_width(display_width)
    , m_display_height(display_height)
    , m_luma(display_width, display_height, 1, target_width, target_height)
    , m_chroma(display_width / 2, display_height / 2, 2, target_width / 2, target_height / 2)
{
}

bool Nv12Scaler::scale(std::span<std::uint8_t const> bytes, std::uint32_t stride, std::uint32_t rows, std::vector<std::uint8_t>& out)
{
    if (stride < m_display_width || rows < m_display_height || m_display_width < 2 || m_display_height < 2)
        return false;
    // The UV plane begins after `rows` Y rows; its last row needs only the display width.
    std::uint64_t const uv_start = std::uint64_t(stride) * rows;
    // This has to come before `bytes.size() - uv_start` below, which would wrap to a huge count on
    // a shorter frame. For 1920x1080 shown from 1088 rows of 1920 bytes the least is 1920 + 1920 ×
    // 1627 = 3,125,760 bytes.
    if (bytes.size() < m_display_width + std::uint64_t(stride) * (rows + m_display_height / 2 - 1))
        return false;
    if (!m_luma.fits(uv_start, stride) || !m_chroma.fits(bytes.size() - uv_start, stride))
        return false;
    out.resize(m_luma.output_bytes() + m_chroma.output_bytes());
    m_luma.scale(bytes.data(), stride, out.data());
    m_chroma.scale(bytes.data() + uv_start, stride, out.data() + m_luma.output_bytes());
    return true;
}

std::optional<std::vector<std::uint8_t>> scale_nv12(std::span<std::uint8_t const> bytes, std::uint32_t display_width,
    std::uint32_t display_height, std::uint32_t stride, std::uint32_t rows, std::uint32_t target_width,
    std::uint32_t target_height)
{
    Nv12Scaler scaler(display_width, display_height, target_width, target_height);
    std::vector<std::uint8_t> out;
    if (!scaler.scale(bytes, stride, rows, out))
        return std::nullopt;
    return out;
}

std::pair<std::uint32_t, std::uint32_t> small_video_size(std::uint32_t display_width, std::uint32_t display_height)
{
    std::uint64_t const w = std::max<std::uint32_t>(display_width, 2);
    std::uint64_t const h = std::max<std::uint32_t>(display_height, 2);
    if (w <= 480 && h <= 270)
        return { static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h) };
    // Caps, then rounds down to even: 1920x804 gives (804 × 480 + 960) / 1920 = 201, which becomes
    // 200.
    auto even = [](std::uint64_t value, std::uint64_t cap) {
        value = std::min(value, cap) & ~std::uint64_t(1);
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(value, 2));
    };
    // Cross-multiplied, this asks whether the picture is at least as wide as 480:270. If so the
    // width is the limit, otherwise the height: 1080x1920 becomes 152x270.
    if (w * 270 >= h * 480)
        return { 480, even((h * 480 + w / 2) / w, 270) };
    return { even((w * 270 + h / 2) / h, 480), 270 };
}

}
