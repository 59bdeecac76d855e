// SPDX-License-Identifier: MIT
#include "core/encoder/nv12.h"

#include "base/panic.h"

#include <algorithm>

namespace velmarin {

namespace {

inline std::uint8_t luma(int b, int g, int r)
{
    return static_cast<std::uint8_t>(((16 * b + 157 * g + 47 * r + 128) >> 8) + 16);
}

inline std::uint8_t clamp_chroma(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 16, 240));
}

}

void bgra_to_nv12_into(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height, RowOrder order,
    std::span<std::uint8_t> nv12)
{
    std::size_t const w = width;
    std::size_t const h = height;
    VERIFY(w % 2 == 0 && h % 2 == 0 && "NV12 needs even sizes");
    VERIFY(bgra.size() >= w * h * 4 && nv12.size() >= w * h * 3 / 2 && "buffers fit the picture");
    std::size_t const row_bytes = w * 4;
    std::uint8_t* y_plane = nv12.data();
    std::uint8_t* uv_plane = nv12.data() + w * h;
    for (std::size_t out_row = 0; out_row < h; out_row += 2) {
        std::size_t const in0 = order == RowOrder::BottomUp ? h - 1 - out_row : out_row;
        std::size_t const in1 = order == RowOrder::BottomUp ? h - 2 - out_row : out_row + 1;
        std::uint8_t const* top = bgra.data() + in0 * row_bytes;
        std::uint8_t const* bottom = bgra.data() + in1 * row_bytes;
        std::uint8_t* y0 = y_plane + out_row * w;
        std::uint8_t* y1 = y0 + w;
        std::uint8_t* uv = uv_plane + (out_row / 2) * w;
        for (std::size_t x = 0; x < w; x += 2) {
            std::uint8_t const* a = top + x * 4;
            std::uint8_t const* b = bottom + x * 4;
            y0[x] = luma(a[0], a[1], a[2]);
            y0[x + 1] = luma(a[4], a[5], a[6]);
            y1[x] = luma(b[0], b[1], b[2]);
            y1[x + 1] = luma(b[4], b[5], b[6]);
            int const blue = (a[0] + a[4] + b[0] + b[4] + 2) >> 2;
            int const green = (a[1] + a[5] + b[1] + b[5] + 2) >> 2;
            int const red = (a[2] + a[6] + b[2] + b[6] + 2) >> 2;
            uv[x] = clamp_chroma(((112 * blue - 26 * red - 87 * green + 128) >> 8) + 128);
            uv[x + 1] = clamp_chroma(((112 * red - 102 * green - 10 * blue + 128) >> 8) + 128);
        }
    }
}

std::vector<std::uint8_t> bgra_to_nv12(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> out(std::size_t(width) * height * 3 / 2);
    bgra_to_nv12_into(bgra, width, height, RowOrder::BottomUp, out);
    return out;
}

}
