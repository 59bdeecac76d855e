// SPDX-License-Identifier: MIT
// The cover scale of a video frame. Each target pixel averages the source pixels of its
// span of rows and columns; when the frame holds every sample of a target row, the row is
// made in two passes: the sampled source rows are added up per source column (16-bit sums:
// at most 7 rows of 255), and each target pixel then adds its columns' sums (at most 7,
// so below 2^14) and divides by its sample count. The sums, and so the averages, are those
// of adding the samples one by one. With AVX2 both passes take many pixels at once.
#include "core/cpu_features.h"
#include "core/draw/pixels.h"

#include "base/panic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#ifdef VELMARIN_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace velmarin::draw {

namespace {

/// The most samples a target pixel takes in one direction: a span below 4 source pixels is
/// taken whole, a longer one in steps of a quarter of it (7 for a span of 7).
constexpr std::uint32_t max_span_samples = 7;

/// The source samples of one target row or column.
struct SampleSpan {
    std::uint32_t first { 0 };
    std::uint32_t end { 0 };
    std::uint32_t step { 1 };

    std::uint32_t count() const { return (end - first + step - 1) / step; }
};

SampleSpan sample_span(std::uint32_t index, float scale, float origin, std::uint32_t source_size)
{
    std::uint32_t first = saturating_u32(std::floor(static_cast<float>(index) / scale + origin));
    std::uint32_t last = saturating_u32(std::ceil(static_cast<float>(index + 1) / scale + origin));
    first = std::min(first, source_size - 1);
    last = last == 0 ? 1 : std::min(last, source_size);
    SampleSpan span;
    span.first = first;
    span.end = std::max(last, first + 1);
    span.step = (last <= first || last - first < 4) ? 1 : (last - first) / 4;
    return span;
}

/// What the target columns read, worked out once per picture.
struct ColumnPlan {
    std::vector<SampleSpan> spans;
    std::vector<std::uint32_t> counts;
    /// The source columns the target row reads, first to last.
    std::uint32_t first_column { 0 };
    std::uint32_t last_column { 0 };
    std::uint32_t most_samples { 0 };
    /// Each target column reads one source column, side by side.
    bool one_to_one { true };
};

ColumnPlan plan_columns(std::uint32_t target_width, float scale, float origin, std::uint32_t source_width)
{
    ColumnPlan plan;
    plan.spans.resize(target_width);
    plan.counts.resize(target_width);
    for (std::uint32_t u = 0; u < target_width; ++u) {
        SampleSpan const span = sample_span(u, scale, origin, source_width);
        plan.spans[u] = span;
        plan.counts[u] = span.count();
        plan.last_column = std::max(plan.last_column, span.first + (plan.counts[u] - 1) * span.step);
        plan.most_samples = std::max(plan.most_samples, plan.counts[u]);
    }
    plan.first_column = plan.spans[0].first;
    for (std::uint32_t u = 0; u < target_width; ++u) {
        plan.one_to_one = plan.one_to_one && plan.counts[u] == 1 && plan.spans[u].end - plan.spans[u].first == 1
            && plan.spans[u].first == plan.first_column + u;
    }
    return plan;
}

/// Division by a sample count (1 to 49) as a multiplication: exact for sums below 2^14.
struct Reciprocals {
    std::array<std::uint64_t, max_span_samples * max_span_samples + 1> of {};

    Reciprocals()
    {
        for (std::uint32_t count = 1; count < of.size(); ++count) {
            of[count] = ((std::uint64_t { 1 } << 32) + count - 1) / count;
        }
    }
};

Reciprocals const& reciprocals()
{
    static Reciprocals const table;
    return table;
}

/// Adds `rows` source rows (`row_starts` into `data`) over `count` bytes from `skip` into
/// `sums`, one sum per byte.
void sum_rows(std::uint8_t const* data, std::span<std::uint64_t const> row_starts, std::size_t skip, std::size_t count,
    std::uint16_t* sums)
{
    std::uint8_t const* first = data + row_starts[0] + skip;
    for (std::size_t i = 0; i < count; ++i) {
        sums[i] = first[i];
    }
    for (std::size_t r = 1; r < row_starts.size(); ++r) {
        std::uint8_t const* in = data + row_starts[r] + skip;
        for (std::size_t i = 0; i < count; ++i) {
            sums[i] = static_cast<std::uint16_t>(sums[i] + in[i]);
        }
    }
}

/// Target pixels `from` to `to` of a row from the per-column sums of its rows.
void average_columns(ColumnPlan const& plan, std::uint16_t const* sums, std::uint32_t row_samples, std::uint32_t from,
    std::uint32_t to, std::uint8_t* out_row)
{
    auto const& reciprocal = reciprocals().of;
    for (std::uint32_t u = from; u < to; ++u) {
        SampleSpan const& cols = plan.spans[u];
        std::uint32_t sum_r = 0;
        std::uint32_t sum_g = 0;
        std::uint32_t sum_b = 0;
        for (std::uint32_t x = cols.first; x < cols.end; x += cols.step) {
            std::uint16_t const* column = sums + static_cast<std::size_t>(x - plan.first_column) * 4;
            sum_b += column[0];
            sum_g += column[1];
            sum_r += column[2];
        }
        std::uint64_t const factor = reciprocal[row_samples * plan.counts[u]];
        std::uint8_t* pixel = out_row + static_cast<std::size_t>(u) * 4;
        pixel[0] = static_cast<std::uint8_t>((sum_r * factor) >> 32);
        pixel[1] = static_cast<std::uint8_t>((sum_g * factor) >> 32);
        pixel[2] = static_cast<std::uint8_t>((sum_b * factor) >> 32);
        pixel[3] = 255;
    }
}

#ifdef VELMARIN_HAS_AVX2_PATHS

/// What the wide averaging reads for each target column, in blocks of 8. When every span
/// is contiguous (a step of 1, as in any reduction by less than 8), a target pixel's sums
/// are the difference of two running totals of the column sums, at the span's end and at
/// its start (16-bit totals wrap, their differences do not: at most 7 columns of 7 rows).
/// Otherwise, for each sample k, the index of the column sum it adds, or of a zero pixel
/// past the sums when the column has fewer samples. And per count of rows, what divides
/// each pixel's sums by its sample count d: ⌈2^20 / d⌉, four times per column, to multiply
/// by and shift down by 20 (exact for sums of d samples of at most 255, d up to 49).
struct WidePlan {
    std::uint32_t blocks { 0 };
    bool contiguous { true };
    std::uint32_t samples { 0 };
    std::vector<std::uint32_t> counts; // [u]
    std::vector<std::uint32_t> starts; // [u]
    std::vector<std::uint32_t> ends;   // [u]
    std::vector<std::int32_t> indices; // [block][k][8]
    // [rows][u][4], made on first use.
    std::array<std::vector<std::uint32_t>, max_span_samples + 1> factors {};

    std::uint32_t const* factors_for(std::uint32_t rows)
    {
        auto& table = factors[rows];
        if (table.empty()) {
            table.resize(counts.size() * 4);
            for (std::size_t u = 0; u < counts.size(); ++u) {
                std::uint32_t const d = rows * counts[u];
                std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(u * 4), 4, ((std::uint32_t { 1 } << 20) + d - 1) / d);
            }
        }
        return table.data();
    }
};

WidePlan plan_wide(ColumnPlan const& plan, std::uint32_t target_width)
{
    WidePlan wide;
    wide.blocks = target_width / 8;
    wide.samples = plan.most_samples;
    std::uint32_t const planned = wide.blocks * 8;
    wide.contiguous = std::all_of(plan.spans.begin(), plan.spans.begin() + planned, [](SampleSpan const& span) { return span.step == 1; });
    if (wide.contiguous) {
        wide.starts.resize(planned);
        wide.ends.resize(planned);
        for (std::uint32_t u = 0; u < planned; ++u) {
            wide.starts[u] = plan.spans[u].first - plan.first_column;
            wide.ends[u] = plan.spans[u].end - plan.first_column;
        }
    } else {
        auto const zero_pixel = static_cast<std::int32_t>(plan.last_column - plan.first_column + 1);
        wide.indices.resize(std::size_t(wide.blocks) * wide.samples * 8);
        for (std::uint32_t block = 0; block < wide.blocks; ++block) {
            for (std::uint32_t k = 0; k < wide.samples; ++k) {
                for (std::uint32_t lane = 0; lane < 8; ++lane) {
                    std::uint32_t const u = block * 8 + lane;
                    SampleSpan const& cols = plan.spans[u];
                    wide.indices[(std::size_t(block) * wide.samples + k) * 8 + lane] = k < plan.counts[u] ? static_cast<std::int32_t>(cols.first + k * cols.step - plan.first_column) : zero_pixel;
                }
            }
        }
    }
    wide.counts.assign(plan.counts.begin(), plan.counts.begin() + planned);
    return wide;
}

/// The sums of the rows of 16 bytes (4 pixels) at `at`.
VELMARIN_INLINE_AVX2 __m256i sum_16_bytes(std::uint8_t const* data, std::span<std::uint64_t const> row_starts, std::size_t at)
{
    __m256i sum = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const*>(data + row_starts[0] + at)));
    for (std::size_t r = 1; r < row_starts.size(); ++r) {
        sum = _mm256_add_epi16(sum, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const*>(data + row_starts[r] + at))));
    }
    return sum;
}

VELMARIN_TARGET_AVX2 void sum_rows_avx2(std::uint8_t const* data, std::span<std::uint64_t const> row_starts, std::size_t skip,
    std::size_t count, std::uint16_t* sums)
{
    std::size_t const wide = count / 16 * 16;
    for (std::size_t i = 0; i < wide; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), sum_16_bytes(data, row_starts, skip + i));
    }
    for (std::size_t i = wide; i < count; ++i) {
        std::uint16_t sum = 0;
        for (std::uint64_t const start : row_starts) {
            sum = static_cast<std::uint16_t>(sum + data[start + skip + i]);
        }
        sums[i] = sum;
    }
}

/// The running totals of `total_rows_avx2` with `Rows` rows (0: any count).
template<std::size_t Rows>
VELMARIN_INLINE_AVX2 void total_rows_of(std::uint8_t const* const* rows, std::size_t count, std::size_t pixels, std::uint16_t* totals)
{
    std::size_t const n = Rows == 0 ? count : Rows;
    std::fill_n(totals, 4, std::uint16_t { 0 });
    std::size_t const wide = pixels / 4 * 4;
    __m256i carry = _mm256_setzero_si256();
    __m256i const upper_half = _mm256_setr_epi64x(0, 0, -1, -1);
    for (std::size_t x = 0; x < wide; x += 4) {
        __m256i t = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const*>(rows[0] + x * 4)));
        for (std::size_t r = 1; r < n; ++r) {
            t = _mm256_add_epi16(t, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const*>(rows[r] + x * 4))));
        }
        // Within the four pixels: 0, 0+1 | 2, 2+3, then the lower half's total to the upper.
        t = _mm256_add_epi16(t, _mm256_slli_si256(t, 8));
        t = _mm256_add_epi16(t, _mm256_and_si256(_mm256_permute4x64_epi64(t, 0x55), upper_half));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(totals + (x + 1) * 4), _mm256_add_epi16(t, carry));
        // The carry waits for one addition per four pixels, not for a shuffle too.
        carry = _mm256_add_epi16(carry, _mm256_permute4x64_epi64(t, 0xFF));
    }
    for (std::size_t x = wide; x < pixels; ++x) {
        for (std::size_t c = 0; c < 4; ++c) {
            std::uint16_t sum = totals[x * 4 + c];
            for (std::size_t r = 0; r < n; ++r) {
                sum = static_cast<std::uint16_t>(sum + rows[r][x * 4 + c]);
            }
            totals[(x + 1) * 4 + c] = sum;
        }
    }
}

/// The running totals of the column sums of `pixels` columns: `totals` pixel 0 is zero
/// and pixel x + 1 holds the sums of columns 0 to x (16-bit, wrapping).
VELMARIN_TARGET_AVX2 void total_rows_avx2(std::uint8_t const* data, std::span<std::uint64_t const> row_starts, std::size_t skip,
    std::size_t pixels, std::uint16_t* totals)
{
    std::array<std::uint8_t const*, max_span_samples> rows {};
    std::size_t const count = std::min<std::size_t>(row_starts.size(), rows.size());
    for (std::size_t r = 0; r < count; ++r) {
        rows[r] = data + row_starts[r] + skip;
    }
    // The usual counts with their loops unrolled.
    switch (count) {
    case 1:
        total_rows_of<1>(rows.data(), count, pixels, totals);
        break;
    case 2:
        total_rows_of<2>(rows.data(), count, pixels, totals);
        break;
    case 3:
        total_rows_of<3>(rows.data(), count, pixels, totals);
        break;
    default:
        total_rows_of<0>(rows.data(), count, pixels, totals);
        break;
    }
}

/// The sums of four target pixels' samples: sample k of each from `indices + k * 8`.
VELMARIN_INLINE_AVX2 __m256i gather_sums(std::uint16_t const* sums, std::int32_t const* indices, std::uint32_t samples)
{
    auto const* base = reinterpret_cast<long long const*>(sums);
    __m256i total = _mm256_setzero_si256();
    for (std::uint32_t k = 0; k < samples; ++k) {
        __m128i const at = _mm_loadu_si128(reinterpret_cast<__m128i const*>(indices + std::size_t(k) * 8));
        total = _mm256_add_epi16(total, _mm256_i32gather_epi64(base, at, 8));
    }
    return total;
}

/// The sums of two target pixels: the running totals at their spans' ends less those at
/// their starts.
VELMARIN_INLINE_AVX2 __m128i span_sums(std::uint16_t const* totals, std::uint32_t const* starts, std::uint32_t const* ends)
{
    auto const* pixels = reinterpret_cast<std::uint64_t const*>(totals);
    __m128i const at_end = _mm_set_epi64x(static_cast<long long>(pixels[ends[1]]), static_cast<long long>(pixels[ends[0]]));
    __m128i const at_start = _mm_set_epi64x(static_cast<long long>(pixels[starts[1]]), static_cast<long long>(pixels[starts[0]]));
    return _mm_sub_epi16(at_end, at_start);
}

/// Two pixels' B, G, R, X sums (16 bits each, in the low or high half of `sums`) divided by
/// their counts.
VELMARIN_INLINE_AVX2 __m256i divide(__m128i sums, std::uint32_t const* factors)
{
    __m256i const wide = _mm256_cvtepu16_epi32(sums);
    return _mm256_srli_epi32(_mm256_mullo_epi32(wide, _mm256_loadu_si256(reinterpret_cast<__m256i const*>(factors))), 20);
}

/// Eight pixels' channel values (two pixels in each argument) as R, G, B, 255 at `out`.
VELMARIN_INLINE_AVX2 void store_eight(__m256i p01, __m256i p23, __m256i p45, __m256i p67, std::uint8_t* out)
{
    // B, G, R, X to R, G, B, 255 in each pixel.
    __m256i const swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8,
        11, 14, 13, 12, 15);
    __m256i const opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000U));
    // Packing works within each 128-bit half: the pixels come out as 0 2 4 6 | 1 3 5 7.
    __m256i const order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i const words_a = _mm256_packus_epi32(p01, p23);
    __m256i const words_b = _mm256_packus_epi32(p45, p67);
    __m256i const bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words_a, words_b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(_mm256_shuffle_epi8(bytes, swap), opaque));
}

/// The blocks of 8 target pixels of a row, from the running totals (contiguous spans) or
/// the column sums of its rows; gives the first pixel left to do.
VELMARIN_TARGET_AVX2 std::uint32_t average_columns_avx2(WidePlan& wide, std::uint16_t const* sums, std::uint32_t row_samples,
    std::uint8_t* out_row)
{
    std::uint32_t const* const all_factors = wide.factors_for(row_samples);
    for (std::uint32_t block = 0; block < wide.blocks; ++block) {
        std::uint32_t const* factors = all_factors + std::size_t(block) * 32;
        __m128i s01;
        __m128i s23;
        __m128i s45;
        __m128i s67;
        if (wide.contiguous) {
            std::uint32_t const* starts = wide.starts.data() + std::size_t(block) * 8;
            std::uint32_t const* ends = wide.ends.data() + std::size_t(block) * 8;
            s01 = span_sums(sums, starts, ends);
            s23 = span_sums(sums, starts + 2, ends + 2);
            s45 = span_sums(sums, starts + 4, ends + 4);
            s67 = span_sums(sums, starts + 6, ends + 6);
        } else {
            // Pixels 0 to 3 from the first four indices of each sample, 4 to 7 from the others.
            std::int32_t const* indices = wide.indices.data() + std::size_t(block) * wide.samples * 8;
            __m256i const low = gather_sums(sums, indices, wide.samples);
            __m256i const high = gather_sums(sums, indices + 4, wide.samples);
            s01 = _mm256_castsi256_si128(low);
            s23 = _mm256_extracti128_si256(low, 1);
            s45 = _mm256_castsi256_si128(high);
            s67 = _mm256_extracti128_si256(high, 1);
        }
        store_eight(divide(s01, factors), divide(s23, factors + 8), divide(s45, factors + 16), divide(s67, factors + 24),
            out_row + std::size_t(block) * 32);
    }
    return wide.blocks * 8;
}

#endif

}

std::vector<std::uint8_t> scale_frame_cover(std::span<std::uint8_t const> frame, std::uint32_t source_width,
    std::uint32_t source_height, std::int32_t stride, std::uint32_t target_width, std::uint32_t target_height)
{
    std::uint64_t const target_pixels = std::uint64_t { target_width } * target_height;
    if (target_pixels > max_scaled_pixels) {
        return {};
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(target_pixels * 4), 0);
    scale_frame_cover_into(frame, source_width, source_height, stride, target_width, target_height, out);
    return out;
}

void scale_frame_cover_into(std::span<std::uint8_t const> frame, std::uint32_t source_width, std::uint32_t source_height,
    std::int32_t stride, std::uint32_t target_width, std::uint32_t target_height, std::span<std::uint8_t> out)
{
    std::uint64_t const target_pixels = std::uint64_t { target_width } * target_height;
    VERIFY(out.size() == target_pixels * 4 && "room for exactly the target's pixels");
    if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) {
        std::fill(out.begin(), out.end(), std::uint8_t { 0 });
        return;
    }
    float const ratio_x = static_cast<float>(target_width) / static_cast<float>(source_width);
    float const ratio_y = static_cast<float>(target_height) / static_cast<float>(source_height);
    float const scale = std::isnan(ratio_y) ? ratio_x : std::max(ratio_x, ratio_y);
    float const origin_x = (static_cast<float>(source_width) - static_cast<float>(target_width) / scale) / 2.0F;
    float const origin_y = (static_cast<float>(source_height) - static_cast<float>(target_height) / scale) / 2.0F;

    ColumnPlan const plan = plan_columns(target_width, scale, origin_x, source_width);
    std::int64_t const row_bytes = stride < 0 ? -std::int64_t { stride } : std::int64_t { stride };
    std::uint64_t const length = frame.size();
    std::uint8_t const* const data = frame.data();
    std::size_t const read_columns = plan.last_column - plan.first_column + 1;
    // The per-column sums of a target row's source rows, and a zero pixel past them.
    std::vector<std::uint16_t> column_sums((read_columns + 1) * 4, 0);
#ifdef VELMARIN_HAS_AVX2_PATHS
    bool const wide = cpu_has_avx2() && read_columns < (std::size_t { 1 } << 28);
    WidePlan wide_plan = wide ? plan_wide(plan, target_width) : WidePlan {};
    // The running totals of the column sums when the spans are contiguous.
    std::vector<std::uint16_t> running_totals(wide && wide_plan.contiguous ? (read_columns + 1) * 4 : 0);
#endif
    std::vector<std::uint64_t> row_starts;
    row_starts.reserve(max_span_samples);
    for (std::uint32_t v = 0; v < target_height; ++v) {
        SampleSpan const rows = sample_span(v, scale, origin_y, source_height);
        std::uint8_t* out_row = out.data() + static_cast<std::size_t>(v) * target_width * 4;
        if (plan.one_to_one && rows.end - rows.first == 1) {
            // A frame already of the cover size: its rows are copied with the colours swapped.
            std::uint64_t const stored_row = stride < 0 ? source_height - 1 - rows.first : rows.first;
            std::uint64_t const start = stored_row * static_cast<std::uint64_t>(row_bytes) + std::uint64_t { plan.first_column } * 4;
            if (start + std::uint64_t { target_width } * 4 <= length) {
                std::uint8_t const* in = data + start;
                for (std::uint32_t u = 0; u < target_width; ++u) {
                    out_row[u * 4] = in[u * 4 + 2];
                    out_row[u * 4 + 1] = in[u * 4 + 1];
                    out_row[u * 4 + 2] = in[u * 4];
                    out_row[u * 4 + 3] = 255;
                }
                continue;
            }
        }
        // When the frame holds every sample of the row, the two passes.
        row_starts.clear();
        bool whole = true;
        for (std::uint32_t y = rows.first; y < rows.end; y += rows.step) {
            std::uint64_t const stored_row = stride < 0 ? source_height - 1 - y : y;
            std::uint64_t const row_start = stored_row * static_cast<std::uint64_t>(row_bytes);
            whole = whole && row_start + std::uint64_t { plan.last_column } * 4 + 3 < length;
            row_starts.push_back(row_start);
        }
        auto const row_samples = static_cast<std::uint32_t>(row_starts.size());
        if (whole) {
            std::size_t const skip = std::size_t { plan.first_column } * 4;
            std::uint32_t done = 0;
#ifdef VELMARIN_HAS_AVX2_PATHS
            if (wide && wide_plan.contiguous) {
                total_rows_avx2(data, row_starts, skip, read_columns, running_totals.data());
                done = average_columns_avx2(wide_plan, running_totals.data(), row_samples, out_row);
                // The pixels past the blocks from the column sums of their own columns.
                if (done < target_width) {
                    std::size_t const from = std::size_t { plan.spans[done].first - plan.first_column } * 4;
                    sum_rows(data, row_starts, skip + from, read_columns * 4 - from, column_sums.data() + from);
                }
            } else if (wide) {
                sum_rows_avx2(data, row_starts, skip, read_columns * 4, column_sums.data());
                done = average_columns_avx2(wide_plan, column_sums.data(), row_samples, out_row);
            } else {
                sum_rows(data, row_starts, skip, read_columns * 4, column_sums.data());
            }
#else
            sum_rows(data, row_starts, skip, read_columns * 4, column_sums.data());
#endif
            average_columns(plan, column_sums.data(), row_samples, done, target_width, out_row);
            continue;
        }
        // Some samples lie past the frame's end: each pixel adds up the samples it has.
        for (std::uint32_t u = 0; u < target_width; ++u) {
            SampleSpan const& cols = plan.spans[u];
            std::uint32_t sum_r = 0;
            std::uint32_t sum_g = 0;
            std::uint32_t sum_b = 0;
            std::uint32_t count = 0;
            for (std::uint64_t const row_start : row_starts) {
                for (std::uint32_t x = cols.first; x < cols.end; x += cols.step) {
                    std::uint64_t const offset = row_start + std::uint64_t { x } * 4;
                    if (offset + 3 >= length) {
                        continue;
                    }
                    sum_b += data[offset];
                    sum_g += data[offset + 1];
                    sum_r += data[offset + 2];
                    ++count;
                }
            }
            std::uint8_t* pixel = out_row + static_cast<std::size_t>(u) * 4;
            pixel[0] = count > 0 ? static_cast<std::uint8_t>(sum_r / count) : 0;
            pixel[1] = count > 0 ? static_cast<std::uint8_t>(sum_g / count) : 0;
            pixel[2] = count > 0 ? static_cast<std::uint8_t>(sum_b / count) : 0;
            pixel[3] = 255;
        }
    }
}

}
