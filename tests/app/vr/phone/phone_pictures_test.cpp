// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_pictures.h"
#include "app/vr/phone/phone_samples.h"

#include "sample_clips.h"
#include "support/png_read.h"
#include "support/temp_dir.h"

#include "base/panic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace velmarin;
using namespace velmarin::vr;
namespace support = velmarin::testing;

namespace {

// The same moment and offset that the page tests use, so pages built from the samples show the
// same times here.
PhoneContext const phone_en { phone_sample_time_ms, 540, Lang::En };

/// A preview run's surroundings: sample folder, output folder, posters, cache and report.
struct PreviewRun {
    support::TempDir dir;
    PictureMap posters;
    VideoFrameCache cache;
    std::string report;
    std::uint64_t problems { 0 };

    // The context works on this run's cache, report and problem counter: tests hand out the
    // context and then read the results from the run. The run therefore has to outlive it.
    PhonePictureContext context(PhoneContext const& phone = phone_en)
    {
        return { phone, phone.lang, posters, cache, dir / "samples", dir / "out", "en", report, problems };
    }
};

// Rows are packed without padding, four bytes per pixel, so (0, 1) starts at byte 720 * 4 = 2880.
// There is no range check; the caller has to stay inside the page.
std::array<std::uint8_t, 4> pixel_at(std::span<std::uint8_t const> pixels, std::int32_t x, std::int32_t y)
{
    std::size_t const at = (std::size_t(y) * phone_width + std::size_t(x)) * 4;
    return { pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3] };
}

// Compares red, green and blue and ignores alpha, which the tests check separately where it
// matters.
void expect_colour_near(std::array<std::uint8_t, 4> pixel, std::array<std::uint8_t, 3> rgb, int tolerance, std::string const& where)
{
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(pixel[k], rgb[k], tolerance) << where << " channel " << k;
}

PhonePage page_of(std::vector<PhoneItem> items, std::vector<PhoneVideoTile> tiles = {})
{
    PhonePage page;
    page.items = std::move(items);
    page.tiles = std::move(tiles);
    return page;
}

// Without a visible rect the whole frame is visible. A frame wider than 320 px counts as large, so
// 316 is small and 640 is large.
PhoneVideoTile tile(std::string path, PixelRect frame, std::optional<PixelRect> visible = std::nullopt)
{
    return { "c", std::move(path), frame, visible.value_or(frame), frame.w > 320 };
}

/// A picture of one colour, and a frame of another.
std::vector<std::uint8_t> filled(std::size_t pixels, std::array<std::uint8_t, 4> value)
{
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i)
        std::copy(value.begin(), value.end(), out.begin() + std::ptrdiff_t(i * 4));
    return out;
}

/// The sample run, its clips written once for every test of this file.
class PhonePictures : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture. The clips written here are the source for
    // the copies and must not be changed by a test.
    static void SetUpTestSuite()
    {
        s_samples = new support::TempDir();
        samples::write_sample_clips(s_samples->path());
    }
    static void TearDownTestSuite()
    {
        delete s_samples;
        s_samples = nullptr;
    }

    // Each test works on its own copy, so one that damages or deletes clips does not disturb the
    // others. The copy is recursive because the clips lie in a subfolder.
    void SetUp() override
    {
        std::filesystem::copy(s_samples->path(), run.dir / "samples", std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(run.dir / "out");
    }

    // A pointer, so that the folder's lifetime is bounded by the suite's set-up and tear-down and
    // not by static initialisation.
    static support::TempDir* s_samples;
    PreviewRun run;
};

support::TempDir* PhonePictures::s_samples = nullptr;

}

TEST(PhonePicture, EmptyPageHasRoundedTransparentCornersAndIsOpaqueElsewhere)
{
    PreviewRun run;
    auto image = paint_phone_page(run.context(), page_of({}), false);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixels.size(), std::size_t(phone_width) * phone_height * 4);
    // (8, 8) is off both edges but still inside the cut corner. (48, 0) and (0, 48) already lie on
    // the straight edges, and (40, 40) is within the curve, so these points hold the rounding
    // between two bounds.
    for (auto [x, y] : std::vector<std::pair<int, int>> { { 0, 0 }, { 719, 0 }, { 0, 1279 }, { 719, 1279 }, { 8, 8 } })
        EXPECT_EQ(pixel_at(image->pixels, x, y)[3], 0) << x << "," << y;
    for (auto [x, y] : std::vector<std::pair<int, int>> { { 360, 640 }, { 48, 0 }, { 0, 48 }, { 719, 640 }, { 40, 40 } })
        EXPECT_EQ(pixel_at(image->pixels, x, y)[3], 255) << x << "," << y;
}

TEST(PhonePicture, IgnoredOverflowLeavesNoEntry)
{
    PreviewRun run;
    PhoneTextItem text;
    text.text = "A caption far too long to fit into a box this narrow, at this size, on one line";
    text.rect = { 40, 40, 120, 32 };
    // Equal limits leave the painter no smaller size to fall back to, so the text cannot fit into
    // 120 px and the overflow is certain.
    text.max_size = 24;
    text.min_size = 24;
    for (bool ignore : { false, true }) {
        text.ignore_overflow = ignore;
        auto image = paint_phone_page(run.context(), page_of({ { text, {} } }), false);
        ASSERT_TRUE(image);
        // The same text overflows both times; the flag decides whether an entry is recorded.
        EXPECT_EQ(image->overflow.size(), ignore ? 0U : 1U) << ignore;
    }
}

TEST(PhonePicture, PostersAndTheirPlaceholders)
{
    PreviewRun run;
    run.posters = load_sample_media({});
    PixelRect const left { 40, 200, 316, 177 };
    PixelRect const middle { 380, 200, 316, 177 };
    PixelRect const bottom { 40, 600, 316, 177 };
    PixelRect const empty { 380, 600, 316, 177 };
    // The entry exists and its pointer is valid, but it has no pixels. It has to be treated like a
    // missing poster, since scaling from a size of zero has no meaning.
    run.posters["/media/empty/sub"] = std::make_shared<Picture const>(Picture { 0, 0, {} });
    // The first item covers the whole page with the text colour. A pixel that a poster leaves free
    // at its corner then shows this light colour and not the page's dark background.
    auto image = paint_phone_page(run.context(),
        page_of({ { PhonePlate { { 0, 0, 720, 1280 }, 0, phone_style::text }, {} },
            { PhonePoster { "/media/sample0/sub", "Clip", left }, {} }, { PhonePoster { "", "Clip", middle }, {} },
            { PhonePoster { "/media/unknown/sub", "Clip", bottom }, {} },
            { PhonePoster { "/media/empty/sub", "Clip", empty }, {} } }),
        false);
    ASSERT_TRUE(image);
    // The poster's picture covers its rect; the others (no path, not decoded, a picture of
    // no pixels) keep the dark plate with a grey word.
    auto const poster = pixel_at(image->pixels, left.x + 2, left.y + left.h / 2);
    // The point is 2 px inside the left edge at half height, clear of the rounded corners and
    // close to the gradient's starting colour.
    EXPECT_NEAR(poster[0], 32, 3);
    EXPECT_NEAR(poster[2], 135, 3);
    for (PixelRect r : { middle, bottom, empty }) {
        // 10 px from the left edge is far enough from the centred word to hit the bare plate.
        expect_colour_near(pixel_at(image->pixels, r.x + 10, r.y + r.h / 2), { 0x0B, 0x0E, 0x14 }, 1, "placeholder plate");
        bool grey_word = false;
        // The exact shape of the letters depends on the font, so the middle 80 px of the row are
        // searched for one bright pixel whose red and blue are close together. The plate itself,
        // with red at 0x0B, cannot pass.
        for (std::int32_t x = r.x + r.w / 2 - 40; x < r.x + r.w / 2 + 40; ++x) {
            auto const p = pixel_at(image->pixels, x, r.y + r.h / 2);
            grey_word |= p[0] > 100 && std::abs(p[0] - p[2]) < 40;
        }
        EXPECT_TRUE(grey_word) << "the placeholder is drawn centred";
    }
    // The poster's corners are rounded at 20 over the plate colour of the page.
    expect_colour_near(pixel_at(image->pixels, left.x, left.y), { 0xF3, 0xF4, 0xF6 }, 2, "outside the rounded corner");
}

TEST(PhonePicture, ButtonsAndChecksByState)
{
    PreviewRun run;
    struct Case {
        PhoneButton button;
        std::array<std::uint8_t, 3> plate;
    };
    // The second and third cases differ in the last flag alone, and that flag decides the colour.
    // The fourth shows that a disabled button does not get the bright plate even though its fourth
    // field is set.
    std::vector<Case> const cases {
        { { "", { 20, 20, 200, 96 }, true, false, false }, { 0x1E, 0x22, 0x2C } },
        { { "", { 240, 20, 200, 96 }, true, true, true }, { 0x3D, 0x48, 0x60 } },
        { { "", { 460, 20, 200, 96 }, true, true, false }, { 0xF5, 0x9E, 0x0B } },
        { { "", { 20, 200, 200, 96 }, false, true, false }, { 0x26, 0x2D, 0x3D } },
    };
    std::vector<PhoneItem> items;
    for (auto const& c : cases)
        items.push_back({ c.button, {} });
    items.push_back({ PhoneCheck { { 300, 300, 56, 56 }, true }, {} });
    items.push_back({ PhoneCheck { { 400, 300, 56, 56 }, false }, {} });
    auto image = paint_phone_page(run.context(), page_of(items), false);
    ASSERT_TRUE(image);
    // The labels are empty and the point lies 30 px in and 10 px down, so neither text nor a
    // rounded corner falls on it.
    for (auto const& c : cases)
        expect_colour_near(pixel_at(image->pixels, c.button.rect.x + 30, c.button.rect.y + 10), c.plate, 1, "button plate");
    // 6 px from the left edge is inside the box but beside the mark in its middle.
    expect_colour_near(pixel_at(image->pixels, 300 + 6, 300 + 28), { 0xF5, 0x9E, 0x0B }, 1, "checked box");
    // One pixel in hits the rim; the centre, checked next, shows the filling of an empty box.
    expect_colour_near(pixel_at(image->pixels, 400 + 1, 300 + 28), { 0xAA, 0xB1, 0xC0 }, 1, "unchecked rim");
    expect_colour_near(pixel_at(image->pixels, 400 + 28, 300 + 28), { 0x26, 0x2D, 0x3D }, 1, "unchecked inside");
}

// The index is 1400 ms divided by the interval, wrapped at the number of frames: 1400 / 66 = 21,
// and 21 % 10 = 1. An interval of 0 must not lead to a division by zero; it is expected to behave
// like 1 ms, giving 1400 % 7 = 0.
TEST(PhonePicture, StillFrameIsTheOneAtOnePointFourSeconds)
{
    struct Case {
        std::uint32_t interval;
        std::uint32_t count;
        std::uint32_t index;
    };
    for (auto const& c : std::vector<Case> { { 66, 10, 1 }, { 0, 10, 0 }, { 0, 7, 1400 % 7 }, { 33, 120, 42 }, { 66, 60, 21 },
             { 2000, 3, 0 } })
        EXPECT_EQ(still_frame_index(c.interval, c.count), c.index) << c.interval << " ms, " << c.count << " frames";
}

// The id is the path part after /media/, with or without a size behind it. It has to match as a
// whole: c10 must not be taken for c1.
TEST(PhonePicture, SampleClipNamesByMediaPath)
{
    struct Case {
        char const* path;
        std::optional<std::string_view> name;
    };
    for (auto const& c : std::vector<Case> { { "/media/c1/main", "aquarium" }, { "/media/c2/sub", "beach" },
             { "/media/c3/main", "cafeday" }, { "/media/c4/main", "lake" }, { "/media/c9", "lanterns" },
             { "/media/c5/main", std::nullopt }, { "/media/c10/main", std::nullopt }, { "", std::nullopt } })
        EXPECT_EQ(sample_clip_name(c.path), c.name) << c.path;
}

TEST(PhonePicture, FramePasteCopiesTheMiddleAndRoundsTheFramesOwnCorners)
{
    std::vector<std::uint8_t> picture = filled(std::size_t(phone_width) * phone_height, { 0, 0, 0, 255 });
    PixelRect const frame { 100, 100, 200, 100 };
    // The alpha of 7 is a marker. Where it turns up in the picture a row was copied whole; where
    // the picture's 255 remains, the row was blended.
    std::vector<std::uint8_t> const pixels = filled(200 * 100, { 200, 100, 50, 7 });
    // Scrolled: the frame's top 30 rows lie above the visible rect.
    paste_video_frame(picture, tile("/media/c1/main", frame, PixelRect { 100, 130, 200, 70 }), pixels);
    EXPECT_EQ(pixel_at(picture, 100, 129), (std::array<std::uint8_t, 4> { 0, 0, 0, 255 })) << "above the visible rect";
    EXPECT_EQ(pixel_at(picture, 100, 130), (std::array<std::uint8_t, 4> { 200, 100, 50, 7 }))
        << "the cut edge keeps square corners, interior rows are copied whole";
    EXPECT_EQ(pixel_at(picture, 150, 190), (std::array<std::uint8_t, 4> { 200, 100, 50, 255 }))
        << "blended rows keep the picture's alpha";
    EXPECT_EQ(pixel_at(picture, 100, 199), (std::array<std::uint8_t, 4> { 0, 0, 0, 255 })) << "the rounded bottom corner";
    // This pixel is 15 and 13 px from (120, 180), about 19.8 px in all, so the edge of a 20 px
    // corner runs through it and mixes both colours.
    auto const edge = pixel_at(picture, 105, 193);
    EXPECT_GT(edge[0], 0);
    EXPECT_LT(edge[0], 200) << "the corner's edge blends";

    // A frame shorter than its size, or a tile of zero size, is not pasted.
    std::vector<std::uint8_t> untouched = filled(std::size_t(phone_width) * phone_height, { 1, 2, 3, 255 });
    auto const before = untouched;
    // The frame needs 200 * 100 * 4 = 80,000 bytes and gets 100. The size has to be checked before
    // copying, or the paste would read past the end of the span.
    paste_video_frame(untouched, tile("/media/c1/main", frame), std::span(pixels).first(100));
    paste_video_frame(untouched, tile("/media/c1/main", { 10, 10, 0, 0 }), pixels);
    // The frame reaches beyond the page and the visible rect is cut to 20 by 10, but the byte
    // count is still measured against the frame, so these 10 bytes are refused.
    paste_video_frame(untouched, tile("/media/c1/main", { 700, 1270, 200, 100 }, PixelRect { 700, 1270, 20, 10 }), std::span(pixels).first(10));
    EXPECT_EQ(untouched, before);
}

TEST_F(PhonePictures, TodayAndSendShowTheClipsStillFrames)
{
    // One context serves both states, so the frames decoded for the first picture stay in the
    // cache while the second is drawn.
    auto ctx = run.context();
    for (auto const& state : phone_sample_states(Lang::En)) {
        if (state.name == "today" || state.name == "send")
            draw_phone(ctx, state.name, state.model, state.feed, state.with_video);
    }
    EXPECT_EQ(run.problems, 0U) << run.report;
    // The file name joins the run's label "en" with the state's name.
    EXPECT_NE(run.report.find("en_phone_today.png 720x1280"), std::string::npos) << run.report;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    auto const today = support::read_png_rgba(run.dir / "out" / "en_phone_today.png", width, height);
    // The size has to be right before pixel_at is used, because its index assumes the page's
    // width.
    ASSERT_EQ(width, 720U);
    ASSERT_EQ(height, 1280U);
    // Members in order: u0 (c3 cafeday), u1 (c4 lake, newer than c1), u2 (none), u3 (c2 beach).
    struct Tile {
        std::int32_t x;
        std::int32_t y;
        char const* clip;
    };
    // The points are the centres of the 316 by 177 tiles. The tolerance of 12 leaves room for the
    // colour changes of video encoding and scaling.
    for (auto const& t : { Tile { 32, 168, "cafeday" }, Tile { 372, 168, "lake" }, Tile { 372, 457, "beach" } })
        expect_colour_near(pixel_at(today, t.x + 158, t.y + 88), samples::clip_colour(t.clip), 12, t.clip);
    // u2 has no clip, so the third slot shows the plain tile colour, and with no video involved a
    // tolerance of 1 is enough.
    expect_colour_near(pixel_at(today, 32 + 158, 457 + 88), { 0x1A, 0x1E, 0x28 }, 1, "the member without a clip");
    EXPECT_EQ(pixel_at(today, 0, 0)[3], 0);

    auto const send = support::read_png_rgba(run.dir / "out" / "en_phone_send.png", width, height);
    ASSERT_EQ(send.size(), std::size_t(720) * 1280 * 4);
    expect_colour_near(pixel_at(send, 40 + 320, 156 + 180), samples::clip_colour("lanterns"), 12, "lanterns");
    // Three tiles on the Today page and one on the send page make four lookups, each for a
    // different clip.
    EXPECT_EQ(run.cache.attempts(), 4U);
}

TEST_F(PhonePictures, EachClipIsDecodedOncePerSize)
{
    auto ctx = run.context();
    // Two tiles share the size 316 by 177 and the third is 640 by 360. The first two are served by
    // one decoded frame, so three tiles need two decodes.
    PhonePage const page = page_of({}, { tile("/media/c1/main", { 32, 168, 316, 177 }), tile("/media/c1/main", { 372, 168, 316, 177 }), tile("/media/c1/main", { 40, 600, 640, 360 }) });
    ASSERT_TRUE(paint_phone_page(ctx, page, true));
    ASSERT_TRUE(paint_phone_page(ctx, page, true));
    EXPECT_EQ(run.cache.attempts(), 2U) << "one per size, kept for the whole run";
    auto image = paint_phone_page(ctx, page, true);
    ASSERT_TRUE(image);
    // The points are the centres of the three tiles, which shows that the shared frame is pasted
    // at both places.
    for (auto [x, y] : std::vector<std::pair<int, int>> { { 190, 256 }, { 530, 256 }, { 360, 780 } })
        expect_colour_near(pixel_at(image->pixels, x, y), samples::clip_colour("aquarium"), 12, "aquarium");
}

TEST_F(PhonePictures, UnreadableClipsKeepTheirPostersAndAreNotTriedAgain)
{
    // Three kinds of damage are set up: content that is no video, a file that is gone and a file
    // that breaks off. They belong to c2, c4 and c1; c5 has no sample clip to begin with.
    std::ofstream(run.dir / "samples" / "clips" / "beach.mp4", std::ios::binary | std::ios::trunc) << "not a video at all";
    std::filesystem::remove(run.dir / "samples" / "clips" / "lake.mp4");
    // An MP4 cut short: its header is there, its index and most frames are not.
    std::filesystem::resize_file(run.dir / "samples" / "clips" / "aquarium.mp4", 2'000);
    run.posters = load_sample_media({});
    auto ctx = run.context();
    PixelRect const a { 32, 168, 316, 177 };
    PixelRect const b { 372, 168, 316, 177 };
    PixelRect const c { 32, 457, 316, 177 };
    PixelRect const d { 372, 457, 316, 177 };
    // A poster lies under each tile. Since the frames cannot be had, the posters must remain
    // visible.
    PhonePage const page = page_of(
        { { PhonePoster { "/media/sample0/sub", "Clip", a }, {} }, { PhonePoster { "/media/sample0/sub", "Clip", b }, {} },
            { PhonePoster { "/media/sample0/sub", "Clip", c }, {} }, { PhonePoster { "/media/sample0/sub", "Clip", d }, {} } },
        { tile("/media/c2/main", a), tile("/media/c4/main", b), tile("/media/c5/main", c), tile("/media/c1/main", d) });
    // The second pass shows that failures are remembered: without that, the three unreadable clips
    // would be tried again and the count would be 6.
    for (int pass = 0; pass < 2; ++pass) {
        auto image = paint_phone_page(ctx, page, true);
        ASSERT_TRUE(image);
        for (PixelRect r : { a, b, c, d }) {
            auto const p = pixel_at(image->pixels, r.x + 2, r.y + r.h / 2);
            EXPECT_NEAR(p[0], 32, 3) << "the poster stays at x " << r.x;
        }
    }
    EXPECT_EQ(run.cache.attempts(), 3U) << "failures are kept; an unknown id is never looked up";
}

TEST(PhonePicture, ASecondBorrowOfTheVideoCacheIsAProgrammingFault)
{
    VideoFrameCache cache;
    {
        VideoFrameCache::Borrow first(cache);
        // The constructor throws while the first borrow is still alive in this scope, so the
        // second object never comes into being and the first keeps its hold.
        EXPECT_THROW(VideoFrameCache::Borrow second(cache), PanicError);
    }
    VideoFrameCache::Borrow again(cache); // the borrow ended with its scope
}

TEST(PhonePicture, DrainWaitsForAHandOverNoticeAtMostHalfASecond)
{
    using namespace std::chrono;
    // A clock that moves 50 ms each time it is read.
    auto stepped = [] {
        // The time sits behind a shared pointer, so copies of the clock made on the way into
        // drain_until_ready keep advancing the same time.
        auto now = std::make_shared<steady_clock::time_point>();
        return [now] { return *now += milliseconds(50); };
    };
    std::size_t releases = 0;
    // The collector adds no record, so the wait runs to its limit. After the starting read,
    // elapsed times of 50 to 500 ms lead to ten releases; the next read gives 550 ms, which is
    // past the limit, and ends the loop.
    auto const none = drain_until_ready([](std::vector<openvr::SubmitRecord>&) {}, [&] { ++releases; }, stepped());
    EXPECT_GT(none, milliseconds(500));
    EXPECT_LE(none, milliseconds(550));
    EXPECT_EQ(releases, 10U);

    releases = 0;
    std::size_t looks = 0;
    // A record is there at the first look, so one clock step of 50 ms passes and release is not
    // called.
    auto const waiting = drain_until_ready(
        [&](std::vector<openvr::SubmitRecord>& into) {
            ++looks;
            into.assign(1, openvr::SubmitRecord {});
        },
        [&] { ++releases; }, stepped());
    EXPECT_EQ(waiting, milliseconds(50));
    EXPECT_EQ(looks, 1U);
    EXPECT_EQ(releases, 0U);

    // Without a third argument the function's default clock is used, so this call runs in real
    // time. Two records are as good as one for ending the wait.
    auto const real = drain_until_ready([](std::vector<openvr::SubmitRecord>& into) { into.assign(2, {}); }, [] {});
    EXPECT_LT(real, milliseconds(500)) << "a waiting notice returns at once";
}
