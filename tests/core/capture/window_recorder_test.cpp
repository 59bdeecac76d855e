// SPDX-License-Identifier: MIT
#include "core/capture/window_recorder.h"

#include "core/capture/vrchat_window.h"
#include "core/photo.h"
#include "fakes/fake_vrchat_process.h"
#include "support/capture_fixture.h"
#include "support/fake_vrchat_clips.h"
#include "support/private_display.h"
#include "support/video_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <future>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::testing::read_numbered_clip;

namespace {

// The fake draws its window in a process of its own and the X server shows it when it
// gets to it: a captured picture may be far older than its capture, so the window's
// numbers are only checked never to go back.
constexpr std::uint32_t window_slack = 1'000'000;

class WindowRecorderTest : public velmarin::testing::CaptureFixture {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
    }
    void TearDown() override { platform::testing_hooks::set_capture_settings_unavailable(false, false); }

    void start_vrchat(std::string name = "VRChat.exe", std::string window_class = "UnityWndClass")
    {
        fakes::FakeVrchatProcessOptions options;
        options.name = std::move(name);
        options.window = fakes::FakeX11WindowLook { "VRChat", std::move(window_class), 0, 0, 1280, 720 };
        options.window_frames = true;
        vrchat.emplace(options);
    }

    // Starts a recording on a thread of its own and waits for its first frame.
    std::future<Result<RecordedClip>> record_until_first_frame()
    {
        auto recording = std::async(std::launch::async, [this] { return record_window_clip(dir.path(), "clip-1"); });
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "clip-1.jpg"); })) << "no first frame";
        return recording;
    }

    static std::string error_of(Result<RecordedClip> const& result) { return result ? "ok" : result.error().full_text(); }

    velmarin::testing::PrivateDisplay display;
    std::optional<fakes::FakeVrchatProcess> vrchat;
};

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

TEST_F(WindowRecorderTest, RefusesAWindowThatIsNotShown)
{
    start_vrchat();
    struct Case {
        char const* command;
        char const* undo;
    };
    for (auto c : { Case { "window minimize", "window restore" }, Case { "window unmap", "window map" } }) {
        ASSERT_EQ(vrchat->command(c.command), "ok");
        EXPECT_EQ(error_of(record_window_clip(dir.path(), "clip-1")), "VRChat のウィンドウが最小化されているため録画できません") << c.command;
        ASSERT_EQ(vrchat->command(c.undo), "ok");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "clip-1.mp4"));
}

TEST_F(WindowRecorderTest, OnlyVrchatsOwnWindowIsRecorded)
{
    EXPECT_EQ(error_of(record_window_clip(dir.path(), "clip-1")), "VRChat のウィンドウが見つかりません: 該当するウィンドウがありません");
    // A file browser showing the pictures folder "VRChat" has that title too.
    start_vrchat("explorer.exe", "CabinetWClass");
    EXPECT_EQ(error_of(record_window_clip(dir.path(), "clip-1")), "VRChat のウィンドウが見つかりません: 該当するウィンドウがありません");
}

TEST_F(WindowRecorderTest, StartsAgainWithDefaultsWhereSettingsAreUnavailable)
{
    platform::testing_hooks::set_capture_settings_unavailable(true, true);
    start_vrchat();
    auto clip = record_window_clip(dir.path(), "clip-1");
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_TRUE(std::filesystem::exists(clip->video));
}

TEST_F(WindowRecorderTest, AWindowClosedDuringTheRecordingFailsAndLeavesNoFiles)
{
    start_vrchat();
    auto recording = record_until_first_frame();
    ASSERT_EQ(vrchat->command("window close"), "ok");
    ASSERT_EQ(recording.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(error_of(recording.get()), "録画に失敗しました（VRChat が閉じられた可能性があります）");
    for (auto name : { "clip-1.mp4", "clip-1.jpg", "clip-1-cpu.mp4" })
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

TEST_F(WindowRecorderTest, AStoppedRecordingFailsAndLeavesNoFiles)
{
    start_vrchat();
    WindowRecorderEnv env;
    auto recording = std::async(std::launch::async, [&] { return record_window_clip(dir.path(), "clip-1", env); });
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "clip-1.jpg"); }));
    env.control->request_stop();
    ASSERT_EQ(recording.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(error_of(recording.get()), "録画に失敗しました（VRChat が閉じられた可能性があります）");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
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

TEST_F(WindowRecorderTest, BringsOnlyVrchatsWindowToTheFront)
{
    bring_vrchat_to_front(); // VRChat not running: nothing happens
    start_vrchat();
    auto windows = platform::open_window_system();
    ASSERT_TRUE(windows);
    auto list = (*windows)->top_level_windows();
    ASSERT_TRUE(list);
    auto window = find_vrchat_window(*list, std::nullopt);
    ASSERT_TRUE(window);
    EXPECT_FALSE((*windows)->is_foreground(window->handle));
    bring_vrchat_to_front();
    EXPECT_TRUE(eventually([&] { return (*windows)->is_foreground(window->handle); }));
}

TEST(ClientCrop, IsClippedToTheFrame)
{
    struct Case {
        char const* name;
        ClientCrop crop;
        std::uint32_t width, height;
        std::uint32_t left, top, cw, ch;
    };
    Case const cases[] = {
        { "framed window", { 8, 31, 1921, 1081 }, 1936, 1119, 8, 31, 1921, 1081 },
        { "borderless", { 0, 0, 1280, 720 }, 1280, 720, 0, 0, 1280, 720 },
        { "left of the picture", { -5, 0, 100, 50 }, 200, 100, 0, 0, 95, 50 },
        { "above the picture", { 0, -60, 100, 50 }, 200, 100, 0, 0, 100, 0 },
        { "past the right edge", { 190, 0, 100, 50 }, 200, 100, 190, 0, 10, 50 },
        { "window shrank", { 8, 31, 1920, 1080 }, 640, 360, 8, 31, 632, 329 },
    };
    for (auto const& c : cases) {
        auto cut = clip_crop(c.crop, c.width, c.height);
        EXPECT_EQ(cut.left, c.left) << c.name;
        EXPECT_EQ(cut.top, c.top) << c.name;
        EXPECT_EQ(cut.width, c.cw) << c.name;
        EXPECT_EQ(cut.height, c.ch) << c.name;
    }
    EXPECT_EQ(client_crop_text(ClientCrop { 8, 31, 1920, 1080 }), "ClientCrop { x: 8, y: 31, w: 1920, h: 1080 }");
}

TEST(WindowFrameHandler, SmallOrBrokenFramesBeforeAndAfterTheEncoderOpens)
{
    velmarin::testing::TempDir dir;
    velmarin::testing::set_env("VELMARIN_ENCODER", "cpu");
    auto time = std::make_shared<ManualTimeSource>();
    WindowFrameHandler handler;
    handler.poster_path = dir / "clip-1.jpg";
    handler.crop = ClientCrop { 0, 0, 64, 48 };
    handler.video_path = dir / "clip-1.mp4";
    handler.written_video = std::make_shared<WrittenVideo>();
    handler.time = time;
    platform::CaptureControl control;

    std::vector<std::uint8_t> pixels(64 * 48 * 4, 90);
    auto frame = [&](std::uint32_t w, std::uint32_t h, std::uint32_t pitch, std::int64_t at) {
        return platform::CapturedFrame { std::span(pixels).first(std::size_t(pitch) * h), w, h, pitch, 87, at };
    };
    auto tiny = on_window_frame(handler, frame(15, 11, 60, 0), control);
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().text(), "録画できる大きさがありません（14×10）。VRChat のウィンドウが最小化されているか、小さすぎます");

    ASSERT_TRUE(on_window_frame(handler, frame(64, 48, 256, 0), control));
    EXPECT_TRUE(handler.encoder_opened);
    EXPECT_FALSE(handler.poster_path) << "taken by the first frame";
    EXPECT_TRUE(std::filesystem::exists(dir / "clip-1.jpg"));
    auto const frames_before = handler.clip_encoder->frames;
    ASSERT_TRUE(on_window_frame(handler, frame(15, 11, 60, 333'333), control)) << "skipped once the encoder is open";
    EXPECT_EQ(handler.clip_encoder->frames, frames_before);

    auto narrow = on_window_frame(handler, frame(64, 48, 200, 666'666), control);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().text(), "フレームの行のピッチが足りません（pitch=200）");

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(on_window_frame(handler, frame(64, 48, 256, 1'000'000 + i * 333'333), control));
    EXPECT_FALSE(control.stop_requested());
    time->advance(3000);
    ASSERT_TRUE(on_window_frame(handler, frame(64, 48, 256, 3'000'000), control));
    EXPECT_TRUE(control.stop_requested());
    EXPECT_FALSE(handler.clip_encoder);
    EXPECT_EQ(handler.written_video->path, dir / "clip-1.mp4");
}

TEST(WindowFrameHandler, OnlyTheClientAreaIsRecordedWhereverItLies)
{
    // A frame of 80 × 64 whose client area, 64 × 48 at (8, 16), is blue inside a red frame.
    velmarin::testing::TempDir dir;
    velmarin::testing::set_env("VELMARIN_ENCODER", "cpu");
    WindowFrameHandler handler;
    handler.poster_path = dir / "clip-1.jpg";
    handler.crop = ClientCrop { 8, 16, 64, 48 };
    handler.video_path = dir / "clip-1.mp4";
    handler.written_video = std::make_shared<WrittenVideo>();
    handler.time = std::make_shared<ManualTimeSource>();
    platform::CaptureControl control;
    std::uint32_t const width = 80;
    std::uint32_t const height = 64;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            bool const inside = x >= 8 && x < 72 && y >= 16 && y < 64;
            auto* bgra = &pixels[(std::size_t(y) * width + x) * 4];
            bgra[0] = inside ? 255 : 0;
            bgra[1] = 0;
            bgra[2] = inside ? 0 : 255;
            bgra[3] = 255;
        }
    }
    ASSERT_TRUE(on_window_frame(handler, platform::CapturedFrame { pixels, width, height, width * 4, 87, 0 }, control));
    EXPECT_EQ(handler.enc_width, 64u);
    EXPECT_EQ(handler.enc_height, 48u);

    auto poster = decode_picture_file(dir / "clip-1.jpg");
    ASSERT_TRUE(poster) << poster.error().full_text();
    auto const at = [&](std::uint32_t x, std::uint32_t y) {
        auto const* rgb = &poster->rgb[(std::size_t(y) * poster->width + x) * 3];
        return std::array<int, 3> { rgb[0], rgb[1], rgb[2] };
    };
    for (auto [x, y] : { std::pair { 2u, 2u }, std::pair { poster->width - 3, 2u }, std::pair { poster->width / 2, poster->height / 2 },
             std::pair { 2u, poster->height - 3 } }) {
        auto const rgb = at(x, y);
        EXPECT_LT(rgb[0], 60) << "red at " << x << "," << y;
        EXPECT_GT(rgb[2], 190) << "blue at " << x << "," << y;
    }
}
