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

// Y of 16 pixels (two registers of eight) as 16-bit values, in the order of the halves
// of `_mm256_hadd_epi16`: pixels 0-3, 8-11, then 4-7, 12-15. The bytes, made signed by
// taking 128 off, meet the weights in one unsigned-by-signed multiply-add; the sum lacks
// 128 × (16 + 157 + 47) = 28160, which goes back in with the rounding and the offset of 16
// (16 × 256 before the shift). The total stays below 65536, so 16-bit arithmetic without
// sign is exact.
VELMARIN_INLINE_AVX2 __m256i luma16(__m256i first, __m256i second)
{
    __m256i const weights = _mm256_set1_epi32(static_cast<int>(16u | (157u << 8) | (47u << 16)));
    __m256i const to_signed = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i const sums = _mm256_hadd_epi16(_mm256_maddubs_epi16(weights, _mm256_xor_si256(first, to_signed)),
        _mm256_maddubs_epi16(weights, _mm256_xor_si256(second, to_signed)));
    return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(static_cast<short>(28160 + 128 + 16 * 256))), 8);
}

// The Y bytes of 32 pixels of one row (four registers of eight) in their order: the
// packed halves come out in 32-bit groups of four pixels 0, 8, 16, 24, 4, 12, 20, 28.
VELMARIN_INLINE_AVX2 __m256i luma32(__m256i const* row)
{
    __m256i const order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma16(row[0], row[1]), luma16(row[2], row[3])), order);
}

// The channel averages ((sum + 2) >> 2) of the four 2×2 blocks of eight columns of two
// rows, 16 bits each, as blue, green, red, alpha per block (blocks 0, 1 | 2, 3 by 128-bit
// half). A byte shuffle puts each channel's two columns side by side, a multiply-add by
// ones sums them, and a rounding high multiply by 2^13 gives ((sum + 2) >> 2) exactly:
// ((sum · 2^13 >> 14) + 1) >> 1.
VELMARIN_INLINE_AVX2 __m256i block_averages(__m256i top, __m256i bottom)
{
    __m256i const columns_paired = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7,
        8, 12, 9, 13, 10, 14, 11, 15);
    __m256i const ones = _mm256_set1_epi8(1);
    __m256i const sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, columns_paired), ones),
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, columns_paired), ones));
    return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(1 << 13));
}

// Four signed byte weights of one block's blue, green, red and alpha, for _mm256_maddubs_epi16.
constexpr int block_weights(int blue, int green, int red)
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint8_t>(blue))
        | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(green)) << 8)
        | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(red)) << 16));
}

// Cb and Cr of eight blocks whose averages are packed as bytes (blue, green, red, alpha per
// block): per 128-bit half, the Cb of its four blocks, then their Cr, in 16 bits. Each
// weighted sum lies between −28,815 and 28,560, so the pairs of the multiply-add and the
// horizontal add stay exact in 16 bits; adding 128 + 128 × 256 makes it a value between
// 4,081 and 61,456 whose unsigned shift is ((sum + 128) >> 8) + 128.
VELMARIN_INLINE_AVX2 __m256i chroma16(__m256i averages)
{
    __m256i const cb = _mm256_maddubs_epi16(averages, _mm256_set1_epi32(block_weights(112, -87, -26)));
    __m256i const cr = _mm256_maddubs_epi16(averages, _mm256_set1_epi32(block_weights(-10, -102, 112)));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(cb, cr), _mm256_set1_epi16(static_cast<short>(128 + 128 * 256))), 8);
}

// The same arithmetic as `convert_rows_plain`, 32 columns at a time. Gives the columns done
// (a multiple of 32).
VELMARIN_TARGET_AVX2 std::size_t convert_rows_avx2(std::uint8_t const* top, std::uint8_t const* bottom,
    std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv, std::size_t width)
{
    // Per 128-bit half: the Cb of four blocks, their Cr, the Cb of four more, their Cr,
    // into Cb, Cr pairs.
    __m256i const interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12,
        9, 13, 10, 14, 11, 15);
    // The pairs come in 32-bit groups of blocks 0-1, 4-5, 8-9, 12-13 | 2-3, 6-7, 10-11, 14-15.
    __m256i const block_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i t[4];
        __m256i b[4];
        for (int i = 0; i < 4; ++i) {
            t[i] = load32(top + x * 4 + std::size_t(i) * 32);
            b[i] = load32(bottom + x * 4 + std::size_t(i) * 32);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), luma32(t));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), luma32(b));

        // Packed, each 128-bit half holds the averages of blocks 0, 1, 4, 5 or 2, 3, 6, 7
        // (and 8 more for the second).
        __m256i const first = _mm256_packus_epi16(block_averages(t[0], b[0]), block_averages(t[1], b[1]));
        __m256i const second = _mm256_packus_epi16(block_averages(t[2], b[2]), block_averages(t[3], b[3]));
        __m256i const packed = _mm256_packus_epi16(chroma16(first), chroma16(second));
        // Only Cb reaches below 16 (down to 15); neither passes 240.
        __m256i const clamped = _mm256_max_epu8(packed, _mm256_set1_epi8(16));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(uv + x), _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(clamped, interleave), block_order));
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
