// SPDX-License-Identifier: MIT
#include "core/small_video/plane_scaler.h"

#include <algorithm>
#include <limits>

namespace velmarin {

namespace {

// Counts up to this divide exactly with a 32-bit reciprocal (sums stay below 256 × count).
constexpr std::uint32_t max_multiplied_count = 4096;
// Rows that can be summed in 16 bits: 257 × 255 = 65535.
constexpr std::uint32_t max_rows_in_16_bits = 257;

}

// Only the spans are worked out here, one per target column and one per target row. The divisors
// wait until `scale` meets a row span, because they depend on how many source rows it covers. A
// zero source side is accepted here and refused by `fits`.
PlaneScaler::PlaneScaler(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t target_width,
    std::uint32_t target_height)
    : m_width(width)
    , m_height(height)
    , m_channels(channels)
    , m_target_width(target_width)
    , m_target_height(target_height)
    , m_columns(spans(width, target_width))
    , m_lines(spans(height, target_height))
{
}

std::vector<PlaneScaler::Span> PlaneScaler::spans(std::uint32_t source, std::uint32_t target)
{
    std::vector<Span> out(target);
    std::uint64_t const s = source;
    std::uint64_t const t = target;
    for (std::uint64_t i = 0; i < t; ++i) {
        // Rounding the start down and the end up lets neighbours share a source pixel, which then
        // counts in full for both: 5 to 2 gives [0, 3) and [2, 5). When enlarging, spans repeat: 2
        // to 4 gives [0, 1), [0, 1), [1, 2), [1, 2).
        auto first = static_cast<std::uint32_t>(i * s / t);
        auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(((i + 1) * s + t - 1) / t, s));
        // Reached only when `source` is 0. The span then keeps a length of one, so that no pixel
        // count can become a zero divisor.
        if (end <= first)
            end = first + 1;
        out[i] = { first, end };
    }
    return out;
}

bool PlaneScaler::fits(std::size_t byte_count, std::uint32_t stride) const
{
    std::uint64_t const row_bytes = std::uint64_t(m_width) * m_channels;
    // The zero checks stand first because `m_height - 1` would wrap for a plane without rows. A
    // plane 100 pixels wide with one channel, 2 rows and a stride of 128 needs 100 + 128 = 228
    // bytes.
    return m_height != 0 && m_width != 0 && m_channels != 0 && stride >= row_bytes
        && byte_count >= row_bytes + std::uint64_t(stride) * (m_height - 1);
}

std::size_t PlaneScaler::output_bytes() const
{
    return std::size_t(m_channels) * m_target_width * m_target_height;
}

PlaneScaler::RowDivisors const& PlaneScaler::divisors_for(std::uint32_t rows)
{
    // A linear search is enough: the row spans of one plane differ in length by at most one, so
    // there are at most two entries to look through.
    for (auto const& entry : m_divisors) {
        if (entry.rows == rows)
            return entry;
    }
    RowDivisors entry { rows, {} };
    entry.divisors.reserve(m_columns.size());
    for (auto const& column : m_columns) {
        std::uint64_t const count = std::uint64_t(rows) * (column.end - column.first);
        Divisor divisor { static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max())), 0 };
        // Rounded up, so that the shifted product does not fall below the true quotient: a count
        // of 3 gives 1,431,655,766. A count of 1 gives 2^32 itself, which is why the multiplier
        // has 64 bits. Larger counts keep 0, which makes `add_columns` divide.
        if (count <= max_multiplied_count)
            divisor.multiplier = ((std::uint64_t(1) << 32) + count - 1) / count;
        entry.divisors.push_back(divisor);
    }
    m_divisors.push_back(std::move(entry));
    return m_divisors.back();
}

namespace {

// Adds up each target column's span of the row sums and divides, `Channels` interleaved
// bytes per pixel (0: `channels` given at run time). Each division is a multiply unless a
// span holds more pixels than that allows.
template<std::uint32_t Channels, typename Sum, typename Span, typename Divisor>
void add_columns(Sum const* total, std::span<Span const> columns, Divisor const* divisors, std::uint32_t channels, std::uint8_t* out)
{
    std::uint32_t const c_count = Channels != 0 ? Channels : channels;
    for (std::size_t x = 0; x < columns.size(); ++x) {
        Sum const* from = total + std::size_t(columns[x].first) * c_count;
        std::uint32_t const count = columns[x].end - columns[x].first;
        Divisor const divisor = divisors[x];
        for (std::uint32_t c = 0; c < c_count; ++c) {
            // Starting from half the count rounds to nearest with halves up: bytes 10 and 11 give
            // (1 + 21) / 2 = 11.
            std::uint64_t sum = divisor.count / 2;
            // Steps over whole pixels, so that each channel is summed on its own and U never mixes
            // with V.
            for (std::uint32_t i = 0; i < count; ++i)
                sum += from[std::size_t(i) * c_count + c];
            *out++ = static_cast<std::uint8_t>(divisor.multiplier != 0 ? (sum * divisor.multiplier) >> 32 : sum / divisor.count);
        }
    }
}

}

template<typename Sum>
void PlaneScaler::scale_row(std::uint8_t const* bytes, std::uint32_t stride, Span line, std::vector<Sum>& sums, std::uint8_t* out)
{
    // The source rows of this target row, summed byte by byte (a loop the compiler turns
    // into vector instructions).
    std::size_t const row_bytes = std::size_t(m_width) * m_channels;
    sums.resize(row_bytes);
    Sum* total = sums.data();
    std::uint8_t const* row = bytes + std::size_t(line.first) * stride;
    // The first row is assigned, not added, which overwrites the sums left by the previous target
    // row. The buffer therefore needs no clearing.
    for (std::size_t i = 0; i < row_bytes; ++i)
        total[i] = row[i];
    for (std::uint32_t y = line.first + 1; y < line.end; ++y) {
        row = bytes + std::size_t(y) * stride;
        // The addition itself happens in a wider type and is cut back to `Sum`. Nothing is lost in
        // 16 bits because `scale` picks that type for at most 257 rows.
        for (std::size_t i = 0; i < row_bytes; ++i)
            total[i] = static_cast<Sum>(total[i] + row[i]);
    }

    auto const& divisors = divisors_for(line.end - line.first).divisors;
    std::span<Span const> const columns(m_columns);
    // The channel counts of NV12 planes get loops the compiler knows the shape of.
    switch (m_channels) {
    case 1:
        add_columns<1>(total, columns, divisors.data(), 1, out);
        break;
    case 2:
        add_columns<2>(total, columns, divisors.data(), 2, out);
        break;
    default:
        add_columns<0>(total, columns, divisors.data(), m_channels, out);
        break;
    }
}

void PlaneScaler::scale(std::uint8_t const* bytes, std::uint32_t stride, std::uint8_t* out)
{
    std::size_t const out_row = std::size_t(m_channels) * m_target_width;
    for (auto const& line : m_lines) {
        // The narrow sums are the usual case: 1080 rows to 270 means 4 rows per span. Both buffers
        // and the divisors belong to the object, so one scaler must not run two calls at the same
        // time.
        if (line.end - line.first <= max_rows_in_16_bits)
            scale_row(bytes, stride, line, m_sums16, out);
        else
            scale_row(bytes, stride, line, m_sums32, out);
        out += out_row;
    }
}

std::vector<std::uint8_t> scale_plane(std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint32_t channels, std::uint32_t target_width, std::uint32_t target_height)
{
    // Builds the spans and divisors for this one call; a caller with many planes of one shape
    // should keep a `PlaneScaler` instead. A target side of zero also gives an empty result, just
    // like a plane that does not fit.
    PlaneScaler scaler(width, height, channels, target_width, target_height);
    if (!scaler.fits(bytes.size(), stride))
        return {};
    std::vector<std::uint8_t> out(scaler.output_bytes());
    scaler.scale(bytes.data(), stride, out.data());
    return out;
}

}
