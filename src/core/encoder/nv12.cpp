// SPDX-License-Identifier: MIT
#include "core/encoder/nv12.h"

#include "base/panic.h"
#include "core/cpu_features.h"

#include <algorithm>

#ifdef VELMARIN_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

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

// One pair of output rows, columns [from, width), one 2×2 block at a time.
void convert_rows_plain(std::uint8_t const* top, std::uint8_t const* bottom, std::uint8_t* y0, std::uint8_t* y1,
    std::uint8_t* uv, std::size_t from, std::size_t width)
{
    for (std::size_t x = from; x < width; x += 2) {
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

#ifdef VELMARIN_HAS_AVX2_PATHS

VELMARIN_INLINE_AVX2 __m256i load32(std::uint8_t const* at)
{
    return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(at));
}

// The (blue, red) and (green, alpha) byte pairs of eight pixels, each byte in 16 bits.
VELMARIN_INLINE_AVX2 __m256i blue_red(__m256i pixels) { return _mm256_and_si256(pixels, _mm256_set1_epi16(0x00FF)); }
VELMARIN_INLINE_AVX2 __m256i green_alpha(__m256i pixels) { return _mm256_srli_epi16(pixels, 8); }

// Y of 16 pixels (two registers of eight) as 16-bit values, in the order of the halves
// of `_mm256_hadd_epi16`: pixels 0-3, 8-11, then 4-7, 12-15. The bytes, made signed by
// taking 128 off, meet the weights in one unsigned-by-signed multiply-add; the sum lacks
// 128 × (16 + 157 + 47) = 28160, which goes back in with the rounding (the total stays
// below 65536, so 16-bit arithmetic without sign is exact).
VELMARIN_INLINE_AVX2 __m256i luma16(__m256i first, __m256i second)
{
    __m256i const weights = _mm256_set1_epi32(static_cast<int>(16u | (157u << 8) | (47u << 16)));
    __m256i const to_signed = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i const sums = _mm256_hadd_epi16(_mm256_maddubs_epi16(weights, _mm256_xor_si256(first, to_signed)),
        _mm256_maddubs_epi16(weights, _mm256_xor_si256(second, to_signed)));
    __m256i const rounded = _mm256_add_epi16(sums, _mm256_set1_epi16(static_cast<short>(28160 + 128)));
    return _mm256_add_epi16(_mm256_srli_epi16(rounded, 8), _mm256_set1_epi16(16));
}

// The (blue, red) and (green, alpha) sums of the 2×2 blocks of 16 columns of two rows,
// averaged ((sum + 2) >> 2), each channel in 16 bits; blocks in 32-bit lanes in the order
// 0, 1, 4, 5 | 2, 3, 6, 7. A 32-bit horizontal add of two (blue, red) pairs adds both
// halves at once (each column sum stays below 511, each block sum below 1021).
struct BlockAverages {
    __m256i br;
    __m256i ga;
};

VELMARIN_INLINE_AVX2 BlockAverages block_averages(__m256i t0, __m256i t1, __m256i b0, __m256i b1)
{
    __m256i const block_round = _mm256_set1_epi16(2);
    __m256i const br0 = _mm256_add_epi16(blue_red(t0), blue_red(b0));
    __m256i const br1 = _mm256_add_epi16(blue_red(t1), blue_red(b1));
    __m256i const ga0 = _mm256_add_epi16(green_alpha(t0), green_alpha(b0));
    __m256i const ga1 = _mm256_add_epi16(green_alpha(t1), green_alpha(b1));
    return { _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi32(br0, br1), block_round), 2),
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi32(ga0, ga1), block_round), 2) };
}

// Two signed byte weights side by side in a 16-bit lane, for _mm256_maddubs_epi16.
constexpr int byte_weight_pair(int low, int high)
{
    return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint8_t>(high)) << 8) | static_cast<std::uint8_t>(low));
}

// Cb or Cr (by the weights) of 16 blocks, in 16 bits before the clamp. The averages, packed
// back to bytes, meet signed byte weights in one multiply-add per pair; every weighted sum
// lies between −28,815 and 28,560 and the rounding keeps it inside 16 bits, so the arithmetic shift
// gives what the 32-bit formula gives.
VELMARIN_INLINE_AVX2 __m256i chroma16(__m256i br_bytes, __m256i ga_bytes, int weights_br, int weights_ga)
{
    __m256i const sum = _mm256_add_epi16(_mm256_maddubs_epi16(br_bytes, _mm256_set1_epi16(static_cast<short>(weights_br))),
        _mm256_maddubs_epi16(ga_bytes, _mm256_set1_epi16(static_cast<short>(weights_ga))));
    __m256i const half = _mm256_set1_epi16(128);
    return _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(sum, half), 8), half);
}

// The same arithmetic as `convert_rows_plain`, 32 columns at a time. Gives the columns done
// (a multiple of 32).
VELMARIN_TARGET_AVX2 std::size_t convert_rows_avx2(std::uint8_t const* top, std::uint8_t const* bottom,
    std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv, std::size_t width)
{
    // 32-bit groups of four luma bytes (top 0, 2, bottom 0, 2, top 1, 3, bottom 1, 3) into
    // the top row's 16 bytes, then the bottom row's.
    __m256i const luma_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Chroma pairs in 32-bit groups of two blocks (0-1, 4-5, 8-9, 12-13, 2-3, 6-7, 10-11,
    // 14-15) into block order; the same index list as the luma's.
    __m256i const chroma_order = luma_order;
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i t[4];
        __m256i b[4];
        for (int i = 0; i < 4; ++i) {
            t[i] = load32(top + x * 4 + std::size_t(i) * 32);
            b[i] = load32(bottom + x * 4 + std::size_t(i) * 32);
        }
        for (int half = 0; half < 2; ++half) {
            __m256i const luma_bytes = _mm256_permutevar8x32_epi32(
                _mm256_packus_epi16(luma16(t[2 * half], t[2 * half + 1]), luma16(b[2 * half], b[2 * half + 1])), luma_order);
            std::size_t const at = x + std::size_t(half) * 16;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + at), _mm256_castsi256_si128(luma_bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + at), _mm256_extracti128_si256(luma_bytes, 1));
        }

        // Blocks 0-7 and 8-15; packed, each 128-bit lane holds blocks 0, 1, 4, 5, 8, 9, 12, 13
        // or 2, 3, 6, 7, 10, 11, 14, 15.
        BlockAverages const first = block_averages(t[0], t[1], b[0], b[1]);
        BlockAverages const second = block_averages(t[2], t[3], b[2], b[3]);
        __m256i const br = _mm256_packus_epi16(first.br, second.br);
        __m256i const ga = _mm256_packus_epi16(first.ga, second.ga);
        __m256i const cb = chroma16(br, ga, byte_weight_pair(112, -26), byte_weight_pair(-87, 0));
        __m256i const cr = chroma16(br, ga, byte_weight_pair(-10, 112), byte_weight_pair(-102, 0));
        __m256i const pairs = _mm256_packus_epi16(_mm256_unpacklo_epi16(cb, cr), _mm256_unpackhi_epi16(cb, cr));
        __m256i const clamped = _mm256_min_epu8(_mm256_max_epu8(pairs, _mm256_set1_epi8(16)), _mm256_set1_epi8(static_cast<char>(240)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), _mm256_permutevar8x32_epi32(clamped, chroma_order));
    }
    return x;
}

#endif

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
#ifdef VELMARIN_HAS_AVX2_PATHS
    bool const wide = cpu_has_avx2();
#endif
    for (std::size_t out_row = 0; out_row < h; out_row += 2) {
        std::size_t const in0 = order == RowOrder::BottomUp ? h - 1 - out_row : out_row;
        std::size_t const in1 = order == RowOrder::BottomUp ? h - 2 - out_row : out_row + 1;
        std::uint8_t const* top = bgra.data() + in0 * row_bytes;
        std::uint8_t const* bottom = bgra.data() + in1 * row_bytes;
        std::uint8_t* y0 = y_plane + out_row * w;
        std::uint8_t* y1 = y0 + w;
        std::uint8_t* uv = uv_plane + (out_row / 2) * w;
        std::size_t done = 0;
#ifdef VELMARIN_HAS_AVX2_PATHS
        if (wide)
            done = convert_rows_avx2(top, bottom, y0, y1, uv, w);
#endif
        convert_rows_plain(top, bottom, y0, y1, uv, done, w);
    }
}

std::vector<std::uint8_t> bgra_to_nv12(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> out(std::size_t(width) * height * 3 / 2);
    bgra_to_nv12_into(bgra, width, height, RowOrder::BottomUp, out);
    return out;
}

}
