// SPDX-License-Identifier: MIT
#include "core/capture/frame_pixels.h"

#include "core/photo.h"
#include "support/pixel_paths.h"
#include "support/pixel_reference.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace velmarin;
using velmarin::testing::plain_box_sampling;
using velmarin::testing::TempDir;

namespace {

// Top-down rows of 4-byte pixels, each pixel (b, g, r, a) = (x, y, 100 + x, 7), `pitch` apart.
std::vector<std::uint8_t> numbered_rows(std::uint32_t width, std::uint32_t height, std::uint32_t pitch)
{
    std::vector<std::uint8_t> rows(std::size_t(pitch) * height, 0xEE);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = rows.data() + std::size_t(y) * pitch + x * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(100 + x);
            p[3] = 7;
        }
    return rows;
}

// The pixel at (x, y) of a bottom-up frame, counting y from the top.
std::array<std::uint8_t, 4> pixel_at(std::vector<std::uint8_t> const& frame, std::uint32_t width, std::uint32_t height,
    std::uint32_t x, std::uint32_t y)
{
    auto const* p = frame.data() + (std::size_t(height - 1 - y) * width + x) * 4;
    return { p[0], p[1], p[2], p[3] };
}

}

TEST(PixelLayout, FollowsTheFormatNumber)
{
    struct Case {
        std::uint32_t format;
        PixelLayout layout;
    };
    for (auto c : { Case { 87, PixelLayout::Bgra }, Case { 90, PixelLayout::Bgra }, Case { 91, PixelLayout::Bgra },
             Case { 0, PixelLayout::Bgra }, Case { 28, PixelLayout::Rgba }, Case { 29, PixelLayout::Rgba },
             Case { 10, PixelLayout::Unsupported }, Case { 88, PixelLayout::Unsupported } })
        EXPECT_EQ(pixel_layout(c.format), c.layout) << c.format;
}

TEST(CopyFrameRows, TurnsTheTopLeftPartBottomUpWithOpaqueAlpha)
{
    auto rows = numbered_rows(5, 3, 24);
    auto frame = copy_frame_rows(rows, 24, false, 4, 2);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 4u * 2 * 4);
    EXPECT_EQ(pixel_at(*frame, 4, 2, 0, 0), (std::array<std::uint8_t, 4> { 0, 0, 100, 255 }));
    EXPECT_EQ(pixel_at(*frame, 4, 2, 3, 1), (std::array<std::uint8_t, 4> { 3, 1, 103, 255 }));
    // The first stored row is the picture's bottom row.
    EXPECT_EQ((*frame)[1], 1);

    auto rgba = copy_frame_rows(rows, 24, true, 4, 2);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(pixel_at(*rgba, 4, 2, 3, 1), (std::array<std::uint8_t, 4> { 103, 1, 3, 255 }));
}

TEST(CopyFrameRows, RefusesWhatDoesNotFit)
{
    auto rows = numbered_rows(4, 3, 16);
    EXPECT_FALSE(copy_frame_rows(rows, 16, false, 0, 3)) << "no width";
    EXPECT_FALSE(copy_frame_rows(rows, 16, false, 4, 0)) << "no height";
    EXPECT_FALSE(copy_frame_rows(rows, 12, false, 4, 3)) << "pitch below width × 4";
    EXPECT_FALSE(copy_frame_rows(rows, 16, false, 4, 4)) << "one row too many";
    std::span<std::uint8_t const> short_last(rows.data(), 16 * 2 + 15);
    EXPECT_FALSE(copy_frame_rows(short_last, 16, false, 4, 3)) << "last row one byte short";
    std::span<std::uint8_t const> exact(rows.data(), 16 * 2 + 16);
    EXPECT_TRUE(copy_frame_rows(exact, 16, false, 4, 3)) << "the last row needs no padding";
}

TEST(ScaleFrameRows, AveragesTheQuarterPointsOfEachArea)
{
    // 8 × 4 down to 2 × 1: each output pixel covers 4 × 4 source pixels; the samples are
    // columns 1 and 3 (or 5 and 7) and rows 1 and 3.
    auto rows = numbered_rows(8, 4, 32);
    auto frame = scale_frame_rows(rows, 32, false, 8, 4, 2, 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixel_at(*frame, 2, 1, 0, 0), (std::array<std::uint8_t, 4> { 2, 2, 102, 255 }));
    EXPECT_EQ(pixel_at(*frame, 2, 1, 1, 0), (std::array<std::uint8_t, 4> { 6, 2, 106, 255 }));
    auto rgba = scale_frame_rows(rows, 32, true, 8, 4, 2, 1);
    EXPECT_EQ(pixel_at(*rgba, 2, 1, 1, 0), (std::array<std::uint8_t, 4> { 106, 2, 6, 255 }));
    EXPECT_FALSE(scale_frame_rows(rows, 28, false, 8, 4, 2, 1)) << "pitch below the width";
    EXPECT_FALSE(scale_frame_rows(std::span(rows).first(32 * 3), 32, false, 8, 4, 2, 1)) << "rows missing";
}

// Sizes around the eight pixels the wide path takes at once, scaling down and up, with
// padded rows, random bytes and the extremes of each byte.
TEST(ScaleFrameRows, EqualsThePlainRulesOnEverySize)
{
    struct Case {
        std::uint32_t sw, sh, w, h, padding;
    };
    std::vector<Case> const cases { { 1920, 12, 1280, 8, 0 }, { 1281, 11, 1280, 10, 12 }, { 37, 23, 17, 9, 4 },
        { 33, 5, 9, 3, 0 }, { 100, 3, 8, 1, 0 }, { 5, 5, 13, 7, 8 }, { 7, 2, 7, 2, 0 }, { 3840, 4, 1280, 2, 0 } };
    std::mt19937 random(47);
    for (auto const& c : cases) {
        std::uint32_t const pitch = c.sw * 4 + c.padding;
        for (int fill = 0; fill < 2; ++fill) {
            std::vector<std::uint8_t> rows(std::size_t(pitch) * c.sh);
            for (std::size_t i = 0; i < rows.size(); ++i)
                rows[i] = fill == 0 ? static_cast<std::uint8_t>(random()) : (random() % 2 == 0 ? 0 : 255);
            for (bool rgba : { false, true }) {
                auto const want = plain_box_sampling(rows, pitch, rgba, c.sw, c.sh, c.w, c.h);
                velmarin::testing::for_each_pixel_path([&](std::string_view path) {
                    auto frame = scale_frame_rows(rows, pitch, rgba, c.sw, c.sh, c.w, c.h);
                    ASSERT_TRUE(frame) << c.sw << "x" << c.sh;
                    EXPECT_EQ(*frame, want) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h << " fill " << fill << (rgba ? " rgba" : " bgra") << " " << path;
                });
            }
        }
    }
}

TEST(FrameOutputSize, FollowsTheSizeRules)
{
    struct Case {
        char const* name;
        std::uint32_t w, h;
        FrameSizeRequest request;
        std::uint32_t max_side;
        std::uint32_t out_w, out_h;
        bool scaled;
    };
    Case const cases[] = {
        { "1080p at 1280", 1920, 1080, {}, 1280, 1280, 720, true },
        { "1080p at 720: 405 made even", 1920, 1080, {}, 720, 720, 404, true },
        { "just above", 1281, 721, {}, 1280, 1280, 720, true },
        { "just below: odd sides cleared", 1279, 719, {}, 1280, 1278, 718, false },
        { "tiny side raised to 2", 4000, 3, {}, 1280, 1280, 2, true },
        { "max side below 2", 9, 7, {}, 1, 8, 6, true },
        { "fixed, larger: scaled without aspect", 1920, 1200, { true, 1280, 720 }, 1280, 1280, 720, true },
        { "fixed, within: cropped", 1280, 800, { true, 1280, 720 }, 1280, 1280, 720, false },
    };
    for (auto const& c : cases) {
        auto size = frame_output_size(c.w, c.h, c.request, c.max_side);
        ASSERT_TRUE(size) << c.name;
        EXPECT_EQ(size->width, c.out_w) << c.name;
        EXPECT_EQ(size->height, c.out_h) << c.name;
        EXPECT_EQ(size->scaled, c.scaled) << c.name;
    }
    auto shrunk = frame_output_size(960, 540, { true, 1280, 720 }, 1280);
    ASSERT_FALSE(shrunk);
    EXPECT_EQ(shrunk.error().text(), "フレームの大きさが変わりました（1280x720 → 960x540）");
}

TEST(FitFrame, AlignsAtTheTopLeftAndFillsWithOpaqueBlack)
{
    auto rows = numbered_rows(3, 2, 12);
    auto small = *copy_frame_rows(rows, 12, false, 3, 2);

    auto larger = fit_frame(small, 3, 2, 4, 3);
    EXPECT_EQ(pixel_at(larger, 4, 3, 0, 0), (std::array<std::uint8_t, 4> { 0, 0, 100, 255 }));
    EXPECT_EQ(pixel_at(larger, 4, 3, 2, 1), (std::array<std::uint8_t, 4> { 2, 1, 102, 255 }));
    EXPECT_EQ(pixel_at(larger, 4, 3, 3, 0), (std::array<std::uint8_t, 4> { 0, 0, 0, 255 })) << "right edge";
    EXPECT_EQ(pixel_at(larger, 4, 3, 0, 2), (std::array<std::uint8_t, 4> { 0, 0, 0, 255 })) << "bottom edge";

    auto cut = fit_frame(small, 3, 2, 2, 1);
    ASSERT_EQ(cut.size(), 2u * 1 * 4);
    EXPECT_EQ(pixel_at(cut, 2, 1, 1, 0), (std::array<std::uint8_t, 4> { 1, 0, 101, 255 }));
}

TEST(SaveFramePoster, WritesTheFrameUprightAsJpeg)
{
    TempDir dir;
    // Top half red, bottom half blue, given bottom-up.
    std::uint32_t const w = 32;
    std::uint32_t const h = 16;
    std::vector<std::uint8_t> frame(std::size_t(w) * h * 4);
    for (std::uint32_t stored = 0; stored < h; ++stored)
        for (std::uint32_t x = 0; x < w; ++x) {
            bool const top = stored >= h / 2;
            auto* p = frame.data() + (std::size_t(stored) * w + x) * 4;
            p[0] = top ? 0 : 255;
            p[2] = top ? 255 : 0;
            p[3] = 255;
        }
    ASSERT_TRUE(save_frame_poster(dir / "poster.jpg", frame, w, h));
    auto picture = decode_picture_file(dir / "poster.jpg");
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, w);
    ASSERT_EQ(picture->height, h);
    EXPECT_GT(picture->rgb[0], 200) << "red at the top";
    EXPECT_LT(picture->rgb[2], 60);
    auto const bottom = (std::size_t(h - 1) * w) * 3;
    EXPECT_GT(picture->rgb[bottom + 2], 200) << "blue at the bottom";

    auto missing = save_frame_poster(dir / "short.jpg", std::span(frame).first(frame.size() - 4), w, h);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "ポスターの画素数が合いません");
    EXPECT_FALSE(std::filesystem::exists(dir / "short.jpg"));
}

TEST(SaveSurfacePoster, ReadsBgraAndRgbaRowsAndRefusesOtherFormats)
{
    TempDir dir;
    std::uint32_t const w = 16;
    std::uint32_t const h = 8;
    std::uint32_t const pitch = w * 4 + 32;
    std::vector<std::uint8_t> rows(std::size_t(pitch) * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            rows[std::size_t(y) * pitch + x * 4] = 255; // blue in BGRA, red in RGBA
    ASSERT_TRUE(save_surface_poster(dir / "bgra.jpg", rows, pitch, w, h, 87));
    ASSERT_TRUE(save_surface_poster(dir / "rgba.jpg", rows, pitch, w, h, 28));
    auto bgra = decode_picture_file(dir / "bgra.jpg");
    auto rgba = decode_picture_file(dir / "rgba.jpg");
    ASSERT_TRUE(bgra && rgba);
    EXPECT_GT(bgra->rgb[2], 200);
    EXPECT_GT(rgba->rgb[0], 200);
    EXPECT_FALSE(save_surface_poster(dir / "other.jpg", rows, pitch, w, h, 10));
}
