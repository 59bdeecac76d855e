// SPDX-License-Identifier: MIT
// Recordings of the fake VRChat's window whose length, frame count or last frames are
// checked: they hold only while no other test competes for the processors, so these tests
// run alone.
#include "window_recorder_fixture.h"

#include "core/photo.h"
#include "support/fake_vrchat_clips.h"
#include "support/video_frames.h"

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::testing::read_numbered_clip;
using velmarin::testing::WindowRecorderTest;

namespace {

// The fake draws its window in a process of its own and the X server shows it when it
// gets to it: a captured picture may be far older than its capture, so the window's
// numbers are only checked never to go back.
constexpr std::uint32_t window_slack = 1'000'000;

}

TEST_F(WindowRecorderTest, RecordsTheWindowForThreeSeconds)
{
    start_vrchat();
    auto clip = record_window_clip(dir.path(), "clip-1");
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->video, dir / "clip-1.mp4");
    EXPECT_EQ(clip->poster, dir / "clip-1.jpg");
    EXPECT_FALSE(clip->from_lens);
    EXPECT_FALSE(clip->selfie_video);
    EXPECT_EQ(clip->selfie_failure_kind, 255);
    EXPECT_EQ(log.count("録画: フレーム 1280x720 / クライアント範囲 ClientCrop { x: 0, y: 0, w: 1280, h: 720 } → 切り出し (0,0) 1280x720"), 1u);

    // The recording ends with the first frame at or after 3 s; how many frames fit depends
    // on how fast this machine encodes 1280 × 720, and the fake draws on its own schedule.
    auto numbered = read_numbered_clip(clip->video, window_slack);
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->width, 1280u);
    EXPECT_EQ(numbered->height, 720u);
    EXPECT_GE(numbered->duration, 2.95);
    EXPECT_LT(numbered->duration, 6.0);
    EXPECT_LE(numbered->frames, 92u) << "about 30 frames a second at most";
    EXPECT_GE(numbered->frames, 5u);
    EXPECT_EQ(numbered->unreadable, 0u);
    EXPECT_TRUE(numbered->in_step) << numbered->detail;

    auto poster = decode_picture_file(clip->poster);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 1280u);
    EXPECT_EQ(poster->height, 720u);
}

TEST_F(WindowRecorderTest, RecordsWithTheHardwareEngineAlone)
{
    velmarin::testing::set_env("VELMARIN_ENCODER", "gpu");
    start_vrchat();
    auto clip = record_window_clip(dir.path(), "clip-1");
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(log.count("[enc] 書き出し: GPU（1280x720"), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "clip-1-cpu.mp4"));
    auto numbered = read_numbered_clip(clip->video, window_slack);
    ASSERT_TRUE(numbered);
    EXPECT_GE(numbered->duration, 2.95);
    EXPECT_LT(numbered->duration, 6.0);
    EXPECT_TRUE(numbered->in_step) << numbered->detail;
    auto poster = decode_picture_file(clip->poster);
    ASSERT_TRUE(poster);
    // Red and blue in their places, rows top down: the strip above the number band has the
    // window's colour and the band's last cell is black. (The lower half is not used: the
    // white moving bar reaches every column there.)
    auto const colour = fakes::pattern_colour(fakes::PatternLook::Window);
    auto const at = [&](std::uint32_t x, std::uint32_t y) { return (std::size_t(y) * poster->width + x) * 3; };
    auto const strip = at(poster->width / 2, poster->height / 16);
    EXPECT_NEAR(poster->rgb[strip], colour.red, 12);
    EXPECT_NEAR(poster->rgb[strip + 2], colour.blue, 12);
    auto const last_cell = at(poster->width * 31 / 32, poster->height / 4);
    for (std::size_t channel = 0; channel < 3; ++channel)
        EXPECT_LT(poster->rgb[last_cell + channel], 40) << "channel " << channel;
}

TEST_F(WindowRecorderTest, AShrinkingWindowIsPaddedWithBlack)
{
    start_vrchat();
    auto recording = record_until_first_frame();
    ASSERT_EQ(vrchat->command("window resize 640x360"), "ok");
    ASSERT_EQ(recording.wait_for(60s), std::future_status::ready);
    auto clip = recording.get();
    ASSERT_TRUE(clip) << clip.error().full_text();
    auto decoded = velmarin::testing::decode_clip(clip->video);
    ASSERT_TRUE(decoded && !decoded->frames.empty());
    EXPECT_EQ(decoded->width, 1280u) << "the encoder keeps the first frame's size";
    auto const& last = decoded->frames.back().grey;
    EXPECT_LT(last[std::size_t(170) * 320 + 300], 40) << "black at the bottom right";
    EXPECT_GT(last[std::size_t(37) * 320 + 20], 40) << "the window's background at the top left";
}
