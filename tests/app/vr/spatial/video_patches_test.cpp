// SPDX-License-Identifier: MIT
// Video frames pasted over the panel picture from synthetic decoded clips.
#include "app/vr/spatial/video_patches.h"

#include "app/vr/openvr/vr_gpu.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

/// A clip whose frame i is filled with R = 10 + i, G = 100, B = 200.
std::shared_ptr<DecodedClip const> clip(std::uint32_t frames, std::uint32_t w, std::uint32_t h, std::uint32_t interval)
{
    auto c = std::make_shared<DecodedClip>();
    c->frame_count = frames;
    c->width = w;
    c->height = h;
    c->interval_ms = interval;
    c->pixels.resize(std::size_t { frames } * w * h * 4);
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::size_t p = 0; p < std::size_t { w } * h; ++p) {
            auto* px = c->pixels.data() + (f * std::size_t { w } * h + p) * 4;
            px[0] = static_cast<std::uint8_t>(10 + f);
            px[1] = 100;
            px[2] = 200;
            px[3] = 255;
        }
    }
    return c;
}

struct VideoFixture : ::testing::Test {
    SpatialPanel panel;
    /// Clips by "media:w×h", and the lookups made.
    std::map<std::string, std::shared_ptr<DecodedClip const>> clips;
    std::vector<std::string> lookups;

    void SetUp() override { prepare(panel); }

    /// A placed panel showing a texture, with the fixture's clips.
    void prepare(SpatialPanel& p)
    {
        p.placed = true;
        p.frame_handed_over = true;
        // A grey panel picture, B, G, R, A.
        p.full_picture = std::vector<std::uint8_t>(std::size_t { openvr::panel_width } * openvr::panel_height * 4, 50);
        p.decoded_clips = [this](std::string const& media, std::uint32_t w, std::uint32_t h) {
            std::string const key = fmt::format("{}:{}x{}", media, w, h);
            lookups.push_back(key);
            auto found = clips.find(key);
            return found == clips.end() ? nullptr : found->second;
        };
    }

    PictureLayer& add_layer(std::string media, PixelRect rect, std::int32_t radius = 0)
    {
        PictureLayer layer;
        layer.media = std::move(media);
        layer.rect = rect;
        layer.clip = rect;
        layer.radius = radius;
        panel.picture_layers.push_back(layer);
        return panel.picture_layers.back();
    }
};

std::array<std::uint8_t, 4> pixel(PicturePatch const& patch, std::int32_t x, std::int32_t y)
{
    auto const* p = patch.pixels.data() + (static_cast<std::size_t>(y) * patch.w + x) * 4;
    return { p[0], p[1], p[2], p[3] };
}

TEST_F(VideoFixture, APosterIsComposedOnceAndAgainOnlyWithForce)
{
    add_layer("poster", { 100, 200, 40, 20 });
    clips["poster:20x10"] = clip(1, 20, 10, 33);
    auto first = compose_video_patches(panel, 1000, false);
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ((std::array { first[0].x, first[0].y, first[0].w, first[0].h }), (std::array { 100, 200, 40, 20 }));
    EXPECT_EQ(pixel(first[0], 5, 5), (std::array<std::uint8_t, 4> { 200, 100, 10, 255 })) << "R, G, B written B, G, R, opaque";
    EXPECT_TRUE(compose_video_patches(panel, 5000, false).empty());
    EXPECT_EQ(compose_video_patches(panel, 5000, true).size(), 1U);
}

TEST_F(VideoFixture, FramesFollowTheClockFromTheClipsStart)
{
    add_layer("clip", { 0, 0, 8, 8 });
    add_layer("zero", { 20, 0, 8, 8 });
    clips["clip:4x4"] = clip(4, 4, 4, 100);
    clips["zero:4x4"] = clip(3, 4, 4, 0);
    struct Step {
        std::uint64_t now;
        std::size_t patches;
        std::uint8_t clip_red; // R of the first layer's frame
    };
    // The start is 1000 for both: the first call finds them.
    Step const steps[] = {
        { 1000, 2, 10 },
        { 1050, 1, 10 }, // same frame of the 100 ms clip; the 0 ms clip moved on (one a ms)
        { 1100, 2, 11 },
        { 999, 2, 10 },  // a clock before the start shows frame 0
        { 1500, 2, 11 }, // wrapped after four frames
    };
    for (auto const& step : steps) {
        auto patches = compose_video_patches(panel, step.now, false);
        ASSERT_EQ(patches.size(), step.patches) << step.now;
        if (patches[0].x == 0) {
            EXPECT_EQ(pixel(patches[0], 1, 1)[2], step.clip_red) << step.now;
        }
    }
    EXPECT_EQ(panel.video_started_at.at("clip"), 1000U);
}

TEST_F(VideoFixture, AClipIsLookedUpAgainOnlyWhenItsNextFrameIsDueOrItWasNotFound)
{
    add_layer("clip", { 0, 0, 8, 8 });
    add_layer("later", { 20, 0, 8, 8 });
    clips["clip:4x4"] = clip(4, 4, 4, 100);
    struct Step {
        std::uint64_t now;
        bool force;
        std::size_t clip_lookups;
        std::size_t patches;
    };
    Step const steps[] = {
        { 1000, false, 1, 1 }, // frame 0, standing until 1100
        { 1001, false, 1, 0 },
        { 1099, false, 1, 0 },
        { 1050, true, 2, 1 },  // forced: looked up and composed
        { 1100, false, 3, 1 }, // frame 1 due
        { 1150, false, 3, 0 },
        { 1000, false, 4, 1 }, // a clock set back looks at once: frame 0 again
    };
    for (auto const& step : steps) {
        auto const patches = compose_video_patches(panel, step.now, step.force);
        EXPECT_EQ(patches.size(), step.patches) << step.now;
        EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "clip:4x4"), step.clip_lookups) << step.now;
    }
    // A clip not decoded yet is looked for at every call, and shown as soon as it is there.
    EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "later:4x4"), 7);
    clips["later:4x4"] = clip(2, 4, 4, 100);
    auto const found = compose_video_patches(panel, 1001, false);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].x, 20);
}

TEST_F(VideoFixture, DecodeSizesAndTheLayerLimit)
{
    struct Case {
        PixelRect rect;
        bool full;
        std::pair<std::uint32_t, std::uint32_t> size;
    };
    Case const cases[] = {
        { { 0, 0, 301, 169 }, false, { 150, 84 } },
        { { 0, 0, 4, 5 }, false, { 2, 2 } },
        { { 0, 0, 100, 2 }, false, { 50, 2 } },
        { { 0, 0, 100, 6 }, false, { 50, 3 } },
        { { 0, 0, 300, 200 }, true, { 640, 360 } },
    };
    for (auto const& c : cases) {
        PictureLayer layer;
        layer.rect = c.rect;
        layer.full_size = c.full;
        EXPECT_EQ(layer_decode_size(layer), c.size) << c.rect.w << "x" << c.rect.h;
    }

    for (int i = 0; i < 9; ++i) {
        add_layer(fmt::format("m{}", i), { i * 20, 0, 10, 10 });
        clips[fmt::format("m{}:5x5", i)] = clip(2, 5, 5, 10);
    }
    for (std::uint64_t now : { 0, 10, 20, 30 }) {
        auto patches = compose_video_patches(panel, now, true);
        ASSERT_EQ(patches.size(), 8U);
        EXPECT_EQ(patches.back().x, 140) << "the ninth layer never moves";
    }
    EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "m8:5x5"), 0);
}

TEST_F(VideoFixture, AMissingClipIsComposedAgainAsSoonAsItIsBack)
{
    add_layer("v", { 0, 0, 10, 10 });
    clips["v:5x5"] = clip(1, 5, 5, 10);
    EXPECT_EQ(compose_video_patches(panel, 0, false).size(), 1U);
    // Gone when its next frame was due, then back.
    clips.clear();
    EXPECT_TRUE(compose_video_patches(panel, 10, false).empty());
    clips["v:5x5"] = clip(1, 5, 5, 10);
    EXPECT_EQ(compose_video_patches(panel, 11, false).size(), 1U) << "back: composed again without force";

    // A frame shorter than its stated size gives no patch.
    auto short_clip = std::make_shared<DecodedClip>(*clip(1, 5, 5, 10));
    short_clip->pixels.resize(10);
    clips["v:5x5"] = short_clip;
    EXPECT_TRUE(compose_video_patches(panel, 3, true).empty());
    auto empty = std::make_shared<DecodedClip>();
    empty->width = 5;
    empty->height = 5;
    clips["v:5x5"] = empty;
    EXPECT_TRUE(compose_video_patches(panel, 4, true).empty()) << "a clip without frames";
}

TEST_F(VideoFixture, NothingUnlessThePanelShowsATexture)
{
    add_layer("v", { 0, 0, 10, 10 });
    clips["v:5x5"] = clip(1, 5, 5, 10);
    std::pair<char const*, std::function<void(SpatialPanel&)>> const blockers[] = {
        { "not placed", [](SpatialPanel& p) { p.placed = false; } },
        { "dashboard open", [](SpatialPanel& p) { p.dashboard_open = true; } },
        { "hand lowered", [](SpatialPanel& p) { p.hand_lowered = true; } },
        { "headset removed", [](SpatialPanel& p) { p.headset_removed = true; } },
        { "nothing handed over", [](SpatialPanel& p) { p.frame_handed_over = false; } },
        { "raw uploads", [](SpatialPanel& p) { p.raw_mode = true; } },
        { "no decoders", [](SpatialPanel& p) { p.decoded_clips = nullptr; } },
        { "no picture", [](SpatialPanel& p) { p.full_picture.reset(); } },
    };
    for (auto const& [what, block] : blockers) {
        SpatialPanel blocked;
        prepare(blocked);
        blocked.picture_layers = panel.picture_layers;
        block(blocked);
        EXPECT_TRUE(compose_video_patches(blocked, 0, true).empty()) << what;
    }
    EXPECT_EQ(compose_video_patches(panel, 0, true).size(), 1U);
}

TEST_F(VideoFixture, OverlayAndCorners)
{
    // A 20 × 20 layer with radius 6 whose overlay is an opaque amber ring on row 0 only.
    auto& layer = add_layer("v", { 10, 10, 20, 20 }, 6);
    clips["v:10x10"] = clip(1, 10, 10, 10);
    auto overlay = std::make_shared<LayerOverlay>();
    overlay->width = 20;
    overlay->height = 20;
    overlay->on_black.assign(20 * 20 * 4, 0);
    overlay->on_white.assign(20 * 20 * 4, 255); // uncovered: all of the video shows
    overlay->row_flags.assign(20, 0);
    overlay->row_flags[10] = 1;
    for (int x = 0; x < 20; ++x) {
        // B, G, R of amber (#F59E0B), fully covering: the same on black and on white.
        std::uint8_t const amber[3] = { 0x0B, 0x9E, 0xF5 };
        for (int k = 0; k < 3; ++k) {
            overlay->on_black[(10 * 20 + x) * 4 + k] = amber[k];
            overlay->on_white[(10 * 20 + x) * 4 + k] = amber[k];
        }
    }
    layer.overlay = overlay;
    auto patches = compose_video_patches(panel, 0, true);
    ASSERT_EQ(patches.size(), 1U);
    EXPECT_EQ(pixel(patches[0], 10, 10), (std::array<std::uint8_t, 4> { 0x0B, 0x9E, 0xF5, 255 })) << "the ring's own colour";
    EXPECT_EQ(pixel(patches[0], 10, 11), (std::array<std::uint8_t, 4> { 200, 100, 10, 255 })) << "video unchanged";
    EXPECT_EQ(pixel(patches[0], 0, 0), (std::array<std::uint8_t, 4> { 50, 50, 50, 255 })) << "the corner shows the panel";
    auto const edge = pixel(patches[0], 1, 1);
    EXPECT_GT(edge[0], 50);
    EXPECT_LT(edge[0], 200) << "a partly covered corner pixel is mixed";

    // Radius 0: every pixel is video. An overlay of another size is not used.
    layer.radius = 0;
    auto other = std::make_shared<LayerOverlay>(*overlay);
    other->width = 19;
    layer.overlay = other;
    patches = compose_video_patches(panel, 0, true);
    for (std::int32_t y = 0; y < 20; ++y)
        for (std::int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(pixel(patches[0], x, y), (std::array<std::uint8_t, 4> { 200, 100, 10, 255 })) << x << "," << y;

    // A layer hanging past the panel's corner keeps its video colour there.
    panel.picture_layers = { layer };
    panel.picture_layers[0].rect = { 1430, 890, 20, 20 };
    panel.picture_layers[0].clip = { 1430, 890, 20, 20 };
    panel.picture_layers[0].radius = 6;
    panel.picture_layers[0].overlay = nullptr;
    patches = compose_video_patches(panel, 0, true);
    ASSERT_EQ(patches.size(), 1U);
    EXPECT_EQ(pixel(patches[0], 19, 19), (std::array<std::uint8_t, 4> { 200, 100, 10, 255 }));
    EXPECT_EQ(pixel(patches[0], 0, 0), (std::array<std::uint8_t, 4> { 50, 50, 50, 255 }));
}

TEST_F(VideoFixture, AClipRectScalesFromTheWholeLayer)
{
    // The visible part is the lower half of the layer: its rows come from the frame's lower half.
    auto c = std::make_shared<DecodedClip>(*clip(1, 2, 2, 10));
    c->pixels[(1 * 2 + 0) * 4] = 99; // row 1, column 0: red 99
    clips["v:10x10"] = c;
    auto& layer = add_layer("v", { 0, 0, 20, 20 });
    layer.clip = { 0, 10, 20, 10 };
    auto patches = compose_video_patches(panel, 0, true);
    ASSERT_EQ(patches.size(), 1U);
    EXPECT_EQ((std::array { patches[0].y, patches[0].h }), (std::array { 10, 10 }));
    EXPECT_EQ(pixel(patches[0], 0, 0)[2], 99);
    EXPECT_EQ(pixel(patches[0], 15, 0)[2], 10);
}

}
