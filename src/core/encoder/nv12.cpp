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

// Two 16-bit weights side by side in each 32-bit lane, for _mm256_madd_epi16: `low` for the
// lane's low half (blue, or green), `high` for its high half (red, or alpha).
constexpr int weight_pair(int low, int high)
{
    return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16)
        | static_cast<std::uint16_t>(low));
}

VELMARIN_INLINE_AVX2 __m256i load32(std::uint8_t const* at) { return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(at)); }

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

// Cb or Cr (by the weights) of eight blocks' averaged (blue, red) and (green, alpha) pairs.
VELMARIN_INLINE_AVX2 __m256i chroma8(__m256i br, __m256i ga, int weights_br, int weight_g)
{
    __m256i const sum = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32(weights_br)),
        _mm256_madd_epi16(ga, _mm256_set1_epi32(weight_pair(weight_g, 0))));
    __m256i const half = _mm256_set1_epi32(128);
    __m256i const value = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, half), 8), half);
    return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_set1_epi32(16)), _mm256_set1_epi32(240));
}

// The same arithmetic as `convert_rows_plain`, 16 columns at a time: each pixel's bytes are
// split into 16-bit (blue, red) and (green, alpha) pairs, whose weighted sums
// _mm256_madd_epi16 forms exactly in 32 bits. Gives the columns done (a multiple of 16).
VELMARIN_TARGET_AVX2 std::size_t convert_rows_avx2(std::uint8_t const* top, std::uint8_t const* bottom,
    std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv, std::size_t width)
{
    // 64-bit quarters 0, 2, 1, 3: undoes the lane split of the packs and horizontal adds.
    constexpr int in_order = 0xD8;
    __m256i const block_round = _mm256_set1_epi16(2);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i const t0 = load32(top + x * 4);
        __m256i const t1 = load32(top + x * 4 + 32);
        __m256i const b0 = load32(bottom + x * 4);
        __m256i const b1 = load32(bottom + x * 4 + 32);

        // Bytes in 32-bit groups of four pixels: top 0, 2, bottom 0, 2, top 1, 3, bottom 1, 3.
        __m256i const luma_bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma16(t0, t1), luma16(b0, b1)),
            _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm256_castsi256_si128(luma_bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm256_extracti128_si256(luma_bytes, 1));

        // Column sums of the two rows, then the sums of neighbouring columns: a 32-bit add
        // of two (blue, red) pairs adds both halves at once (each stays below 1021).
        __m256i const br0 = _mm256_add_epi16(blue_red(t0), blue_red(b0));
        __m256i const br1 = _mm256_add_epi16(blue_red(t1), blue_red(b1));
        __m256i const ga0 = _mm256_add_epi16(green_alpha(t0), green_alpha(b0));
        __m256i const ga1 = _mm256_add_epi16(green_alpha(t1), green_alpha(b1));
        __m256i const br = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi32(br0, br1), block_round), 2);
        __m256i const ga = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi32(ga0, ga1), block_round), 2);
        __m256i const cb = chroma8(br, ga, weight_pair(112, -26), -87);
        __m256i const cr = chroma8(br, ga, weight_pair(-10, 112), -102);
        __m256i const pairs = _mm256_permute4x64_epi64(_mm256_or_si256(cb, _mm256_slli_epi32(cr, 16)), in_order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
            _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)));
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
