// SPDX-License-Identifier: MIT
#include "core/draw/pixels.h"
#include "support/pixel_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace velmarin::draw {
namespace {

// Pins the exact bytes that the pixel routines produce: corner coverage masks, rounded blends and
// crops, clipped fills and copies, the cover scaling of frames, and small colour and rectangle
// helpers. Most expectations are hand-worked values on tiny buffers, where a wrong offset or
// channel order shows at once. The scaling tests go further: coordinate_frame encodes each pixel's
// position in its colour, so an output byte tells where it was read, and cover_by_the_formula is a
// slow reference that the real scaler must equal byte for byte on each pixel path. Buffers hold
// four bytes a pixel, rows from the top unless a stride is negative.
std::vector<int> mask_row(CornerMask const& mask, int row)
{
    std::vector<int> cells;
    for (int i = 0; i < mask.side; ++i) {
        cells.push_back(mask.cell(i, row));
    }
    return cells;
}

TEST(CornerMask, SmallRadiusHasAntiAliasedCorner)
{
    auto const mask = corner_mask(2.5F);
    // The side is the radius rounded up plus one: 2.5 gives 4, 36 gives 37 and 0 gives 1. The
    // extra row and column are already fully covered, and the mask is symmetric about its
    // diagonal, so row 0 reads the same as column 0.
    ASSERT_EQ(mask->side, 4);
    EXPECT_EQ(mask_row(*mask, 0), (std::vector<int> { 44, 195, 255, 255 }));
    EXPECT_EQ(mask_row(*mask, 1), (std::vector<int> { 195, 255, 255, 255 }));
    EXPECT_EQ(mask_row(*mask, 2), (std::vector<int> { 255, 255, 255, 255 }));
    EXPECT_EQ(mask_row(*mask, 3), (std::vector<int> { 255, 255, 255, 255 }));
}

TEST(CornerMask, PanelRadiusCells)
{
    auto const mask = corner_mask(36.0F);
    ASSERT_EQ(mask->side, 37);
    EXPECT_EQ(mask->cells.size(), 1369U);
    struct Case {
        int column, row, value;
    };
    // These cells walk from no coverage at the outer corner (0, 0), across the arc at (10, 10)
    // with 112, to full coverage one step further in at (11, 11). Swapping column and row would
    // turn (0, 35) into a different place on the same symmetric arc.
    for (Case c : { Case { 0, 36, 255 }, Case { 0, 35, 254 }, Case { 10, 10, 112 }, Case { 11, 11, 255 }, Case { 0, 0, 0 } }) {
        EXPECT_EQ(mask->cell(c.column, c.row), c.value) << "cell (" << c.column << ", " << c.row << ")";
    }
}

TEST(CornerMask, QuantisedRadiiShareOneMaskPerThread)
{
    // Radii are rounded to sixteenths before the lookup: 2.49 × 16 = 39.84 and 2.47 × 16 = 39.52
    // both become 40, while 2.6 × 16 = 41.6 does not.
    auto const a = corner_mask(2.49F);
    auto const b = corner_mask(2.47F);
    EXPECT_EQ(a.get(), b.get()) << "both quantise to 40/16";
    EXPECT_NE(a.get(), corner_mask(2.6F).get());

    // A negative, NaN or infinite radius is radius 0: one cell of full coverage.
    for (float radius : { -3.0F, NAN, INFINITY, 0.0F }) {
        auto const zero = corner_mask(radius);
        EXPECT_EQ(zero->side, 1) << radius;
        EXPECT_EQ(zero->cell(0, 0), 255) << radius;
        EXPECT_EQ(zero.get(), corner_mask(0.0F).get()) << radius;
    }

    // Another thread makes its own.
    CornerMask const* other = nullptr;
    // The pointer is only compared after the join, never followed, because the other thread's mask
    // may be gone by then. The mask in a is still held, so a second mask cannot have taken its
    // address.
    std::thread([&] { other = corner_mask(2.49F).get(); }).join();
    EXPECT_NE(other, a.get());
}

TEST(CornerMask, HugeRadiusIsLimited)
{
    auto const mask = corner_mask(1e30F);
    EXPECT_EQ(mask->r, max_corner_radius);
}

TEST(RoundedRectAlpha, TableAndDirectForms)
{
    auto const mask = corner_mask(36.0F);
    struct Case {
        int x, y, w, h, alpha;
    };
    // Far corners reuse the one table by mirroring: in a 1440 × 900 rect, (1429, 889) maps to
    // (1440 - 1 - 1429, 900 - 1 - 889) = (10, 10), whose cell is 112. When two corner tables would
    // meet or overlap, as in the 60 × 60 rect, the table cannot be used that way and the alpha is
    // worked out directly. Points outside the rect give 0.
    Case const cases[] = {
        { 0, 0, 1440, 900, 0 },
        { 720, 0, 1440, 900, 255 },
        { 1439, 899, 1440, 900, mask->cell(0, 0) },
        { 1440, 10, 1440, 900, 0 },
        { -1, 10, 1440, 900, 0 },
        { 10, 10, 1440, 900, 112 },
        { 1429, 889, 1440, 900, 112 }, // mirrored corner
        { 30, 30, 60, 60, 255 },       // the direct form: 2 × 37 ≥ 60
        { 0, 0, 60, 60, 0 },
    };
    for (Case c : cases) {
        EXPECT_EQ(rounded_rect_alpha(*mask, c.x, c.y, c.w, c.h), c.alpha) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
    }
}

TEST(RoundedBlend, DarkensCoveredPixelsOnly)
{
    // A 10 × 10 region holding a 6 × 6 rect at (2, 2) without rounding.
    std::vector<std::uint8_t> buffer(10 * 10 * 4, 200);
    // The first rectangle is the area the buffer stands for, the second the one to blend.
    // Darkening by 0.5 takes 200 to 100. The rect covers columns 2 to 7, so column 8 is the first
    // one past its right edge.
    draw_rounded_rect_blend(buffer, { 0, 0, 10, 10 }, { 2, 2, 6, 6 }, 0.0F, std::nullopt, BlendMode::Darken, 0.5F);
    auto at = [&](int x, int y, int k) { return buffer[(static_cast<std::size_t>(y) * 10 + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(k)]; };
    EXPECT_EQ(at(4, 4, 0), 100);
    EXPECT_EQ(at(4, 4, 2), 100);
    EXPECT_EQ(at(4, 4, 3), 200) << "alpha is never changed";
    EXPECT_EQ(at(1, 1, 0), 200) << "outside the rect";
    EXPECT_EQ(at(8, 4, 1), 200);
}

TEST(RoundedBlend, BorderRingTakesBorderColour)
{
    std::vector<std::uint8_t> buffer(12 * 12 * 4, 50);
    BlendBorder const border { 2, 0.0F, 0x112233 };
    // The ring is two pixels wide and lies inside the rect, which starts at 1: columns 1 and 2
    // belong to it, and (3, 3) is the first pixel within. The border replaces the three colour
    // bytes but leaves the fourth at 50.
    draw_rounded_rect_blend(buffer, { 0, 0, 12, 12 }, { 1, 1, 10, 10 }, 0.0F, border, BlendMode::Keep, 0.0F);
    auto pixel = [&](int x, int y) {
        auto const* p = &buffer[(static_cast<std::size_t>(y) * 12 + static_cast<std::size_t>(x)) * 4];
        return std::vector<int> { p[0], p[1], p[2], p[3] };
    };
    EXPECT_EQ(pixel(1, 1), (std::vector<int> { 0x11, 0x22, 0x33, 50 })) << "ring";
    EXPECT_EQ(pixel(2, 6), (std::vector<int> { 0x11, 0x22, 0x33, 50 })) << "ring";
    EXPECT_EQ(pixel(3, 3), (std::vector<int> { 50, 50, 50, 50 })) << "inside the ring, mode keeps";
    EXPECT_EQ(pixel(0, 0), (std::vector<int> { 50, 50, 50, 50 })) << "outside";
}

TEST(RoundedBlend, ShortBufferIsNotOverrun)
{
    // One byte short leaves 99 whole pixels and three bytes of the last. The final byte, index 398
    // = 99 × 4 + 2, is a colour byte, so lightening would turn it to 255 if that partial pixel
    // were written.
    std::vector<std::uint8_t> buffer(10 * 10 * 4 - 1, 200);
    draw_rounded_rect_blend(buffer, { 0, 0, 10, 10 }, { 0, 0, 10, 10 }, 0.0F, std::nullopt, BlendMode::Lighten, 1.0F);
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(buffer[buffer.size() - 1], 200) << "the last, partial pixel is not written";
}

TEST(CropRounded, CarriesAlphaOfTheWholePicture)
{
    constexpr int w = 100;
    constexpr int h = 80;
    std::vector<std::uint8_t> source(w * h * 4);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // 251 does not divide the 400 bytes of a row, so the same column holds different values in
        // adjacent rows and a copy from the wrong row is noticed.
        source[i] = static_cast<std::uint8_t>(i % 251);
    }
    auto const mask = corner_mask(10.0F);
    // The mask is applied to the corners of the 100 × 80 picture, not to those of the tile. Tiles
    // cut from one picture therefore fit together, and only those touching its corners are
    // rounded. Alpha comes from the mask and not from the source, whose byte 3 holds 3 here.
    PixelTile const tile = crop_rounded(source, w, h, { 0, 0, 20, 20 }, mask.get());
    ASSERT_EQ(tile.pixels.size(), 20U * 20 * 4);
    EXPECT_EQ(tile.pixels[3], 0) << "the picture's top-left corner is cut";
    EXPECT_EQ(tile.pixels[(19 * 20 + 19) * 4 + 3], 255);
    EXPECT_EQ(tile.pixels[(5 * 20 + 7) * 4 + 1], source[(5 * w + 7) * 4 + 1]);

    // A radius of 10 gives corner bands 11 pixels wide, so a tile starting at (40, 30) lies clear
    // of them even at its own top-left pixel.
    PixelTile const middle = crop_rounded(source, w, h, { 40, 30, 10, 10 }, mask.get());
    EXPECT_EQ(middle.pixels[3], 255) << "away from the corner bands";
    EXPECT_EQ(middle.pixels[0], source[(30 * w + 40) * 4]);

    // A rect reaching past the source copies nothing from outside it.
    PixelTile const outside = crop_rounded(source, w, h, { 95, 75, 10, 10 }, nullptr);
    // The tile keeps the requested 10 × 10 size although only 5 × 5 of it lies over the picture. A
    // negative width, in contrast, gives no pixels at all.
    EXPECT_EQ(outside.pixels.size(), 400U);
    EXPECT_EQ(crop_rounded(source, w, h, { 0, 0, -5, 3 }, nullptr).pixels.size(), 0U);
}

TEST(FillRectRgb, WritesColourBytesInsideTheClip)
{
    std::vector<std::uint8_t> buffer(8 * 4 * 4, 0xEE);
    // The colour's bits 16-23 land in byte 0: with 0x00BBGGRR, B, G, R, 0.
    fill_rect_rgb(buffer, 8, { -2, 1, 5, 10 }, 0x112233, { 0, 0, 8, 3 });
    auto pixel = [&](int x, int y) {
        auto const* p = &buffer[(static_cast<std::size_t>(y) * 8 + static_cast<std::size_t>(x)) * 4];
        return std::vector<int> { p[0], p[1], p[2], p[3] };
    };
    // The rect spans columns -2 to 2 and rows 1 to 10; the clip leaves columns 0 to 2 of rows 1
    // and 2. The fourth byte is overwritten with 0 too, not kept.
    EXPECT_EQ(pixel(0, 1), (std::vector<int> { 0x11, 0x22, 0x33, 0 }));
    EXPECT_EQ(pixel(2, 2), (std::vector<int> { 0x11, 0x22, 0x33, 0 }));
    EXPECT_EQ(pixel(3, 1), (std::vector<int> { 0xEE, 0xEE, 0xEE, 0xEE })) << "right of the rect";
    EXPECT_EQ(pixel(0, 3), (std::vector<int> { 0xEE, 0xEE, 0xEE, 0xEE })) << "below the clip";
    EXPECT_EQ(pixel(0, 0), (std::vector<int> { 0xEE, 0xEE, 0xEE, 0xEE }));

    // A clip larger than the buffer writes only what the buffer holds.
    std::vector<std::uint8_t> small(4 * 2 * 4, 0);
    fill_rect_rgb(small, 4, { 0, 0, 4, 100 }, 0xFFFFFF, { 0, 0, 4, 100 });
    EXPECT_EQ(small.back(), 0);
    EXPECT_EQ(small[small.size() - 2], 0xFF);
}

TEST(BlitRgba, CopiesOnlyThePartInsideTheDestination)
{
    PixelTile tile;
    tile.rect = { -5, -5, 10, 10 };
    tile.pixels.resize(10 * 10 * 4);
    for (int i = 0; i < 100; ++i) {
        std::fill_n(tile.pixels.begin() + i * 4, 4, static_cast<std::uint8_t>(i));
    }
    std::vector<std::uint8_t> destination(20 * 20 * 4, 255);
    blit_rgba(destination, 20, 20, tile);
    // Destination (0, 0) lies five pixels into the tile both ways, so it shows the tile's value 5
    // × 10 + 5 = 55, and (4, 4) shows the tile's last pixel, 99. All four bytes are copied as they
    // are, without blending.
    EXPECT_EQ(destination[0], 55) << "the tile's pixel (5, 5)";
    EXPECT_EQ(destination[(4 * 20 + 4) * 4 + 3], 99);
    EXPECT_EQ(destination[(5 * 20 + 0) * 4], 255) << "row 5 is below the tile";
    EXPECT_EQ(destination[(0 * 20 + 5) * 4], 255) << "column 5 is right of it";

    // A tile whose buffer is short is not read past its end.
    tile.rect = { 0, 0, 10, 10 };
    // Dropping one pixel leaves 36 of the 40 bytes in the last row. Row 8 is complete, so its last
    // pixel still arrives as 8 × 10 + 9 = 89.
    tile.pixels.resize(10 * 10 * 4 - 4);
    std::vector<std::uint8_t> second(20 * 20 * 4, 255);
    blit_rgba(second, 20, 20, tile);
    EXPECT_EQ(second[(9 * 20 + 9) * 4], 255) << "the last row is not whole";
    EXPECT_EQ(second[(8 * 20 + 9) * 4], 89);
}

/// A B, G, R, X frame whose pixel (x, y) holds x % 256, y % 256 and (x / 256 + y / 256 × 8).
std::vector<std::uint8_t> coordinate_frame(std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &frame[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x % 256);
            p[1] = static_cast<std::uint8_t>(y % 256);
            // The third byte carries what the first two lose: pixel (656, 300) is stored as 144,
            // 44 and 2 + 1 × 8 = 10. The position can be read back for x below 2048 and y below
            // 8192; beyond that the values run into each other.
            p[2] = static_cast<std::uint8_t>(x / 256 + (y / 256) * 8);
            p[3] = 0;
        }
    }
    return frame;
}

TEST(ScaleFrameCover, LandscapeToPortraitCropsTheCentre)
{
    auto const frame = coordinate_frame(1920, 1080);
    // Covering takes the larger of the two ratios, here 960 / 1080 = 0.889 over 540 / 1920 =
    // 0.281. At that scale 540 target columns need 607.5 source columns, and the crop is centred,
    // so it starts at (1920 - 607.5) / 2 = 656.25.
    auto const out = scale_frame_cover(frame, 1920, 1080, 1920 * 4, 540, 960);
    ASSERT_EQ(out.size(), 540U * 960 * 4);
    // Target column 0 averages source columns 656 and 657 (floor 656.25 to ceil 657.375):
    // x % 256 = 144, 145 → 144; x / 256 = 2 lands in the red byte.
    EXPECT_EQ(out[2], (656 % 256 + 657 % 256) / 2) << "blue of the frame becomes byte 2";
    EXPECT_EQ(out[0], 2) << "red of the frame (x / 256 here) becomes byte 0";
    EXPECT_EQ(out[3], 255);
    // The last column ends at source column 656.25 + 607.5.
    auto const* last = &out[(539) * 4];
    EXPECT_EQ(last[0], 1263 / 256);
}

TEST(ScaleFrameCover, BottomUpFramesAndBadSizes)
{
    // A 2 × 2 frame whose stored rows are bottom up: the last stored row is the top.
    std::vector<std::uint8_t> frame { 1, 1, 1, 0, 1, 1, 1, 0, 9, 9, 9, 0, 9, 9, 9, 0 };
    // The stride's size is the bytes in a row, 2 × 4 = 8; its sign only chooses which stored row
    // counts as the top.
    auto const up = scale_frame_cover(frame, 2, 2, -8, 2, 2);
    EXPECT_EQ(up[0], 9) << "target row 0 reads the last row of the buffer";
    EXPECT_EQ(scale_frame_cover(frame, 2, 2, 8, 2, 2)[0], 1);

    // Zero sizes give zero pixels; a short frame leaves its missing samples black but opaque.
    EXPECT_EQ(scale_frame_cover(frame, 0, 2, 8, 3, 3), std::vector<std::uint8_t>(36, 0));
    // Ten bytes hold the two pixels of row 0 and half of the next one. Pixel (1, 1) would start at
    // byte 12, so it has no sample. This differs from a zero source size, where the alpha bytes
    // are 0 as well.
    auto const short_frame = scale_frame_cover(std::span(frame).first(10), 2, 2, 8, 2, 2);
    EXPECT_EQ(short_frame[(1 * 2 + 1) * 4], 0);
    EXPECT_EQ(short_frame[(1 * 2 + 1) * 4 + 3], 255);
    EXPECT_EQ(short_frame[0], 1);
    EXPECT_TRUE(scale_frame_cover(frame, 2, 2, 8, 100000, 100000).empty()) << "refused: too large";
}

TEST(ScaleFrameCover, AFrameOfTheCoverSizeIsCutNotBlurred)
{
    // 64 × 36 to 60 × 36: every target pixel is one source pixel, two columns in.
    auto const frame = coordinate_frame(64, 36);
    for (std::int32_t const stride : { 64 * 4, -64 * 4 }) {
        auto const out = scale_frame_cover(frame, 64, 36, stride, 60, 36);
        ASSERT_EQ(out.size(), 60U * 36 * 4);
        for (std::uint32_t v = 0; v < 36; ++v) {
            for (std::uint32_t u = 0; u < 60; ++u) {
                auto const* p = &out[(std::size_t(v) * 60 + u) * 4];
                // At scale 1 the crop drops (64 - 60) / 2 = 2 columns on each side, so byte 2 must
                // be u + 2. A negative stride turns the rows over, so target row 0 reads stored
                // row 35.
                std::uint32_t const row = stride < 0 ? 35 - v : v;
                ASSERT_EQ(p[2], u + 2) << u << "," << v << " stride " << stride;
                ASSERT_EQ(p[1], row) << u << "," << v << " stride " << stride;
                ASSERT_EQ(p[0], 0);
                ASSERT_EQ(p[3], 255);
            }
        }
    }
    // The rows the frame does not wholly hold stay black.
    auto const short_out = scale_frame_cover(std::span(frame).first(64 * 4 * 10 + 8 * 4), 64, 36, 64 * 4, 60, 36);
    EXPECT_EQ(short_out[(9 * 60 + 5) * 4 + 1], 9);
    EXPECT_EQ(short_out[(10 * 60 + 1) * 4 + 2], 3) << "row 10's first pixels are there";
    EXPECT_EQ(short_out[(10 * 60 + 59) * 4 + 2], 0) << "row 10's last are not";
    EXPECT_EQ(short_out[(20 * 60 + 5) * 4 + 1], 0);
}

TEST(ScaleFrameCover, EveryScaleAveragesAPlainFrameToItsOwnColour)
{
    // Each target pixel divides the sum of its samples by their count; a count that does
    // not match the samples added (as when a large step is skipped in one and not the
    // other) moves a plain colour.
    struct Case {
        std::uint32_t source_width;
        std::uint32_t source_height;
        std::uint32_t target_width;
        std::uint32_t target_height;
    };
    Case const cases[] = {
        { 1920, 1080, 540, 960 }, // the panel's cover scale
        { 1920, 1080, 13, 7 },    // spans of about 150 samples, taken in steps
        { 1000, 700, 141, 97 },   // spans of 7 and 8 source pixels
        { 30, 20, 97, 61 },       // enlarged
    };
    for (Case const& c : cases) {
        std::vector<std::uint8_t> frame(std::size_t(c.source_width) * c.source_height * 4);
        for (std::size_t i = 0; i < frame.size(); i += 4) {
            // Three different channel values also catch a wrong swap: the output must be 255, 7,
            // 201, the frame's first and third bytes exchanged. Since the division rounds down, a
            // count even one too high would lower a channel.
            frame[i] = 201;
            frame[i + 1] = 7;
            frame[i + 2] = 255;
            frame[i + 3] = 0;
        }
        for (std::int32_t const sign : { 1, -1 }) {
            auto const out = scale_frame_cover(
                frame, c.source_width, c.source_height, sign * std::int32_t(c.source_width * 4), c.target_width, c.target_height);
            ASSERT_EQ(out.size(), std::size_t(c.target_width) * c.target_height * 4);
            for (std::size_t i = 0; i < out.size(); i += 4) {
                ASSERT_EQ((std::array<int, 4> { out[i], out[i + 1], out[i + 2], out[i + 3] }), (std::array<int, 4> { 255, 7, 201, 255 }))
                    << c.source_width << "x" << c.source_height << " to " << c.target_width << "x" << c.target_height << " pixel "
                    << i / 4 << " stride sign " << sign;
            }
        }
    }
}

TEST(ScaleFrameCover, IntoAFilledBufferWritesEveryByte)
{
    // A buffer holding old pixels ends up as the fresh picture: missing samples and zero
    // sizes included.
    auto const frame = coordinate_frame(64, 36);
    struct Case {
        std::size_t frame_bytes;
        std::uint32_t source_width;
        std::uint32_t target_width;
        std::uint32_t target_height;
    };
    Case const cases[] = {
        { frame.size(), 64, 16, 9 },
        { frame.size(), 64, 9, 16 },
        { frame.size() / 2, 64, 16, 16 }, // the lower half missing
        { frame.size(), 0, 4, 4 },
    };
    for (auto const& c : cases) {
        // The filler 0xAB shows through wherever the function relies on the buffer having been
        // cleared, because the picture it is compared with is made from scratch.
        std::vector<std::uint8_t> out(std::size_t(c.target_width) * c.target_height * 4, 0xAB);
        auto const source = std::span(frame).first(c.frame_bytes);
        scale_frame_cover_into(source, c.source_width, 36, 64 * 4, c.target_width, c.target_height, out);
        EXPECT_EQ(out, scale_frame_cover(source, c.source_width, 36, 64 * 4, c.target_width, c.target_height))
            << c.target_width << "x" << c.target_height;
    }
}

namespace {

/// The cover scale as its formula reads, one sample at a time.
std::vector<std::uint8_t> cover_by_the_formula(std::span<std::uint8_t const> frame, std::uint32_t source_width,
    std::uint32_t source_height, std::int32_t stride, std::uint32_t target_width, std::uint32_t target_height)
{
    std::vector<std::uint8_t> out(std::size_t(target_width) * target_height * 4, 0);
    // Returning early keeps the divisions below away from zero and lets span subtract 1 from a
    // size. The result is zero in the alpha bytes as well.
    if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0)
        return out;
    float const ratio_x = float(target_width) / float(source_width);
    float const ratio_y = float(target_height) / float(source_height);
    // The larger ratio makes the scaled source fill the target in both directions; the other
    // direction then has a surplus, which ox and oy split evenly between its two sides.
    float const s = std::isnan(ratio_y) ? ratio_x : std::max(ratio_x, ratio_y);
    float const ox = (float(source_width) - float(target_width) / s) / 2.0F;
    float const oy = (float(source_height) - float(target_height) / s) / 2.0F;
    struct Span {
        std::uint32_t first, end, step;
    };
    auto span = [&](std::uint32_t i, float origin, std::uint32_t size) {
        std::uint32_t first = saturating_u32(std::floor(float(i) / s + origin));
        std::uint32_t last = saturating_u32(std::ceil(float(i + 1) / s + origin));
        // After these clamps a span holds at least one index and stays within the source: first is
        // at most size - 1, and end lies between first + 1 and size.
        first = std::min(first, size - 1);
        last = last == 0 ? 1 : std::min(last, size);
        // Long spans are sampled, not read in full. From 1920 to 13 columns, the first span is 0
        // to 148, so the step is 37 and four columns are read; the next, 147 to 296, has 149
        // columns and reads five. Lengths up to 7 have step 1 and are read whole. The test of last
        // against first comes before the subtraction, which would wrap around in unsigned
        // arithmetic.
        return Span { first, std::max(last, first + 1), last <= first || last - first < 4 ? 1 : (last - first) / 4 };
    };
    // The stride is widened before it is negated, as the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    std::uint64_t const row_bytes = std::uint64_t(stride < 0 ? -std::int64_t(stride) : stride);
    for (std::uint32_t v = 0; v < target_height; ++v) {
        Span const rows = span(v, oy, source_height);
        for (std::uint32_t u = 0; u < target_width; ++u) {
            Span const cols = span(u, ox, source_width);
            std::uint32_t sums[3] = {};
            std::uint32_t count = 0;
            for (std::uint32_t y = rows.first; y < rows.end; y += rows.step) {
                std::uint64_t const row = stride < 0 ? source_height - 1 - y : y;
                for (std::uint32_t x = cols.first; x < cols.end; x += cols.step) {
                    std::uint64_t const at = row * row_bytes + std::uint64_t(x) * 4;
                    // A sample counts only if its four bytes are all held. Skipping it leaves both
                    // the sums and count alone, so a partly missing area averages what is there
                    // instead of being pulled towards black.
                    if (at + 3 >= frame.size())
                        continue;
                    for (int c = 0; c < 3; ++c)
                        sums[c] += frame[at + c];
                    ++count;
                }
            }
            std::uint8_t* p = &out[(std::size_t(v) * target_width + u) * 4];
            // Index 2 - c exchanges the first and third channels. With no sample at all the colour
            // is black, which also avoids dividing by zero, and the pixel stays opaque.
            for (int c = 0; c < 3; ++c)
                p[2 - c] = count > 0 ? std::uint8_t(sums[c] / count) : 0;
            p[3] = 255;
        }
    }
    return out;
}

}

TEST(ScaleFrameCover, GivesTheFormulasPixelsAtEveryScale)
{
    // Random pixels, so that every sum and every division shows; widths around the eight
    // target pixels taken at once, reductions by up to about 150 and enlargements, rows
    // with padding and bottom-up rows, and frames cut short.
    struct Case {
        std::uint32_t source_width;
        std::uint32_t source_height;
        std::uint32_t target_width;
        std::uint32_t target_height;
    };
    Case const cases[] = {
        { 1920, 1080, 540, 960 },
        { 1920, 1080, 640, 360 },
        { 1280, 720, 258, 145 },
        { 1280, 720, 316, 177 },
        { 1280, 720, 524, 294 },
        { 1920, 1080, 13, 7 },
        { 1000, 700, 141, 97 },
        { 30, 20, 97, 61 },
        { 4, 8192, 316, 177 },
        { 8192, 4, 200, 300 },
        { 2, 1000, 9, 17 },
        { 64, 36, 60, 36 },
        { 101, 53, 7, 8 },
        { 101, 53, 8, 8 },
        { 101, 53, 9, 5 },
        { 101, 53, 15, 5 },
        { 101, 53, 16, 5 },
        { 101, 53, 17, 5 },
        { 333, 77, 31, 77 },
        { 333, 77, 33, 70 },
        { 1, 1, 19, 3 },
    };
    // A fixed seed gives the same frames on each run, so a reported difference can be reproduced.
    // The sequence runs on from case to case. The top byte is taken because the low bits of such a
    // generator repeat after short periods.
    std::uint32_t seed = 12345;
    auto random_byte = [&] {
        seed = seed * 1664525U + 1013904223U;
        return std::uint8_t(seed >> 24);
    };
    for (Case const& c : cases) {
        // (Large frames once each way, to keep the formula's slow loops short.)
        bool const large = std::uint64_t(c.source_width) * c.source_height > 100'000;
        // A small case runs eight times: two paddings, two stride signs and two cuts. A large one
        // runs twice, with only the sign changing. The padding bytes are random too, so reading
        // them as pixels would show in the result.
        for (std::uint32_t const padding : { 0U, 12U }) {
            if (large && padding != 0)
                continue;
            std::int32_t const row = std::int32_t(c.source_width * 4 + padding);
            std::vector<std::uint8_t> frame(std::size_t(row) * c.source_height);
            for (auto& byte : frame)
                byte = random_byte();
            for (std::int32_t const stride : { row, -row }) {
                // The cut removes the end of the buffer, which is the bottom of the picture for a
                // positive stride and its top for a negative one. For the unpadded 1 × 1 frame it
                // leaves three of four bytes, hence no whole pixel and a black result.
                for (std::size_t const cut : { std::size_t { 0 }, frame.size() / 3 }) {
                    if (large && cut != 0)
                        continue;
                    auto const held = std::span(frame).first(frame.size() - cut);
                    auto const want = cover_by_the_formula(held, c.source_width, c.source_height, stride, c.target_width, c.target_height);
                    // The reference is computed once outside, and each pixel path must reproduce
                    // it exactly, with no tolerance for rounding.
                    velmarin::testing::for_each_pixel_path([&](std::string_view path) {
                        auto const got = scale_frame_cover(held, c.source_width, c.source_height, stride, c.target_width, c.target_height);
                        ASSERT_EQ(got.size(), want.size());
                        // The search stops at the end of the shorter range, so the sizes have to
                        // be checked first for reaching the end to mean that the two are equal.
                        auto const differs = std::ranges::mismatch(got, want);
                        EXPECT_EQ(differs.in1, got.end()) << "first difference at byte " << (differs.in1 - got.begin()) << ": " << c.source_width << "x" << c.source_height << " to "
                                                          << c.target_width << "x" << c.target_height << " stride " << stride << " cut " << cut << " " << path;
                    });
                }
            }
        }
    }
}

TEST(ColourHelpers, ShadeBlendIntersect)
{
    // #2F374A in COLORREF order is 0x4A372F.
    EXPECT_EQ(shade_colour(0x4A372F, 0.08F), 0x584740U);
    EXPECT_EQ(shade_colour(0x4A372F, -0.12F), 0x413029U);
    EXPECT_EQ(shade_colour(0x4A372F, 0.35F), 0x897D78U);

    std::array<std::uint8_t, 4> pixel { 10, 20, 30, 40 };
    // Here the lowest byte of the colour goes to byte 0 and the top byte is its alpha, the reverse
    // of the order fill_rect_rgb uses. Full alpha replaces the pixel. Over a pixel with alpha 0
    // the new colour is taken undiluted with its own alpha, 0x80 = 128, so the hidden old colour
    // does not bleed in.
    blend_pixel(pixel, 0xFF332211);
    EXPECT_EQ(pixel, (std::array<std::uint8_t, 4> { 0x11, 0x22, 0x33, 255 }));
    std::array<std::uint8_t, 4> clear { 10, 20, 30, 0 };
    blend_pixel(clear, 0x80332211);
    EXPECT_EQ(clear, (std::array<std::uint8_t, 4> { 0x11, 0x22, 0x33, 128 }));
    std::array<std::uint8_t, 4> kept { 10, 20, 30, 40 };
    blend_pixel(kept, 0x00FFFFFF);
    EXPECT_EQ(kept, (std::array<std::uint8_t, 4> { 10, 20, 30, 40 }));

    // Right and bottom edges are exclusive: the first rect ends with column 9 and the second
    // begins at column 10, so they share no pixel. An empty rect has no intersection even when it
    // lies inside the other.
    EXPECT_EQ(rect_intersect({ 0, 0, 10, 10 }, { 10, 0, 5, 5 }), std::nullopt) << "touching edges";
    EXPECT_EQ(rect_intersect({ 0, 0, 10, 10 }, { 5, -5, 10, 10 }), (PixelRect { 5, 0, 5, 5 }));
    EXPECT_EQ(rect_intersect({ 0, 0, 0, 10 }, { 0, 0, 10, 10 }), std::nullopt);
}

}
}
