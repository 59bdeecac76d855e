// SPDX-License-Identifier: MIT
#include "app/vr/feed/mp4_frames.h"

#include "support/media.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace velmarin;
using namespace velmarin::vr;
namespace support = velmarin::testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::vector<std::uint8_t> read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A clip written by the ffmpeg command line into `dir` from its arguments (inputs, filters,
// codec), read back whole.
std::vector<std::uint8_t> ffmpeg_clip(support::TempDir const& dir, std::string const& name, std::string const& arguments)
{
    auto const path = dir / name;
    auto const done = support::run_command(
        "ffmpeg -hide_banner -nostdin -v error -y " + arguments + " '" + path.string() + "' 2>&1 && echo ok");
    EXPECT_TRUE(done && done->find("ok") != std::string::npos) << arguments;
    return read_bytes(path);
}

// A grey clip whose n-th frame has luma 16 + n × `step` (lossless H.264; below 236), so each
// decoded frame tells which frame of the stream it is.
std::vector<std::uint8_t> counting_clip(
    support::TempDir const& dir, int fps, int frames, int step, std::string const& extra = {})
{
    return ffmpeg_clip(dir, "count.mp4",
        "-f lavfi -i color=c=black:s=64x48:r=" + std::to_string(fps) + " -frames:v " + std::to_string(frames)
            + " -vf geq=lum='16+" + std::to_string(step) + "*N':cb=128:cr=128 -c:v libx264 -qp 0 -pix_fmt yuv420p "
            + extra);
}

// Which frame of a counting clip of `step` a decoded frame is (from its centre pixel's red,
// BT.601 limited range back to luma; the conversion to RGB rounds by a step or two).
int frame_number(std::span<std::uint8_t const> frame, std::uint32_t width, std::uint32_t height, int step)
{
    std::size_t const centre = (std::size_t(height / 2) * width + width / 2) * 4;
    double const luma = frame[centre] * 219.0 / 255.0 + 16;
    return static_cast<int>(std::lround((luma - 16) / step));
}

std::array<int, 4> pixel(std::span<std::uint8_t const> frame, std::uint32_t width, std::uint32_t x, std::uint32_t y)
{
    std::size_t const at = (std::size_t(y) * width + x) * 4;
    return { frame[at], frame[at + 1], frame[at + 2], frame[at + 3] };
}

// Near a colour: each channel within a few steps (the codecs round), opaque.
::testing::AssertionResult near(std::array<int, 4> got, std::array<int, 3> want)
{
    for (int i = 0; i < 3; ++i) {
        if (std::abs(got[i] - want[i]) > 6)
            return ::testing::AssertionFailure()
                << "got " << got[0] << "," << got[1] << "," << got[2] << " want " << want[0] << "," << want[1] << "," << want[2];
    }
    if (got[3] != 255)
        return ::testing::AssertionFailure() << "alpha " << got[3];
    return ::testing::AssertionSuccess();
}

std::string error_of(Result<DecodedClip> const& result)
{
    return result ? std::string("(decoded)") : result.error().full_text();
}

}

TEST(FrameSampling, KeepsAboutFifteenOrThirtyFramesASecond)
{
    struct Case {
        float fps;
        bool high_rate;
        FrameSampling want;
    };
    Case const cases[] = {
        { 60, true, { 2, 33 } },
        { 60, false, { 4, 67 } },
        { 30, true, { 1, 33 } },
        { 30, false, { 2, 67 } },
        { 24, true, { 1, 42 } },
        { 24, false, { 2, 83 } }, // 1.6 rounds up
        { 59.94F, true, { 2, 33 } },
        { 10, true, { 1, 100 } },
        { 0.5F, false, { 1, 1000 } }, // the interval counts at least one frame a second
        { 2000, true, { 67, 34 } },
        { 1e12F, false, { 4'294'967'295U, 4 } }, // the step clamped, not wrapped
    };
    for (auto const& c : cases)
        EXPECT_EQ(frame_sampling(c.fps, c.high_rate), c.want) << c.fps << (c.high_rate ? " high" : " low");
}

TEST(ReadVideoFormat, ChecksTheSizeAndFillsTheGaps)
{
    struct Case {
        VideoShape shape;
        std::string error; // empty: accepted as `want`
        VideoFormat want;
    };
    Case const cases[] = {
        { { 1280, 720, 0, 30000, 1001 }, "", { 1280, 720, 5120, 30000.0F / 1001 } },
        { { 1, 1, -8, 60, 1 }, "", { 1, 1, -8, 60 } },         // a stride given is kept, bottom-up too
        { { 640, 360, 0, 0, 1 }, "", { 640, 360, 2560, 30 } }, // no rate: 30
        { { 640, 360, 0, 25, 0 }, "", { 640, 360, 2560, 30 } },
        { { 8192, 4096, 0, 30, 1 }, "", { 8192, 4096, 32768, 30 } },
        { { 8193, 100, 0, 30, 1 }, "大きさがおかしい 8193x100", {} },
        { { 100, 8193, 0, 30, 1 }, "大きさがおかしい 100x8193", {} },
        { { 0, 100, 0, 30, 1 }, "大きさがおかしい 0x100", {} },
        { { 100, -1, 0, 30, 1 }, "大きさがおかしい 100x-1", {} },
        { { 8192, 8192, 0, 30, 1 }, "大きさがおかしい 8192x8192", {} }, // above 40 megapixels
    };
    for (auto const& c : cases) {
        auto format = read_video_format(c.shape);
        if (c.error.empty()) {
            ASSERT_TRUE(format) << format.error().full_text();
            EXPECT_EQ(*format, c.want) << c.shape.width << "x" << c.shape.height;
        } else {
            ASSERT_FALSE(format) << c.shape.width << "x" << c.shape.height;
            EXPECT_EQ(format.error().full_text(), c.error);
        }
    }
}

TEST(DecodeMp4Frames, SamplesAboutFifteenOrThirtyFramesASecond)
{
    support::TempDir dir;
    auto const bytes = counting_clip(dir, 60, 24, 8);
    struct Case {
        bool high_rate;
        std::uint32_t interval;
        std::vector<int> frames;
    };
    Case const cases[] = {
        { true, 33, { 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22 } },
        { false, 67, { 0, 4, 8, 12, 16, 20 } },
    };
    for (auto const& c : cases) {
        auto clip = decode_mp4_frames(bytes, 20, 10, c.high_rate);
        ASSERT_TRUE(clip) << clip.error().full_text();
        EXPECT_EQ(clip->width, 20U);
        EXPECT_EQ(clip->height, 10U);
        EXPECT_EQ(clip->interval_ms, c.interval);
        ASSERT_EQ(clip->pixels.size(), clip->frame_count * 20U * 10 * 4);
        std::vector<int> numbers;
        for (std::uint32_t i = 0; i < clip->frame_count; ++i)
            numbers.push_back(frame_number(clip->frame(i), 20, 10, 8));
        EXPECT_EQ(numbers, c.frames) << (c.high_rate ? "high rate" : "low rate");
    }
}

TEST(DecodeMp4Frames, StopsAtOneHundredAndTwentyFrames)
{
    support::TempDir dir;
    auto clip = decode_mp4_frames(counting_clip(dir, 30, 200, 1), 16, 16, true);
    ASSERT_TRUE(clip) << clip.error().full_text();
    ASSERT_EQ(clip->frame_count, 120U);
    EXPECT_NEAR(frame_number(clip->frame(0), 16, 16, 1), 0, 2);
    EXPECT_NEAR(frame_number(clip->frame(119), 16, 16, 1), 119, 2) << "the first 120, not the last";
    EXPECT_EQ(clip->interval_ms, 33U);
}

TEST(DecodeMp4Frames, ReadsTheProgramsOwnClips)
{
    support::TempDir dir;
    ASSERT_TRUE(support::write_test_clip(dir / "own.mp4", 320, 180, 45));
    auto clip = decode_mp4_frames(read_bytes(dir / "own.mp4"), 64, 36, false);
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->frame_count, 23U); // every second of 45
    EXPECT_EQ(clip->interval_ms, 67U);
    EXPECT_EQ(clip->pixels.size(), 23U * 64 * 36 * 4);
}

TEST(DecodeMp4Frames, CoversTheRequestedSizeAndCutsTheMiddle)
{
    support::TempDir dir;
    // Three upright bands, red, green and blue, 32 pixels each.
    auto const bytes = ffmpeg_clip(dir, "bands.mp4",
        "-f lavfi -i color=c=red:s=32x54:r=30:d=0.1 -f lavfi -i color=c=lime:s=32x54:r=30:d=0.1 "
        "-f lavfi -i color=c=blue:s=32x54:r=30:d=0.1 -filter_complex hstack=inputs=3 -c:v libx264 -qp 0 "
        "-pix_fmt yuv444p");

    // Wider than the source: the full width shows, the rows are cut.
    auto wide = decode_mp4_frames(bytes, 96, 27, true);
    ASSERT_TRUE(wide) << wide.error().full_text();
    ASSERT_GT(wide->frame_count, 0U);
    auto const w = wide->frame(0);
    EXPECT_TRUE(near(pixel(w, 96, 10, 13), { 255, 0, 0 }));
    EXPECT_TRUE(near(pixel(w, 96, 48, 0), { 0, 255, 0 }));
    EXPECT_TRUE(near(pixel(w, 96, 85, 26), { 0, 0, 255 }));

    // Upright: the middle band alone fills it.
    auto tall = decode_mp4_frames(bytes, 24, 60, true);
    ASSERT_TRUE(tall) << tall.error().full_text();
    auto const t = tall->frame(0);
    for (std::uint32_t x : { 0U, 12U, 23U })
        for (std::uint32_t y : { 0U, 30U, 59U })
            EXPECT_TRUE(near(pixel(t, 24, x, y), { 0, 255, 0 })) << x << "," << y;

    // Larger than the source: scaled up alike.
    auto large = decode_mp4_frames(bytes, 192, 108, true);
    ASSERT_TRUE(large) << large.error().full_text();
    EXPECT_TRUE(near(pixel(large->frame(0), 192, 20, 54), { 255, 0, 0 }));
    EXPECT_TRUE(near(pixel(large->frame(0), 192, 170, 54), { 0, 0, 255 }));

    // A size of nothing: the frames are there, without pixels.
    auto none = decode_mp4_frames(bytes, 0, 10, true);
    ASSERT_TRUE(none) << none.error().full_text();
    EXPECT_EQ(none->frame_count, 3U);
    EXPECT_TRUE(none->pixels.empty());
}

TEST(DecodeMp4Frames, FollowsASizeChangeMidway)
{
    support::TempDir dir;
    // A larger red half, then a smaller half whose left is red and right blue.
    ffmpeg_clip(dir, "a.mp4", "-f lavfi -i color=c=red:s=128x96:r=30 -frames:v 6 -c:v mjpeg");
    ffmpeg_clip(dir, "b.mp4",
        "-f lavfi -i color=c=red:s=32x48:r=30 -f lavfi -i color=c=blue:s=32x48:r=30 -filter_complex hstack -frames:v 6 "
        "-c:v mjpeg");
    support::write_text(dir / "list.txt", "file 'a.mp4'\nfile 'b.mp4'\n");
    auto const bytes
        = ffmpeg_clip(dir, "ab.mp4", "-f concat -safe 0 -i '" + (dir / "list.txt").string() + "' -c copy");

    auto clip = decode_mp4_frames(bytes, 40, 30, true);
    ASSERT_TRUE(clip) << clip.error().full_text();
    ASSERT_EQ(clip->frame_count, 12U);
    ASSERT_EQ(clip->pixels.size(), 12U * 40 * 30 * 4);
    for (std::uint32_t i = 0; i < 12; ++i) {
        EXPECT_TRUE(near(pixel(clip->frame(i), 40, 2, 15), { 255, 0, 0 })) << "frame " << i;
        std::array<int, 3> const right = i < 6 ? std::array { 255, 0, 0 } : std::array { 0, 0, 255 };
        EXPECT_TRUE(near(pixel(clip->frame(i), 40, 37, 15), right)) << "frame " << i;
    }
}

TEST(DecodeMp4Frames, RefusesWhatIsNotAnMp4)
{
    std::vector<std::uint8_t> eleven(11, 0);
    std::memcpy(eleven.data() + 4, "ftyp", 4);
    std::vector<std::uint8_t> twelve(12, 0);
    std::memcpy(twelve.data() + 4, "ftyq", 4);
    std::vector<std::uint8_t> const png_bytes { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    for (auto const& bytes : { eleven, twelve, png_bytes, std::vector<std::uint8_t> {} })
        EXPECT_EQ(error_of(decode_mp4_frames(bytes, 16, 16, true)), "MP4 ではありません") << bytes.size();

    // The right mark on bytes that are no MP4 after all: the demuxer's step fails.
    std::vector<std::uint8_t> marked(4096, 0x5a);
    std::memcpy(marked.data(), "\0\0\0\x10"
                               "ftypisom",
        12);
    auto const error = error_of(decode_mp4_frames(marked, 16, 16, true));
    EXPECT_THAT(error, Not(HasSubstr("MP4 ではありません")));
    EXPECT_THAT(error, HasSubstr(": ")) << "a step and its cause";
}

TEST(DecodeMp4Frames, NamesTheStepWhenThereIsNoVideo)
{
    support::TempDir dir;
    auto const bytes = ffmpeg_clip(dir, "sound.mp4", "-f lavfi -i sine=d=0.3 -c:a aac");
    auto clip = decode_mp4_frames(bytes, 16, 16, true);
    ASSERT_FALSE(clip);
    ASSERT_EQ(clip.error().chain().size(), 2U) << clip.error().full_text();
    EXPECT_FALSE(clip.error().chain()[0].text.empty());
    EXPECT_FALSE(clip.error().chain()[1].text.empty());
    EXPECT_THAT(clip.error().full_text(), Not(HasSubstr("コマがありません")));
}

TEST(DecodeMp4Frames, RefusesAnOversizedStreamBeforeDecoding)
{
    support::TempDir dir;
    auto bytes = counting_clip(dir, 30, 3, 1);
    // The sample entry's width (28 bytes after its "avc1", past the sample descriptions'
    // "stsd") made 16385.
    auto const stsd = std::search(bytes.begin(), bytes.end(), std::begin("stsd"), std::end("stsd") - 1);
    auto const at = std::search(stsd, bytes.end(), std::begin("avc1"), std::end("avc1") - 1);
    ASSERT_NE(at, bytes.end());
    std::size_t const width_at = std::size_t(at - bytes.begin()) + 28;
    bytes[width_at] = 0x40;
    bytes[width_at + 1] = 0x01;
    EXPECT_EQ(error_of(decode_mp4_frames(bytes, 16, 16, true)), "大きさがおかしい 16385x48");
}

TEST(DecodeMp4Frames, ClipsOfExtremeShapesGiveFramesOfTheRequestedSize)
{
    // One side much longer than the other, within the sizes a clip may have, at the phone's
    // tile size and at sizes of other shapes: the frames come, red through and through.
    support::TempDir dir;
    struct Size {
        std::uint32_t width;
        std::uint32_t height;
    };
    Size const sizes[] = { { 316, 177 }, { 540, 960 }, { 200, 300 }, { 1, 1 } };
    for (char const* shape : { "4x8192", "8192x4", "2x8192", "16x16" }) {
        auto const bytes = ffmpeg_clip(dir, "shape.mp4", "-f lavfi -i color=c=red:s=" + std::string(shape) + ":r=30 -frames:v 3 -c:v libx264 -pix_fmt yuv420p");
        for (auto const size : sizes) {
            SCOPED_TRACE(std::string(shape) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
            auto clip = decode_mp4_frames(bytes, size.width, size.height, false);
            ASSERT_TRUE(clip) << clip.error().full_text();
            ASSERT_EQ(clip->frame_count, 2U);
            for (std::uint32_t i = 0; i < clip->frame_count; ++i) {
                EXPECT_TRUE(near(pixel(clip->frame(i), size.width, 0, 0), { 255, 0, 0 }));
                EXPECT_TRUE(near(pixel(clip->frame(i), size.width, size.width - 1, size.height - 1), { 255, 0, 0 }));
            }
        }
    }
}

TEST(DecodeMp4Frames, CutShortFiles)
{
    support::TempDir dir;
    // Index first, so a cut keeps the index and loses samples.
    auto const whole = counting_clip(dir, 30, 30, 6, "-movflags +faststart");
    auto const mdat = std::search(whole.begin(), whole.end(), std::begin("mdat"), std::end("mdat") - 1);
    ASSERT_NE(mdat, whole.end());
    std::size_t const data_start = std::size_t(mdat - whole.begin()) + 4;

    auto const full = decode_mp4_frames(whole, 16, 16, true);
    ASSERT_TRUE(full) << full.error().full_text();
    EXPECT_EQ(full->frame_count, 30U);

    // Half the samples gone: the frames before the cut.
    std::vector<std::uint8_t> half(whole.begin(), whole.begin() + std::ptrdiff_t(data_start + (whole.size() - data_start) / 2));
    auto const some = decode_mp4_frames(half, 16, 16, true);
    ASSERT_TRUE(some) << some.error().full_text();
    EXPECT_GT(some->frame_count, 0U);
    EXPECT_LT(some->frame_count, 30U);
    EXPECT_EQ(some->pixels.size(), some->frame_count * 16U * 16 * 4);
    for (std::uint32_t i = 0; i < some->frame_count; ++i)
        EXPECT_EQ(frame_number(some->frame(i), 16, 16, 6), int(i));

    // Every sample gone: no frame.
    std::vector<std::uint8_t> bare(whole.begin(), whole.begin() + std::ptrdiff_t(data_start));
    EXPECT_EQ(error_of(decode_mp4_frames(bare, 16, 16, true)), "コマがありません");

    // The index at the end and cut off: the demuxer's step fails.
    auto const late = counting_clip(dir, 30, 30, 6);
    std::vector<std::uint8_t> headless(late.begin(), late.begin() + std::ptrdiff_t(late.size() * 3 / 4));
    auto const error = error_of(decode_mp4_frames(headless, 16, 16, true));
    EXPECT_THAT(error, HasSubstr(": "));
    EXPECT_THAT(error, Not(HasSubstr("(decoded)")));
}
