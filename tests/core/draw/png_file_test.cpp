// SPDX-License-Identifier: MIT
#include "core/draw/png_file.h"

#include "support/png_read.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmarin::draw {
namespace {

// One report and one problem counter pass through four calls, so later expectations include what
// earlier calls added: the count goes 0, 1, 3, 4.
TEST(SaveSamplePng, WritesStraightAlphaAndReports)
{
    testing::TempDir dir;
    CanvasImage image;
    for (int i = 0; i < 8; ++i) {
        // The first pixel has alpha 0 but green 200, so multiplying colour by alpha anywhere on
        // the way would show up in the comparison below.
        image.pixels.insert(image.pixels.end(), { static_cast<std::uint8_t>(i * 30), 200, 7, static_cast<std::uint8_t>(i * 10) });
    }
    std::string report;
    std::uint64_t problems = 0;
    save_sample_png(dir.path(), "hud", image, 4, 2, report, problems);
    EXPECT_EQ(report, "hud.png 4x2 ok\n");
    EXPECT_EQ(problems, 0U);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    EXPECT_EQ(testing::read_png_rgba(dir / "hud.png", w, h), image.pixels) << "colours are kept under any alpha";
    EXPECT_EQ(w, 4U);
    EXPECT_EQ(h, 2U);

    CanvasImage short_image = image;
    // Leaves 31 bytes where 4 x 2 x 4 = 32 are needed.
    short_image.pixels.pop_back();
    save_sample_png(dir.path(), "short", short_image, 4, 2, report, problems);
    EXPECT_EQ(problems, 1U);
    EXPECT_FALSE(std::filesystem::exists(dir / "short.png"));

    CanvasImage clipped = image;
    clipped.overflow = { "長すぎる", "say \"hi\"" };
    save_sample_png(dir.path(), "card", clipped, 4, 2, report, problems);
    // Two clipped texts add two problems, one for each text, although they share a single report
    // line.
    EXPECT_EQ(problems, 3U);

    save_sample_png(dir / "missing", "lost", image, 4, 2, report, problems);
    EXPECT_EQ(problems, 4U);
    std::string const expected_start = "hud.png 4x2 ok\n"
                                       "short: 画素の大きさが合いません\n"
                                       "card.png 4x2 CLIPPED: [\"長すぎる\", \"say \\\"hi\\\"\"]\n"
                                       "lost: 保存できません: ";
    // Only the start is compared, because the save error's own wording follows it.
    EXPECT_EQ(report.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(report.back(), '\n');
}

TEST(SaveSamplePng, ASizeBeyondSixtyFourBitsFitsNoBuffer)
{
    testing::TempDir dir;
    CanvasImage image;
    std::string report;
    std::uint64_t problems = 0;
    // 2^31 x 2^31 x 4 is 2^64, which wraps to 0 in 64 bits and would then match the empty pixel
    // buffer.
    save_sample_png(dir.path(), "huge", image, 0x80000000U, 0x80000000U, report, problems);
    EXPECT_EQ(report, "huge: 画素の大きさが合いません\n");
    EXPECT_EQ(problems, 1U);
}

TEST(WritePngRgba, RefusesShortBuffersAndEmptyPictures)
{
    testing::TempDir dir;
    std::vector<std::uint8_t> const pixels(15, 0);
    // 2 x 2 needs 16 bytes, one more than there are. 3 x 1 needs 12, so a longer buffer is
    // accepted.
    EXPECT_FALSE(write_png_rgba(dir / "a.png", pixels, 2, 2));
    EXPECT_FALSE(write_png_rgba(dir / "b.png", pixels, 0, 2));
    EXPECT_TRUE(write_png_rgba(dir / "c.png", pixels, 3, 1));
}

}
}
