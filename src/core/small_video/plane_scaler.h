// SPDX-License-Identifier: MIT
// Area-average scaling of one picture plane in whole numbers, worked out once per shape.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace velmarin {

/// The spans and divisors of one plane's scaling, worked out once and used for every
/// frame of that shape. Each target pixel averages its source span (x0 = ⌊x·w/tw⌋,
/// x1 = ⌈(x+1)·w/tw⌉ capped, at least one column; rows alike), halves rounded up. The
/// source rows of a target row are first summed row by row, then each target pixel adds
/// up its columns of those sums, so no work is repeated per pixel.
class PlaneScaler {
public:
    /// A plane of width × height pixels of `channels` interleaved bytes each.
    PlaneScaler(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t target_width,
        std::uint32_t target_height);

    /// Whether `byte_count` bytes with rows `stride` apart hold the whole plane (the last
    /// row needs only its pixels).
    bool fits(std::size_t byte_count, std::uint32_t stride) const;

    /// channels × target width × target height.
    std::size_t output_bytes() const;

    /// Scales the plane at `bytes` (rows `stride` apart) into `out` (rows packed, at least
    /// `output_bytes`). The caller has checked `fits`.
    void scale(std::uint8_t const* bytes, std::uint32_t stride, std::uint8_t* out);

private:
    struct Span {
        std::uint32_t first;
        std::uint32_t end;
    };
    // The pixel count of a span and ⌈2^32 / count⌉: (sum + count / 2) × multiplier >> 32
    // is the rounded average for every count up to 4096 (0: divide instead).
    struct Divisor {
        std::uint32_t count;
        std::uint64_t multiplier;
    };

    // One divisor per target column for the row spans of `rows` rows.
    struct RowDivisors {
        std::uint32_t rows;
        std::vector<Divisor> divisors;
    };

    static std::vector<Span> spans(std::uint32_t source, std::uint32_t target);
    RowDivisors const& divisors_for(std::uint32_t rows);
    template<typename Sum>
    void scale_row(std::uint8_t const* bytes, std::uint32_t stride, Span line, std::vector<Sum>& sums, std::uint8_t* out);

    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_channels;
    std::uint32_t m_target_width;
    std::uint32_t m_target_height;
    std::vector<Span> m_columns;
    std::vector<Span> m_lines;
    // For each row count that a row span has. A deque: entries stay where they are.
    std::deque<RowDivisors> m_divisors;
    // The column sums of one target row's source rows; 16 bits while they cannot overflow.
    std::vector<std::uint16_t> m_sums16;
    std::vector<std::uint32_t> m_sums32;
};

/// Scales one plane of `channels` interleaved bytes per pixel (rows `stride` bytes
/// apart) to target_width × target_height, rows packed, as `PlaneScaler` does. Empty
/// when the plane does not fit its bytes.
std::vector<std::uint8_t> scale_plane(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint32_t channels, std::uint32_t target_width, std::uint32_t target_height);

}
