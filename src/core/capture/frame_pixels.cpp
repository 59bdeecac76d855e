// SPDX-License-Identifier: MIT
#include "core/capture/frame_pixels.h"

#include "core/cpu_features.h"
#include "core/photo.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef VELMARIN_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace velmarin {

namespace {

// Turns raw 32-bit frames, whose rows run top-down and may be padded to a pitch, into tightly
// packed BGRA rows stored bottom-up with alpha 255, at full size or resized by averaging four
// samples per pixel. FrameScaler works out its sample positions once, so scale can be repeated for
// frames of one size; it runs the AVX2 path where it can and lets the plain path finish each row,
// with equal results. Other functions choose the output size, fit a packed frame into another size
// and write JPEG posters, which need their rows top-down again.
constexpr std::uint8_t poster_quality = 75;

// The box sampling's wide path: output columns handled at once, and the source pixels (two
// 32-byte loads) its samples are picked from.
constexpr std::uint32_t sample_group = 8;
constexpr std::uint32_t sample_window = 16;

// Whether `length` bytes hold `rows` rows of `row_bytes` bytes spaced `row_pitch` apart.
bool rows_fit(std::size_t length, std::uint64_t row_pitch, std::uint64_t row_bytes, std::uint64_t rows)
{
    // The last row needs its pixels but not its padding: with a pitch of 16, rows of 12 bytes and
    // 3 rows, 12 + 16 * 2 = 44 bytes are enough. Zero rows are refused before rows - 1 could wrap
    // around.
    return row_pitch >= row_bytes && rows > 0 && length >= row_bytes + row_pitch * (rows - 1);
}

// Whether a `width` × `height` output is too large to hold (no real picture comes near).
bool absurd_size(std::uint32_t width, std::uint32_t height) { return std::uint64_t(width) * height >= (std::uint64_t(1) << 62); }

bool copy_fits(std::size_t source_size, std::uint32_t row_pitch, std::uint32_t width, std::uint32_t height)
{
    // absurd_size keeps the pixel count below 2^62, so multiplying it by 4 bytes per pixel still
    // fits in 64 bits.
    return width > 0 && height > 0 && !absurd_size(width, height) && rows_fit(source_size, row_pitch, std::uint64_t(width) * 4, height);
}

std::uint32_t load_pixel(std::uint8_t const* at)
{
    // Copied rather than read through a cast pointer, because a row may start at an address that
    // is not aligned for 32-bit reads.
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

// The per-byte sums of four pixels shifted right by 2, two bytes per 32-bit word at a time
// (each 16-bit lane holds a sum of at most 1020); alpha becomes 255 and RGBA turns BGRA.
std::uint32_t average_of_four(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, bool rgba)
{
    constexpr std::uint32_t lanes = 0x00FF00FF;
    // The shift pushes the two lowest bits of the upper lane into the top of the lower one, and
    // the final mask removes them. The average is cut off, not rounded: 10, 11, 12 and 13 sum to
    // 46 and give 11.
    std::uint32_t const even = (((a & lanes) + (b & lanes) + (c & lanes) + (d & lanes)) >> 2) & lanes;
    std::uint32_t const odd = ((((a >> 8) & lanes) + ((b >> 8) & lanes) + ((c >> 8) & lanes) + ((d >> 8) & lanes)) >> 2) & lanes;
    // Bytes 0 and 2 sit in the even lanes: swapping the lanes swaps red and blue.
    std::uint32_t const outer = rgba ? ((even >> 16) | (even << 16)) : even;
    // The odd lanes hold green and alpha, which go back to bytes 1 and 3; the OR then forces alpha
    // to 255 whatever the average was.
    return outer | (odd << 8) | 0xFF000000u;
}

// One output row of the box sampling, columns [from, width): each pixel averages the
// source pixels at the near and far columns of the top and bottom rows.
void sample_row_plain(std::uint8_t const* top, std::uint8_t const* bottom, std::uint32_t const* near,
    std::uint32_t const* far, std::uint8_t* out, std::uint32_t from, std::uint32_t width, bool rgba)
{
    for (std::uint32_t x = from; x < width; ++x) {
        std::size_t const n = std::size_t(near[x]) * 4;
        std::size_t const f = std::size_t(far[x]) * 4;
        std::uint32_t const pixel = average_of_four(load_pixel(top + n), load_pixel(top + f), load_pixel(bottom + n),
            load_pixel(bottom + f), rgba);
        std::memcpy(out + std::size_t(x) * 4, &pixel, 4);
    }
}

#ifdef VELMARIN_HAS_AVX2_PATHS

// Eight pixels of `row` at the 32-bit pixel indexes `at`.
VELMARIN_INLINE_AVX2 __m256i gather_pixels(std::uint8_t const* row, __m256i at)
{
    return _mm256_i32gather_epi32(reinterpret_cast<int const*>(row), at, 4);
}

// Eight of the 16 pixels in `low` and `high` at the indexes `at` (0..15).
VELMARIN_INLINE_AVX2 __m256i pick_pixels(__m256i low, __m256i high, __m256i at)
{
    // The permute looks only at the low three bits of an index, so index 11 picks entry 3 from
    // both halves. This comparison then decides which half counts: 11 is above 7, so the entry
    // from the high one is kept.
    __m256i const from_high = _mm256_cmpgt_epi32(at, _mm256_set1_epi32(7));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, at), _mm256_permutevar8x32_epi32(high, at), from_high);
}

VELMARIN_INLINE_AVX2 __m256i load_pixels(std::uint8_t const* at) { return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(at)); }

// `sample_row_plain` eight pixels at a time: the four samples of eight pixels picked out of
// their window of 16 source pixels (or gathered where they spread wider), their bytes
// summed in 16-bit lanes (at most 1020) and shifted. Gives the columns done.
VELMARIN_TARGET_AVX2 std::uint32_t sample_row_avx2(std::uint8_t const* top, std::uint8_t const* bottom,
    std::uint32_t const* near, std::uint32_t const* far, std::int32_t const* windows, std::uint8_t* out, std::uint32_t width,
    bool rgba)
{
    __m256i const lanes = _mm256_set1_epi32(0x00FF00FF);
    __m256i const opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    // Bytes 0 and 2 of each pixel change places: RGBA becomes BGRA.
    __m256i const swap_red_blue = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5,
        4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    std::uint32_t x = 0;
    // Handles full groups only: for a width of 20 it returns 16, and the caller must do the last
    // four columns.
    for (; x + sample_group <= width; x += sample_group) {
        __m256i const n = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(near + x));
        __m256i const f = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(far + x));
        __m256i a;
        __m256i b;
        __m256i c;
        __m256i d;
        // Each group has one entry in windows: its first source pixel, or -1 when its samples do
        // not fit one window. Inside a window the indexes become relative to that first pixel, so
        // two loads per row serve all the samples.
        if (std::int32_t const first = windows[x / sample_group]; first >= 0) {
            __m256i const base = _mm256_set1_epi32(first);
            __m256i const near_in = _mm256_sub_epi32(n, base);
            __m256i const far_in = _mm256_sub_epi32(f, base);
            std::size_t const at = std::size_t(first) * 4;
            __m256i const top_low = load_pixels(top + at);
            __m256i const top_high = load_pixels(top + at + 32);
            __m256i const bottom_low = load_pixels(bottom + at);
            __m256i const bottom_high = load_pixels(bottom + at + 32);
            a = pick_pixels(top_low, top_high, near_in);
            b = pick_pixels(top_low, top_high, far_in);
            c = pick_pixels(bottom_low, bottom_high, near_in);
            d = pick_pixels(bottom_low, bottom_high, far_in);
        } else {
            a = gather_pixels(top, n);
            b = gather_pixels(top, f);
            c = gather_pixels(bottom, n);
            d = gather_pixels(bottom, f);
        }
        __m256i const even = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(a, lanes), _mm256_and_si256(b, lanes)),
            _mm256_add_epi32(_mm256_and_si256(c, lanes), _mm256_and_si256(d, lanes)));
        __m256i const odd = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(a, 8), lanes), _mm256_and_si256(_mm256_srli_epi32(b, 8), lanes)),
            _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(c, 8), lanes), _mm256_and_si256(_mm256_srli_epi32(d, 8), lanes)));
        // Shifting each 16-bit lane by itself carries no bits between lanes, so the mask that
        // average_of_four needs after its shift is not needed here.
        __m256i pixels = _mm256_or_si256(_mm256_srli_epi16(even, 2), _mm256_slli_epi16(_mm256_srli_epi16(odd, 2), 8));
        if (rgba)
            pixels = _mm256_shuffle_epi8(pixels, swap_red_blue);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t(x) * 4), _mm256_or_si256(pixels, opaque));
    }
    return x;
}

#endif

// Rounds half away from zero into 0..2^32-1.
std::uint32_t round_clamped(double value)
{
    double const rounded = std::round(value);
    // Written as a negation so that NaN also gives 0. Both limits are tested before the cast,
    // because converting a double outside the integer's range is undefined.
    if (!(rounded > 0))
        return 0;
    if (rounded >= 4294967295.0)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

Result<void> write_jpeg(std::filesystem::path const& path, Picture const& picture)
{
    auto jpeg = TRY(encode_fitted_jpeg(picture, std::max(picture.width, picture.height), poster_quality));
    return platform::write_file_atomic(path,
        std::string_view(reinterpret_cast<char const*>(jpeg.data()), jpeg.size()), 0644);
}

}

PixelLayout pixel_layout(std::uint32_t format)
{
    // Format 0 is treated as BGRA like 87, 90 and 91. save_surface_poster does not use this
    // mapping and takes only 87 and 28.
    switch (format) {
    case 0:
    case 87:
    case 90:
    case 91:
        return PixelLayout::Bgra;
    case 28:
    case 29:
        return PixelLayout::Rgba;
    default:
        return PixelLayout::Unsupported;
    }
}

// Copies at full size and flips the rows. All checks come before the first write, so out is
// untouched when this returns false; an out larger than needed keeps its remaining bytes.
bool copy_frame_rows_into(std::span<std::uint8_t> out, std::span<std::uint8_t const> source, std::uint32_t row_pitch,
    bool layout_is_rgba, std::uint32_t width, std::uint32_t height)
{
    if (!copy_fits(source.size(), row_pitch, width, height))
        return false;
    std::size_t const row_bytes = std::size_t(width) * 4;
    if (out.size() < row_bytes * height)
        return false;
    for (std::uint32_t r = 0; r < height; ++r) {
        std::uint8_t const* in = source.data() + std::size_t(row_pitch) * r;
        // The first source row becomes the last stored one: with a height of 3, r = 0 writes row
        // 2.
        std::uint8_t* row = out.data() + row_bytes * (height - 1 - r);
        if (layout_is_rgba) {
            for (std::uint32_t x = 0; x < width; ++x) {
                row[4 * x] = in[4 * x + 2];
                row[4 * x + 1] = in[4 * x + 1];
                row[4 * x + 2] = in[4 * x];
                row[4 * x + 3] = 255;
            }
        } else {
            // Copies row_bytes, not row_pitch, which leaves the source's padding behind. The alpha
            // bytes that come along are overwritten next.
            std::memcpy(row, in, row_bytes);
            for (std::uint32_t x = 0; x < width; ++x)
                row[4 * x + 3] = 255;
        }
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> copy_frame_rows(std::span<std::uint8_t const> source, std::uint32_t row_pitch,
    bool layout_is_rgba, std::uint32_t width, std::uint32_t height)
{
    // copy_frame_rows_into tests this again, but here it has to precede the allocation: it ties
    // width and height to the bytes really present in source.
    if (!copy_fits(source.size(), row_pitch, width, height))
        return std::nullopt;
    std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
    if (!copy_frame_rows_into(out, source, row_pitch, layout_is_rgba, width, height))
        return std::nullopt;
    return out;
}

FrameScaler::FrameScaler(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height)
    : m_source_width(source_width)
    , m_source_height(source_height)
    , m_width(width)
    , m_height(height)
{
    // With a zero or absurd size the tables stay empty, which scale recognises and answers with
    // false.
    if (source_width == 0 || source_height == 0 || width == 0 || height == 0 || absurd_size(width, height))
        return;
    m_columns = sample_points(source_width, width);
    m_rows = sample_points(source_height, height);
    for (std::uint32_t x = 0; x + sample_group <= width; x += sample_group) {
        auto const [lowest, highest] = std::minmax_element(m_columns.near.begin() + x, m_columns.near.begin() + x + sample_group);
        auto const farthest = *std::max_element(m_columns.far.begin() + x, m_columns.far.begin() + x + sample_group);
        std::uint64_t const first = *lowest;
        // A window is used when all samples of the group lie in it, its 16 pixels stay inside the
        // source row, and its start fits a signed entry. Halving 1920 columns to 960, the first
        // group samples columns 0 to 15 and fits; reducing them to 640, it reaches column 23 and
        // gets -1.
        bool const close = std::max<std::uint64_t>(*highest, farthest) < first + sample_window
            && first + sample_window <= source_width && first <= std::uint64_t(std::numeric_limits<std::int32_t>::max());
        m_windows.push_back(close ? static_cast<std::int32_t>(first) : -1);
    }
}

// Output position i covers the source range from a to b, and the samples sit a quarter and three
// quarters into it. Going from 1920 to 480, position 1 covers 4 to 8 and samples 5 and 7.
FrameScaler::SamplePoints FrameScaler::sample_points(std::uint32_t source, std::uint32_t out)
{
    SamplePoints points { std::vector<std::uint32_t>(out), std::vector<std::uint32_t>(out) };
    for (std::uint32_t i = 0; i < out; ++i) {
        std::uint64_t const a = std::uint64_t(i) * source / out;
        std::uint64_t const b = std::uint64_t(i + 1) * source / out;
        // When enlarging, a and b can be equal; the range is then widened to one pixel. From 2 to
        // 4, position 0 has a = b = 0 and takes both samples from pixel 0.
        std::uint64_t const span = std::max(b, a + 1) - a;
        points.near[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(source - 1, a + span / 4));
        points.far[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(source - 1, a + 3 * span / 4));
    }
    return points;
}

bool FrameScaler::scale(std::span<std::uint8_t> out, std::span<std::uint8_t const> source, std::uint32_t row_pitch,
    bool layout_is_rgba) const
{
    if (m_columns.near.empty() || m_rows.near.empty())
        return false;
    // The source is measured against the size given to the constructor, since the sample tables
    // hold positions for that size. A frame of another size needs another FrameScaler.
    if (!rows_fit(source.size(), row_pitch, std::uint64_t(m_source_width) * 4, m_source_height))
        return false;
    if (out.size() < std::size_t(m_width) * m_height * 4)
        return false;
#ifdef VELMARIN_HAS_AVX2_PATHS
    // The gathers address a row with 32-bit pixel indexes.
    bool const wide = cpu_has_avx2() && m_source_width <= std::uint32_t(std::numeric_limits<std::int32_t>::max());
#endif
    for (std::uint32_t y = 0; y < m_height; ++y) {
        std::uint8_t const* top = source.data() + std::size_t(m_rows.near[y]) * row_pitch;
        std::uint8_t const* bottom = source.data() + std::size_t(m_rows.far[y]) * row_pitch;
        // Output rows are stored bottom-up, so y = 0, the top of the picture, goes to the last
        // row.
        std::uint8_t* row = out.data() + std::size_t(m_height - 1 - y) * m_width * 4;
        std::uint32_t done = 0;
#ifdef VELMARIN_HAS_AVX2_PATHS
        // The wide path reports how many columns it did and the plain one continues from there.
        // Without AVX2, done stays 0 and the plain path does the whole row.
        if (wide)
            done = sample_row_avx2(top, bottom, m_columns.near.data(), m_columns.far.data(), m_windows.data(), row, m_width,
                layout_is_rgba);
#endif
        sample_row_plain(top, bottom, m_columns.near.data(), m_columns.far.data(), row, done, m_width, layout_is_rgba);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> scale_frame_rows(std::span<std::uint8_t const> source, std::uint32_t row_pitch,
    bool layout_is_rgba, std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
    std::uint32_t height)
{
    if (source_width == 0 || source_height == 0 || width == 0 || height == 0 || absurd_size(width, height))
        return std::nullopt;
    // Must come before the allocation and the building of the tables, although scale repeats the
    // test. Those tables are rebuilt on each call, so a run of equally sized frames is cheaper
    // with one FrameScaler kept by the caller.
    if (!rows_fit(source.size(), row_pitch, std::uint64_t(source_width) * 4, source_height))
        return std::nullopt;
    FrameScaler const scaler(source_width, source_height, width, height);
    std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
    if (!scaler.scale(out, source, row_pitch, layout_is_rgba))
        return std::nullopt;
    return out;
}

Result<FrameOutputSize> frame_output_size(std::uint32_t texture_width, std::uint32_t texture_height,
    FrameSizeRequest request, std::uint32_t max_side)
{
    std::uint32_t const longest = std::max(texture_width, texture_height);
    // A fixed request keeps its size. For a texture longer than max_side it is returned without
    // comparison to the texture; otherwise a request larger than the texture in either direction
    // is an error, and a smaller one is accepted.
    if (request.fixed) {
        if (longest > max_side)
            return FrameOutputSize { request.width, request.height, true };
        if (request.width > texture_width || request.height > texture_height)
            return fail(fmt::format("フレームの大きさが変わりました（{}x{} → {}x{}）", request.width, request.height,
                texture_width, texture_height));
        return FrameOutputSize { request.width, request.height, false };
    }
    if (longest > max_side && max_side >= 2) {
        double const scale = static_cast<double>(max_side) / longest;
        // Scales one side, keeps it at 2 or more and clears the lowest bit to make it even. With
        // max_side 1920, a 4000x2253 texture has scale 0.48: 2253 becomes 1081 and then 1080.
        auto side = [&](std::uint32_t n) {
            std::uint32_t value = round_clamped(n * scale);
            if (value < 3)
                value = 2;
            return value & ~1u;
        };
        return FrameOutputSize { side(texture_width), side(texture_height), true };
    }
    // Without scaling, an odd side loses one pixel: 1367 becomes 1366.
    return FrameOutputSize { texture_width & ~1u, texture_height & ~1u, longest > max_side };
}

// Keeps the top left part common to both sizes without scaling: what exceeds the new size is cut
// off, and what the source does not cover stays opaque black.
std::vector<std::uint8_t> fit_frame(std::span<std::uint8_t const> pixels, std::uint32_t source_width,
    std::uint32_t source_height, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> out(std::size_t(width) * height * 4, 0);
    for (std::size_t i = 3; i < out.size(); i += 4)
        out[i] = 255;
    std::uint32_t const rows = std::min(source_height, height);
    std::size_t const row_bytes = std::size_t(std::min(source_width, width)) * 4;
    // Bottom-up rows: the last stored rows are the top of both pictures.
    for (std::uint32_t k = 1; k <= rows; ++k) {
        // k counts rows from the top of the picture. Fitting height 2 into height 4, k = 1 copies
        // row 1 to row 3 and k = 2 copies row 0 to row 2; rows 0 and 1, the bottom, stay black.
        std::size_t const from = std::size_t(source_height - k) * source_width * 4;
        std::size_t const to = std::size_t(height - k) * width * 4;
        if (from + row_bytes > pixels.size())
            break;
        std::memcpy(out.data() + to, pixels.data() + from, row_bytes);
    }
    return out;
}

Result<void> save_frame_poster(std::filesystem::path const& path, std::span<std::uint8_t const> pixels,
    std::uint32_t width, std::uint32_t height)
{
    // Dividing the size gives the number of whole rows present without a product that could
    // overflow; surplus pixels are accepted.
    if (width == 0 || height == 0 || pixels.size() / 4 / width < height)
        return fail("ポスターの画素数が合いません");
    Picture picture { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3) };
    for (std::uint32_t i = 0; i < height; ++i) {
        // Reads from the last stored row upwards, because the picture needs its top row first. The
        // loop below drops alpha and turns BGR into RGB.
        std::uint8_t const* in = pixels.data() + std::size_t(height - 1 - i) * width * 4;
        std::uint8_t* out = picture.rgb.data() + std::size_t(i) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            out[3 * x] = in[4 * x + 2];
            out[3 * x + 1] = in[4 * x + 1];
            out[3 * x + 2] = in[4 * x];
        }
    }
    return write_jpeg(path, picture);
}

Result<void> save_surface_poster(std::filesystem::path const& path, std::span<std::uint8_t const> pixels,
    std::uint32_t row_pitch, std::uint32_t width, std::uint32_t height, std::uint32_t format)
{
    if (format != 87 && format != 28)
        return fail(fmt::format("ポスターにできない形式です（DXGI_FORMAT={}）", format));
    if (width == 0 || height == 0 || !rows_fit(pixels.size(), row_pitch, std::uint64_t(width) * 4, height))
        return fail("ポスターの画素数が合いません");
    // Byte offsets within a source pixel: format 87 has blue first and 28 has red first, with
    // green at offset 1 in both.
    std::size_t const red = format == 87 ? 2 : 0;
    std::size_t const blue = format == 87 ? 0 : 2;
    Picture picture { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3) };
    for (std::uint32_t y = 0; y < height; ++y) {
        // Unlike in save_frame_poster, the rows are already top-down and spaced by row_pitch, so
        // they are read in order with their padding skipped.
        std::uint8_t const* in = pixels.data() + std::size_t(y) * row_pitch;
        std::uint8_t* out = picture.rgb.data() + std::size_t(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            out[3 * x] = in[4 * x + red];
            out[3 * x + 1] = in[4 * x + 1];
            out[3 * x + 2] = in[4 * x + blue];
        }
    }
    return write_jpeg(path, picture);
}

}
