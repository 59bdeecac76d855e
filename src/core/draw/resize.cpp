// SPDX-License-Identifier: MIT
#include "core/draw/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmarin::draw {

namespace {

/// The source samples and weights of each target position along one axis.
struct Taps {
    // Index of the first source sample that target i reads.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights; // count[i] weights for target i, one after another
    // Offset of target i's first weight in `weights`: weights[start[i] + k] belongs to source
    // sample first[i] + k.
    std::vector<std::size_t> start;
};

// Both sizes must be at least 1. Shrinking 4 samples to 2 gives scale 0.5 and support 2; target 0
// has its centre at 1.0 and reads samples 0 to 3 with raw weights 0.75, 0.75, 0.25 and 0, which
// become 3/7, 3/7, 1/7 and 0 after the division by their total.
Taps triangle_taps(std::uint32_t source, std::uint32_t target)
{
    Taps taps;
    float const scale = static_cast<float>(target) / static_cast<float>(source);
    float const support = scale < 1.0F ? 1.0F / scale : 1.0F;
    for (std::uint32_t i = 0; i < target; ++i) {
        // Positions are compared at pixel centres, hence the half. Enlarging 2 to 4 puts target 1
        // at 1.5 / 2 = 0.75, which weights sample 0 by 0.75 and sample 1 by 0.25.
        float const centre = (static_cast<float>(i) + 0.5F) / scale;
        auto const low = static_cast<std::int64_t>(std::floor(centre - support));
        auto const high = static_cast<std::int64_t>(std::ceil(centre + support));
        // Near the borders the filter reaches outside the picture. Those samples are dropped, and
        // the division by `total` below makes up for their weight.
        std::uint32_t const first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(low, 0, source - 1));
        std::uint32_t const last = static_cast<std::uint32_t>(std::clamp<std::int64_t>(high, 0, source - 1));
        taps.start.push_back(taps.weights.size());
        float total = 0;
        for (std::uint32_t s = first; s <= last; ++s) {
            float const distance = std::fabs(static_cast<float>(s) + 0.5F - centre) / support;
            float const weight = std::max(0.0F, 1.0F - distance);
            taps.weights.push_back(weight);
            total += weight;
        }
        std::uint32_t const count = last - first + 1;
        // No sample got a positive weight, so dividing by the total would not give usable numbers.
        if (total <= 0.0F) {
            // The nearest sample alone.
            std::fill(taps.weights.end() - count, taps.weights.end(), 0.0F);
            std::uint32_t const nearest = std::min<std::uint32_t>(static_cast<std::uint32_t>(centre), source - 1);
            taps.weights[taps.start.back() + (nearest - first)] = 1.0F;
            total = 1.0F;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            // Weights that sum to 1 keep an even area at its value, at the borders too.
            taps.weights[taps.start.back() + k] /= total;
        }
        taps.first.push_back(first);
        taps.count.push_back(count);
    }
    return taps;
}

}

// The triangle filter is separable, so the picture is resampled along x and then along y. Each
// channel is filtered on its own; an alpha channel does not weight the colours.
std::vector<std::uint8_t> resize_triangle(std::span<std::uint8_t const> pixels, std::uint32_t source_w,
    std::uint32_t source_h, std::uint32_t channels, std::uint32_t width, std::uint32_t height)
{
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    std::size_t const row_values = static_cast<std::size_t>(width) * channels;
    std::vector<std::uint8_t> out(row_values * height, 0);
    // Allocated before the source is checked, so that a refused source still yields a buffer of
    // the full target size.
    if (source_w == 0 || source_h == 0 || channels == 0
        || pixels.size() < static_cast<std::size_t>(source_w) * source_h * channels) {
        return out;
    }
    // The taps depend only on the sizes, so one set per axis serves all rows and channels.
    Taps const across = triangle_taps(source_w, width);
    Taps const down = triangle_taps(source_h, height);
    // Rows first: source_h rows of the target width, as floats.
    std::vector<float> rows(static_cast<std::size_t>(source_h) * row_values);
    for (std::uint32_t y = 0; y < source_h; ++y) {
        std::uint8_t const* source_row = pixels.data() + static_cast<std::size_t>(y) * source_w * channels;
        float* row = rows.data() + static_cast<std::size_t>(y) * row_values;
        for (std::uint32_t x = 0; x < width; ++x) {
            float const* weights = across.weights.data() + across.start[x];
            for (std::uint32_t c = 0; c < channels; ++c) {
                float sum = 0;
                for (std::uint32_t k = 0; k < across.count[x]; ++k) {
                    // Channels are interleaved: channel c of source pixel p in this row is at p *
                    // channels + c.
                    sum += weights[k] * source_row[static_cast<std::size_t>(across.first[x] + k) * channels + c];
                }
                row[static_cast<std::size_t>(x) * channels + c] = sum;
            }
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        float const* weights = down.weights.data() + down.start[y];
        std::uint8_t* out_row = out.data() + static_cast<std::size_t>(y) * row_values;
        // Down the picture every value of a row is handled alike, so pixels and channels need no
        // separate loops.
        for (std::size_t x = 0; x < row_values; ++x) {
            float sum = 0;
            for (std::uint32_t k = 0; k < down.count[y]; ++k) {
                sum += weights[k] * rows[static_cast<std::size_t>(down.first[y] + k) * row_values + x];
            }
            // Rounding happens only here, after both passes, so errors do not add up. The clamp
            // catches float sums just past 255, as converting an out-of-range float to a byte is
            // undefined.
            out_row[x] = static_cast<std::uint8_t>(std::clamp(std::round(sum), 0.0F, 255.0F));
        }
    }
    return out;
}

Picture resize_rgb_triangle(Picture const& picture, std::uint32_t width, std::uint32_t height)
{
    // Applies the same minimum of 1 as resize_triangle, so the stated size matches the length of
    // the buffer.
    return { std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1),
        resize_triangle(picture.rgb, picture.width, picture.height, 3, width, height) };
}

}
