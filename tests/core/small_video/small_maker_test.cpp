// SPDX-License-Identifier: MIT
#include "core/small_video/small_maker.h"

#include "core/photo.h"
#include "core/small_video/h264_writer.h"
#include "core/small_video/mp4_rewrite.h"
#include "core/small_video/nv12_scale.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

using namespace velmarin;
using velmarin::testing::make_nv12_frame;
using velmarin::testing::probe_video;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::top_level_boxes;
using velmarin::testing::write_text;

namespace {

// A clip written with the program's own writer: `frames` frames at 30 a second.
void write_source(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height, std::uint32_t frames)
{
    // The frame rate is given as a fraction, 30 over 1. A failed ASSERT in this helper leaves the
    // helper alone, and the calling test runs on with an incomplete file.
    auto writer = open_h264_writer(path, width, height, 30, 1, 2'000'000);
    ASSERT_TRUE(writer) << writer.error().full_text();
    // Times are in units of 100 ns, so 333,333 is a thirtieth of a second. Each frame starts
    // exactly where the one before it ends.
    for (std::uint32_t i = 0; i < frames; ++i)
        ASSERT_TRUE(write_nv12_sample(*writer, make_nv12_frame(width, height, i), std::int64_t(i) * 333'333, 333'333));
    ASSERT_TRUE(finalize_h264_writer(*writer));
}

// Taking ints lets the tables below write plain numbers; the range constructor converts each of
// them to a byte.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values)
{
    return std::vector<std::uint8_t>(values.begin(), values.end());
}

std::string jpeg_of(std::uint32_t width, std::uint32_t height, bool noise)
{
    Picture picture { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3) };
    // The fixed seed gives the same noise on every run, so the size of the JPEG made from it does
    // not vary between runs.
    std::mt19937 random(7);
    // Without noise the picture is a grey ramp: i / 3 % width is the column, and the three
    // channels of a pixel get the same value, from 0 at the left to just under 255 at the right.
    // Such a picture compresses well, unlike the noise.
    for (std::size_t i = 0; i < picture.rgb.size(); ++i)
        picture.rgb[i] = noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>((i / 3 % width) * 255 / width);
    // The limit is the picture's own longer side, so fitting has nothing to shrink and the JPEG
    // keeps the size asked for.
    auto jpeg = encode_fitted_jpeg(picture, std::max(width, height), 95);
    EXPECT_TRUE(jpeg);
    return std::string(jpeg->begin(), jpeg->end());
}

}

TEST(SmallVideoSize, FitsInsideTheSmallFrameWithoutScalingUp)
{
    struct Case {
        std::uint32_t w, h, expected_w, expected_h;
    };
    // Both sides come out even, as NV12 shares one colour pair between 2×2 pixels. 1080x1920 gives
    // a width of 151.9 and so 152; 482x270 gives a height of 268.9 and so 268. Very long shapes
    // stop at 2: 8192x2 would otherwise end with a height of 0.
    std::vector<Case> const cases {
        { 1920, 1080, 480, 270 },
        { 1080, 1920, 152, 270 },
        { 1280, 720, 480, 270 },
        { 400, 200, 400, 200 },
        { 480, 270, 480, 270 },
        { 482, 270, 480, 268 },
        { 2560, 1080, 480, 202 },
        { 8192, 2, 480, 2 },
        { 2, 8192, 2, 270 },
        { 2, 2, 2, 2 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(small_video_size(c.w, c.h), std::make_pair(c.expected_w, c.expected_h)) << c.w << "x" << c.h;
}

TEST(ScalePlane, AveragesEachSpanWithHalvesRoundedUp)
{
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t width, height, stride, channels, target_width, target_height;
        std::vector<std::uint8_t> expected;
    };
    // A target pixel averages every source pixel its span touches, so neighbours can share one:
    // shrinking 10, 20, 40 to two pixels averages 10 with 20 and then 20 with 40. A half rounds
    // up, as 1 and 2 give 2. Shapes that do not fit their bytes give an empty result. The last row
    // may end without its padding, so 4 + 2 bytes are enough for two rows of stride 4.
    std::vector<Case> const cases {
        { "halve a row", bytes_of({ 1, 2, 3, 4 }), 4, 1, 4, 1, 2, 1, bytes_of({ 2, 4 }) },
        { "overlapping spans", bytes_of({ 10, 20, 40 }), 3, 1, 3, 1, 2, 1, bytes_of({ 15, 30 }) },
        { "enlarging repeats", bytes_of({ 10, 20 }), 2, 1, 2, 1, 4, 1, bytes_of({ 10, 10, 20, 20 }) },
        { "rows and stride padding", bytes_of({ 0, 100, 9, 9, 50, 51, 9, 9 }), 2, 2, 4, 1, 1, 1, bytes_of({ 50 }) },
        { "two channels", bytes_of({ 10, 200, 30, 100 }), 2, 1, 4, 2, 1, 1, bytes_of({ 20, 150 }) },
        { "last row needs only its pixels", bytes_of({ 1, 1, 9, 9, 3, 3 }), 2, 2, 4, 1, 1, 1, bytes_of({ 2 }) },
        { "stride shorter than a row", bytes_of({ 1, 2, 3, 4 }), 4, 1, 3, 1, 2, 1, {} },
        { "bytes short of the last row", bytes_of({ 1, 1, 9, 9, 3 }), 2, 2, 4, 1, 1, 1, {} },
        { "no rows", {}, 2, 0, 2, 1, 1, 1, {} },
        { "no columns", bytes_of({ 1 }), 0, 1, 1, 1, 1, 1, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(scale_plane(c.bytes, c.width, c.height, c.stride, c.channels, c.target_width, c.target_height), c.expected)
            << c.name;
}

TEST(ScalePlane, MatchesAPlainAverageOfEverySpan)
{
    // The scaler sums rows first and divides by multiplying; a plain per-pixel average is
    // the yardstick, for shapes that reach its 32-bit sums and its divisions as well.
    auto plain = [](std::vector<std::uint8_t> const& bytes, std::uint32_t w, std::uint32_t h, std::uint32_t stride,
                     std::uint32_t channels, std::uint32_t tw, std::uint32_t th) {
        std::vector<std::uint8_t> out;
        // The counter has 64 bits so that the products with the source size are formed in 64 bits
        // and narrowed only after the division.
        for (std::uint64_t ty = 0; ty < th; ++ty) {
            auto y0 = static_cast<std::uint32_t>(ty * h / th);
            // The start of a span is rounded down and its end up, so partly covered rows count in
            // full. From 720 to 270 rows, the first target row takes rows 0 to 2 and the second
            // takes rows 2 to 5.
            auto y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(((ty + 1) * h + th - 1) / th, h));
            y1 = std::max(y1, y0 + 1);
            for (std::uint64_t tx = 0; tx < tw; ++tx) {
                auto x0 = static_cast<std::uint32_t>(tx * w / tw);
                auto x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(((tx + 1) * w + tw - 1) / tw, w));
                // At least one column stays in the span, as with the rows above, so the divisor
                // `n` cannot be 0.
                x1 = std::max(x1, x0 + 1);
                for (std::uint32_t c = 0; c < channels; ++c) {
                    std::uint64_t sum = 0;
                    for (std::uint32_t y = y0; y < y1; ++y)
                        for (std::uint32_t x = x0; x < x1; ++x)
                            sum += bytes[std::size_t(y) * stride + std::size_t(x) * channels + c];
                    std::uint64_t const n = std::uint64_t(y1 - y0) * (x1 - x0);
                    // Adding half the divisor first rounds halves up: a sum of 3 over 2 pixels
                    // gives (3 + 1) / 2 = 2.
                    out.push_back(static_cast<std::uint8_t>((sum + n / 2) / n));
                }
            }
        }
        return out;
    };
    struct Case {
        std::uint32_t w, h, stride, channels, tw, th;
    };
    // The shapes sit on both sides of the scaler's limits. 300 rows of 255 add up to 76,500, more
    // than 16 bits hold, and 2049x2 has 4098 pixels in its span, just past the 4096 that are still
    // multiplied.
    std::vector<Case> const cases {
        { 1280, 720, 1280, 1, 480, 270 },
        { 640, 360, 1280, 2, 240, 135 },
        { 1080, 1920, 1088, 1, 152, 270 },
        { 97, 61, 101, 1, 13, 7 },
        { 30, 20, 64, 2, 45, 50 },  // enlarging
        { 8, 300, 8, 1, 2, 1 },     // 300 rows in one span: 32-bit sums
        { 5000, 2, 5000, 1, 1, 1 }, // 10,000 pixels in one span: divided
        { 4096, 1, 4096, 1, 1, 1 }, // the largest span that is multiplied
        { 2049, 2, 2049, 1, 1, 1 },
    };
    // One generator runs through all the cases, so adding or reordering a case changes the bytes
    // of those after it.
    std::mt19937 random(11);
    for (auto const& c : cases) {
        std::vector<std::uint8_t> bytes(std::size_t(c.stride) * c.h);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        // With every byte at 255 the average must be exactly 255, so a multiplier that is slightly
        // too small would show up as 254.
        if (c.w == 4096 || c.w == 2049)
            std::fill(bytes.begin(), bytes.end(), 255); // the highest sums
        EXPECT_EQ(scale_plane(bytes, c.w, c.h, c.stride, c.channels, c.tw, c.th), plain(bytes, c.w, c.h, c.stride, c.channels, c.tw, c.th))
            << c.w << "x" << c.h << "x" << c.channels << " to " << c.tw << "x" << c.th;
    }
}

TEST(ScaleNv12, ScalesBothPlanesAndRefusesFramesShorterThanTheirShape)
{
    // 4×4 visible in a 6-byte stride with 4 Y rows: Y 24 bytes, then 2 UV rows.
    std::vector<std::uint8_t> frame(6 * 4 + 6 * 2, 0);
    for (std::size_t i = 0; i < 24; ++i)
        frame[i] = 100;
    // The two padding bytes of each UV row stay 0 and only the visible ones are set, so reading
    // into the padding would pull the colour averages below 60 and 200.
    for (std::size_t row = 0; row < 2; ++row)
        for (std::size_t x = 0; x < 4; x += 2) {
            frame[24 + row * 6 + x] = 60;
            frame[24 + row * 6 + x + 1] = 200;
        }
    auto scaled = scale_nv12(frame, 4, 4, 6, 4, 2, 2);
    ASSERT_TRUE(scaled);
    // Four Y bytes for the 2×2 target, then the single UV pair they share. The U and V values must
    // not mix.
    EXPECT_EQ(*scaled, bytes_of({ 100, 100, 100, 100, 60, 200 }));

    // The last UV row needs only the display width: 4 + 6 × (4 + 2 − 1) bytes suffice.
    std::vector<std::uint8_t> just_enough(frame.begin(), frame.begin() + 34);
    EXPECT_TRUE(scale_nv12(just_enough, 4, 4, 6, 4, 2, 2));
    std::vector<std::uint8_t> one_short(frame.begin(), frame.begin() + 33);
    EXPECT_FALSE(scale_nv12(one_short, 4, 4, 6, 4, 2, 2));
    // With 6 declared Y rows the UV plane would start at byte 36, which is already the end of this
    // frame. The needed length follows the declared rows, not the visible height.
    EXPECT_FALSE(scale_nv12(frame, 4, 4, 6, 6, 2, 2)) << "a frame short for its declared rows";
    EXPECT_FALSE(scale_nv12(frame, 8, 4, 6, 4, 2, 2)) << "stride below the display width";
    EXPECT_FALSE(scale_nv12(frame, 4, 6, 6, 4, 2, 2)) << "fewer rows than the display height";
    // A width of 1 is refused although the frame has bytes enough for it.
    EXPECT_FALSE(scale_nv12(frame, 1, 4, 6, 4, 2, 2));
}

TEST(MakeSmallVideo, ScalesIntoTheSmallFrameWithTheIndexFirst)
{
    TempDir dir;
    struct Case {
        std::uint32_t width, height, frames;
        std::uint32_t expected_width, expected_height, expected_frames;
    };
    // The last clip is one frame over the limit: 601 go in and 600 come out, 20 seconds at this
    // rate. It is kept at 64x48 because so many frames have to be encoded and decoded.
    std::vector<Case> const cases {
        { 1920, 1080, 3, 480, 270, 3 },
        { 1080, 1920, 2, 152, 270, 2 },
        { 400, 200, 4, 400, 200, 4 },
        { 64, 48, 601, 64, 48, 600 },
    };
    for (auto const& c : cases) {
        std::string const name = std::to_string(c.width) + "x" + std::to_string(c.height);
        auto const source = dir / (name + ".mp4");
        auto const target = dir / (name + "-small.mp4");
        write_source(source, c.width, c.height, c.frames);
        // The target already exists with other content, so a run that failed to replace it would
        // be caught by the checks on the video below.
        write_text(target, "left over from an earlier try");
        auto stats = make_small_video(source, target);
        ASSERT_TRUE(stats) << name << ": " << stats.error().full_text();
        EXPECT_EQ(stats->source_width, c.width) << name;
        EXPECT_EQ(stats->source_height, c.height) << name;
        EXPECT_EQ(stats->width, c.expected_width) << name;
        EXPECT_EQ(stats->height, c.expected_height) << name;
        EXPECT_EQ(stats->frames, c.expected_frames) << name;
        // The reported size must be that of the finished file, after the index has been moved to
        // the front.
        EXPECT_EQ(stats->file_bytes, std::filesystem::file_size(target)) << name;
        auto video = probe_video(target);
        ASSERT_TRUE(video) << name;
        EXPECT_EQ(video->codec, "h264") << name;
        EXPECT_EQ(video->profile, "Main") << name;
        EXPECT_EQ(video->width, c.expected_width) << name;
        EXPECT_EQ(video->height, c.expected_height) << name;
        EXPECT_EQ(video->frame_pts.size(), c.expected_frames) << name;
        auto boxes = top_level_boxes(target);
        // If there were no moov, the search would return the end of the list, which is not less
        // than any position, so that fails here as well.
        EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"), std::find(boxes.begin(), boxes.end(), "mdat")) << name;
        EXPECT_FALSE(std::filesystem::exists(small_video_partial_path(target))) << name;
    }
}

TEST(MakeSmallVideo, FailsWithoutLeavingAFile)
{
    TempDir dir;
    auto const empty = dir / "empty.mp4";
    write_text(empty, "");
    auto const huge = dir / "huge.mp4";
    write_text(huge, "");
    // One byte over the limit, the smallest size that must be refused. Growing the file this way
    // avoids writing 12 MB of content.
    std::filesystem::resize_file(huge, small_source_max_bytes + 1);
    // A stream whose samples hold nothing to decode.
    auto const frameless = dir / "frameless.mp4";
    write_source(frameless, 64, 48, 3);
    {
        std::string bytes = read_text(frameless);
        auto mdat = bytes.find("mdat");
        ASSERT_NE(mdat, std::string::npos);
        auto moov = bytes.find("moov");
        // The media bytes end where the size field of the moov begins, 4 bytes before its type, or
        // at the end of the file if the moov comes first. The mdat's own header is skipped with +
        // 4.
        auto end = moov > mdat ? moov - 4 : bytes.size();
        // Only the media bytes are zeroed. The box sizes and the index stay intact, so the file
        // still opens as a clip and the failure comes from decoding, with not a single frame.
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat + 4), bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
        write_text(frameless, bytes);
    }
    // The container reader drops a track without samples: no video stream at all.
    auto const trackless = dir / "trackless.mp4";
    {
        auto writer = open_h264_writer(trackless, 64, 48, 30, 1, 450'000);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(finalize_h264_writer(*writer));
    }
    auto const not_video = dir / "text.mp4";
    write_text(not_video, "this is not a video file at all");

    struct Case {
        std::filesystem::path source;
        std::string error;
    };
    // The short text is compared here; the full text is only printed when a case fails. The last
    // two cases name the Media Foundation call that gave up.
    std::vector<Case> const cases {
        { empty, "元の動画の大きさがおかしい（0 バイト）" },
        { huge, "元の動画の大きさがおかしい（12582913 バイト）" },
        { frameless, "コマがありません" },
        { trackless, "SetStreamSelection" },
        { not_video, "MFCreateSourceReaderFromURL" },
    };
    for (auto const& c : cases) {
        auto const target = dir / "out-small.mp4";
        // A file from an earlier run stands at the target each time. The two refusals by size
        // leave it alone, whereas a failure after that point must remove it, so that nobody takes
        // it for the result of this run.
        write_text(target, "stale");
        auto stats = make_small_video(c.source, target);
        ASSERT_FALSE(stats) << c.source;
        EXPECT_EQ(stats.error().text(), c.error) << c.source << ": " << stats.error().full_text();
        EXPECT_FALSE(std::filesystem::exists(small_video_partial_path(target))) << c.source;
        if (c.error.starts_with("元の動画"))
            continue; // refused before anything was touched
        EXPECT_FALSE(std::filesystem::exists(target)) << c.source;
    }
}

TEST(MakeSmallVideo, ACutOffSourceFailsAndStaysAsItWas)
{
    TempDir dir;
    // A kept clip as the program keeps it: its index first, then its 30 samples.
    auto const whole = dir / "whole.mp4";
    write_source(whole, 64, 48, 30);
    // The index has to come first for this test. With the moov at the end, each cut would remove
    // it, and the file would fail to open instead of being recognised as short.
    ASSERT_TRUE(write_back_moov_first(whole, read_text(whole)));
    std::string const bytes = read_text(whole);
    auto const mdat = bytes.find("mdat");
    ASSERT_LT(bytes.find("moov"), mdat);

    // Cut inside the media data, just after its start, and one byte short of the end.
    for (std::size_t cut : { mdat + 100, mdat + (bytes.size() - mdat) / 2, bytes.size() - 1 }) {
        auto const source = dir / "cut.mp4";
        auto const target = dir / "cut-small.mp4";
        write_text(source, bytes.substr(0, cut));
        auto stats = make_small_video(source, target);
        ASSERT_FALSE(stats) << cut << " of " << bytes.size() << ": made " << stats->frames << " frames";
        // The index still promises 30 frames, and that is how the loss is noticed. How many could
        // be decoded depends on the cut and the decoder, so the text is compared just up to that
        // number.
        EXPECT_TRUE(stats.error().text().starts_with("元の動画が途中で切れています（30 コマのうち "))
            << cut << ": " << stats.error().full_text();
        EXPECT_EQ(read_text(source), bytes.substr(0, cut)) << "the clip is only read";
        EXPECT_FALSE(std::filesystem::exists(target)) << cut;
        EXPECT_FALSE(std::filesystem::exists(small_video_partial_path(target))) << cut;
    }

    // The uncut clip must still go through with all 30 frames, which shows that the failures above
    // come from the cuts.
    auto stats = make_small_video(whole, dir / "whole-small.mp4");
    ASSERT_TRUE(stats) << stats.error().full_text();
    EXPECT_EQ(stats->frames, 30u);
}

TEST(MakeSmallPoster, ShrinksToFitAndStaysUnderTheLimit)
{
    TempDir dir;
    struct Case {
        std::uint32_t width, height, expected_width, expected_height;
    };
    // A poster has to fit into 480x640 and is never enlarged, as 300x200 shows. Unlike the video,
    // its sides may be odd: 1000x3000 shrinks to a height of 640 and a width of 213.3, cut to 213.
    std::vector<Case> const cases {
        { 960, 1280, 480, 640 },
        { 480, 640, 480, 640 },
        { 300, 200, 300, 200 },
        { 1920, 1080, 480, 270 },
        { 1000, 3000, 213, 640 },
    };
    for (auto const& c : cases) {
        auto const path = dir / "poster.jpg";
        write_text(path, jpeg_of(c.width, c.height, false));
        auto jpeg = make_small_poster(path);
        ASSERT_TRUE(jpeg) << c.width << "x" << c.height << ": " << jpeg.error().full_text();
        // 65,536 bytes is the 64 KB limit itself, and a poster of exactly that size is still
        // accepted.
        EXPECT_LE(jpeg->size(), 65'536u);
        auto picture = decode_picture(std::span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(jpeg->data()), jpeg->size()));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.expected_width) << c.width << "x" << c.height;
        EXPECT_EQ(picture->height, c.expected_height) << c.width << "x" << c.height;
    }
}

TEST(MakeSmallPoster, ReportsPicturesItCannotUse)
{
    TempDir dir;
    // Noise hardly compresses, and at 480x640 the picture already fits, so no shrinking averages
    // the noise away before encoding.
    write_text(dir / "noise.jpg", jpeg_of(480, 640, true));
    write_text(dir / "text.jpg", "plain text");
    // The first bytes are those of a JPEG, so the format is recognised and the error comes from
    // decoding. The plain text above fails one step earlier, which is why the two messages differ.
    write_text(dir / "broken.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "garbage");
    struct Case {
        std::string file;
        std::string error;
    };
    std::vector<Case> const cases {
        { "noise.jpg", "静止画の小さい版が 64KB に収まりません" },
        { "text.jpg", "画像の形式が分かりません" },
        { "broken.jpg", "画像を読み込めませんでした: " + (dir / "broken.jpg").string() },
    };
    for (auto const& c : cases) {
        auto jpeg = make_small_poster(dir / c.file);
        ASSERT_FALSE(jpeg) << c.file;
        EXPECT_EQ(jpeg.error().text(), c.error) << c.file;
    }
    // For a missing file the test asks only for a failure and leaves the wording open.
    EXPECT_FALSE(make_small_poster(dir / "missing.jpg"));
}
