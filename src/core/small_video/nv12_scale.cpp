// SPDX-License-Identifier: MIT
#include "core/small_video/nv12_scale.h"

#include <algorithm>

namespace velmarin {

namespace {

struct Span {
    std::uint32_t first;
    std::uint32_t end;
};

std::vector<Span> spans(std::uint32_t source, std::uint32_t target)
{
    std::vector<Span> out(target);
    std::uint64_t const s = source;
    std::uint64_t const t = target;
    for (std::uint64_t i = 0; i < t; ++i) {
        auto first = static_cast<std::uint32_t>(i * s / t);
        auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(((i + 1) * s + t - 1) / t, s));
        if (end <= first)
            end = first + 1;
        out[i] = { first, end };
    }
    return out;
}

}

std::vector<std::uint8_t> scale_plane(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint32_t channels, std::uint32_t target_width, std::uint32_t target_height)
{
    std::uint64_t const row_bytes = std::uint64_t(width) * channels;
    if (height == 0 || width == 0 || channels == 0 || stride < row_bytes
        || bytes.size() < row_bytes + std::uint64_t(stride) * (height - 1))
        return {};
    std::vector<std::uint8_t> out(std::size_t(channels) * target_width * target_height);
    auto const columns = spans(width, target_width);
    auto const lines = spans(height, target_height);
    std::vector<std::uint32_t> sums(channels);
    std::uint8_t* to = out.data();
    for (auto const& line : lines) {
        for (auto const& column : columns) {
            std::fill(sums.begin(), sums.end(), 0);
            for (std::uint32_t y = line.first; y < line.end; ++y) {
                std::uint8_t const* from = bytes.data() + std::size_t(y) * stride + std::size_t(column.first) * channels;
                for (std::uint32_t x = column.first; x < column.end; ++x)
                    for (std::uint32_t c = 0; c < channels; ++c)
                        sums[c] += *from++;
            }
            std::uint32_t const n = (line.end - line.first) * (column.end - column.first);
            for (std::uint32_t c = 0; c < channels; ++c)
                *to++ = static_cast<std::uint8_t>((sums[c] + n / 2) / n);
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> scale_nv12(std::span<std::uint8_t const> bytes, std::uint32_t display_width,
    std::uint32_t display_height, std::uint32_t stride, std::uint32_t rows, std::uint32_t target_width,
    std::uint32_t target_height)
{
    if (stride < display_width || rows < display_height || display_width < 2 || display_height < 2)
        return std::nullopt;
    std::uint64_t const uv_start = std::uint64_t(stride) * rows;
    if (bytes.size() < display_width + std::uint64_t(stride) * (rows + display_height / 2 - 1))
        return std::nullopt;
    auto y = scale_plane(bytes.first(uv_start), display_width, display_height, stride, 1, target_width, target_height);
    auto uv = scale_plane(bytes.subspan(uv_start), display_width / 2, display_height / 2, stride, 2, target_width / 2,
        target_height / 2);
    if (y.size() != std::size_t(target_width) * target_height || uv.size() != std::size_t(target_width / 2) * 2 * (target_height / 2))
        return std::nullopt;
    y.insert(y.end(), uv.begin(), uv.end());
    return y;
}

std::pair<std::uint32_t, std::uint32_t> small_video_size(std::uint32_t display_width, std::uint32_t display_height)
{
    std::uint64_t const w = std::max<std::uint32_t>(display_width, 2);
    std::uint64_t const h = std::max<std::uint32_t>(display_height, 2);
    if (w <= 480 && h <= 270)
        return { static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h) };
    auto even = [](std::uint64_t value, std::uint64_t cap) {
        value = std::min(value, cap) & ~std::uint64_t(1);
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(value, 2));
    };
    if (w * 270 >= h * 480)
        return { 480, even((h * 480 + w / 2) / w, 270) };
    return { even((w * 270 + h / 2) / h, 480), 270 };
}

}
