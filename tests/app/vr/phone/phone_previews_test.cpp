// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_samples.h"
#include "app/vr/spatial/spatial_samples.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

// Checks the two ways a spatial panel picture comes about: composing a hand-built frame over an
// optional base, and rendering a whole view filled with the sample hints. `patch` builds solid
// rectangles with blue first, and `panel_pixel` reads single pixels back from the 1440 x 900
// result, where red comes first. Expected colours therefore show their first and third bytes
// swapped against the input.
PicturePatch patch(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::array<std::uint8_t, 4> bgra)
{
    PicturePatch p { {}, x, y, w, h };
    for (std::int32_t i = 0; i < w * h; ++i)
        p.pixels.insert(p.pixels.end(), bgra.begin(), bgra.end());
    return p;
}

std::array<std::uint8_t, 4> panel_pixel(SpatialPreview const& preview, std::int32_t x, std::int32_t y)
{
    // Rows lie one after another at 4 bytes a pixel: (10, 10) starts at (10 * 1440 + 10) * 4 =
    // 57640. The position must be inside the panel, as nothing checks it here.
    std::size_t const at = (std::size_t(y) * 1440 + std::size_t(x)) * 4;
    return { preview.pixels[at], preview.pixels[at + 1], preview.pixels[at + 2], preview.pixels[at + 3] };
}

}

TEST(SpatialPreview, FrameIsComposedOverItsBaseAndTurnedIntoRgba)
{
    SpatialFrame frame;
    // The second patch spans x 1438–1441 and y 898–901, so only its first 2 x 2 pixels fall on the
    // panel.
    frame.patches = { patch(10, 10, 4, 4, { 1, 2, 3, 4 }), patch(1438, 898, 4, 4, { 9, 9, 9, 9 }) };
    frame.highlight_patches = { patch(11, 11, 1, 1, { 5, 6, 7, 8 }) };
    frame.hit_zones = { HitZone { 1, 2, 3, 4, PanelAction::none(), 1 } };
    frame.overflow = { "too long" };

    SpatialPreview const plain = compose_spatial_frame(frame, std::nullopt);
    ASSERT_EQ(plain.pixels.size(), std::size_t(1440) * 900 * 4);
    EXPECT_EQ(plain.width, 1440);
    EXPECT_EQ(plain.height, 900);
    EXPECT_EQ(panel_pixel(plain, 0, 0), (std::array<std::uint8_t, 4> { 0, 0, 0, 0 }));
    EXPECT_EQ(panel_pixel(plain, 10, 10), (std::array<std::uint8_t, 4> { 3, 2, 1, 4 }));
    // The highlight's alpha 8 arrives unchanged, so a highlight replaces the bytes beneath it and
    // is not blended with the patch's alpha 4.
    EXPECT_EQ(panel_pixel(plain, 11, 11), (std::array<std::uint8_t, 4> { 7, 6, 5, 8 })) << "the highlight lies over the patch";
    EXPECT_EQ(panel_pixel(plain, 1439, 899), (std::array<std::uint8_t, 4> { 9, 9, 9, 9 })) << "a patch past the edge is cut";
    EXPECT_EQ(plain.hit_zones.size(), 1U);
    EXPECT_EQ(plain.overflow, std::vector<std::string> { "too long" });

    std::vector<std::uint8_t> base(std::size_t(1440) * 900 * 4, 0);
    base[0] = 200; // blue of the first pixel, red after the swap
    SpatialPreview const over = compose_spatial_frame(frame, base);
    EXPECT_EQ(panel_pixel(over, 0, 0), (std::array<std::uint8_t, 4> { 0, 0, 200, 0 }));
    // A base of the wrong size still gives a whole panel picture.
    EXPECT_EQ(compose_spatial_frame(frame, std::vector<std::uint8_t>(16, 1)).pixels.size(), std::size_t(1440) * 900 * 4);
}

TEST(SpatialPreview, LargeClipSampleIsDrawn)
{
    SpatialView const base = samples::base_view(Lang::En);
    for (bool own : { false, true }) {
        SpatialView const view = preview_sample_hints("Night walk", Lang::En, base, own);
        auto const* clip = std::get_if<HomeScreenClip>(&view.screen);
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(clip->title, "Night walk");
        EXPECT_EQ(clip->time, "21:30");
        EXPECT_EQ(clip->sub, "/media/sample1/sub");
        EXPECT_FALSE(clip->main);
        EXPECT_EQ(clip->own, own);
        EXPECT_EQ(view.chips, base.chips);
        EXPECT_EQ(view.picture_ids, base.picture_ids);

        auto const preview = render_spatial_preview(view);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->pixels.size(), std::size_t(1440) * 900 * 4);
        EXPECT_FALSE(preview->hit_zones.empty());
        std::size_t opaque = 0;
        // Starting at 3 and stepping by 4 visits the alpha bytes alone.
        for (std::size_t at = 3; at < preview->pixels.size(); at += 4)
            opaque += preview->pixels[at] != 0;
        // An eighth of the byte count is half the pixel count: more than 648,000 of the 1,296,000
        // pixels must have some alpha.
        EXPECT_GT(opaque, preview->pixels.size() / 8) << "the panel is painted";
    }
}
