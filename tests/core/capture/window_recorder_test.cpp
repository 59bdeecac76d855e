// SPDX-License-Identifier: MIT
// The window recorder's cases whose outcome does not hang on the pace of the frames; they
// share the machine with other tests (window_recorder_pace_test.cpp has those that do).
#include "window_recorder_fixture.h"

#include "core/capture/vrchat_window.h"
#include "core/photo.h"

#include <array>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::testing::WindowRecorderTest;

// A minimized window and an unmapped one must be refused with the same error. The undo command
// runs before the next case, so each case starts from a window that is shown.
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

// The window is searched for twice: first with no fake process at all, then with one whose window
// has the title "VRChat" but another process name and window class. Both give the same "not found"
// error, so a matching title alone does not select a window.
TEST_F(WindowRecorderTest, OnlyVrchatsOwnWindowIsRecorded)
{
    EXPECT_EQ(error_of(record_window_clip(dir.path(), "clip-1")), "VRChat のウィンドウが見つかりません: 該当するウィンドウがありません");
    // A file browser showing the pictures folder "VRChat" has that title too.
    start_vrchat("explorer.exe", "CabinetWClass");
    EXPECT_EQ(error_of(record_window_clip(dir.path(), "clip-1")), "VRChat のウィンドウが見つかりません: 該当するウィンドウがありません");
}

TEST_F(WindowRecorderTest, StartsAgainWithDefaultsWhereSettingsAreUnavailable)
{
    // These flags outlive the test body; the fixture's TearDown sets both back to false so that
    // later tests capture with their settings again.
    platform::testing_hooks::set_capture_settings_unavailable(true, true);
    start_vrchat();
    auto clip = record_window_clip(dir.path(), "clip-1");
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_TRUE(std::filesystem::exists(clip->video));
}

// The window is closed only after record_until_first_frame has seen the poster on disk, so the
// failure comes in the middle of a recording and not from the search for a window.
TEST_F(WindowRecorderTest, AWindowClosedDuringTheRecordingFailsAndLeavesNoFiles)
{
    start_vrchat();
    // The recording's three seconds never pass on its clock: only the closed window ends it.
    WindowRecorderEnv env;
    env.time = std::make_shared<ManualTimeSource>();
    auto recording = record_until_first_frame(env);
    ASSERT_EQ(vrchat->command("window close"), "ok");
    ASSERT_EQ(recording.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(error_of(recording.get()), "録画に失敗しました（VRChat が閉じられた可能性があります）");
    // The poster did exist a moment ago, since the helper waited for it. Its absence here shows
    // that the failed recording removed what it had already written.
    for (auto name : { "clip-1.mp4", "clip-1.jpg", "clip-1-cpu.mp4" })
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

TEST_F(WindowRecorderTest, AStoppedRecordingFailsAndLeavesNoFiles)
{
    start_vrchat();
    // The recording's three seconds never pass on its clock: only the stop ends it.
    WindowRecorderEnv env;
    env.time = std::make_shared<ManualTimeSource>();
    auto recording = record_until_first_frame(env);
    // The recording's thread works on a copy of env, but control is reached through a pointer, so
    // a stop requested here arrives there. A stop gives the same error text as a closed window.
    env.control->request_stop();
    ASSERT_EQ(recording.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(error_of(recording.get()), "録画に失敗しました（VRChat が閉じられた可能性があります）");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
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
    // Checked before the call, so that the change seen below can only be put down to
    // bring_vrchat_to_front.
    EXPECT_FALSE((*windows)->is_foreground(window->handle));
    bring_vrchat_to_front();
    // Polled because the window system may change the foreground window some time after the
    // request returns.
    EXPECT_TRUE(eventually([&] { return (*windows)->is_foreground(window->handle); }));
}

// The expected cut is the overlap of the crop and the frame. A crop at x = -5 with width 100
// covers -5 to 95, so 95 columns remain from 0. At y = -60 with height 50 it ends at -10, above
// the picture, and the height must become 0 instead of wrapping round as an unsigned number. A
// window that shrank to 640 × 360 leaves 640 - 8 = 632 by 360 - 31 = 329.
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
    // The recorder's log line contains this same text form, and window_recorder_pace_test.cpp
    // compares it literally.
    EXPECT_EQ(client_crop_text(ClientCrop { 8, 31, 1920, 1080 }), "ClientCrop { x: 8, y: 31, w: 1920, h: 1080 }");
}

// Frames are handed to on_window_frame directly, without a window or a capture, so each state of
// the handler is reached in a fixed order: no encoder yet, encoder open, clip finished. The same
// small frame is an error in the first state and is skipped in the second.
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

    // One buffer serves all the frames: each takes its first pitch × height bytes. The largest,
    // 256 × 48 = 12,288 bytes, uses the buffer completely, so a larger frame needs a larger
    // buffer.
    std::vector<std::uint8_t> pixels(64 * 48 * 4, 90);
    auto frame = [&](std::uint32_t w, std::uint32_t h, std::uint32_t pitch, std::int64_t at) {
        return platform::CapturedFrame { std::span(pixels).first(std::size_t(pitch) * h), w, h, pitch, 87, at };
    };
    // Sizes are rounded down to even numbers before they are judged, which is why a frame of 15 ×
    // 11 is reported as 14×10.
    auto tiny = on_window_frame(handler, frame(15, 11, 60, 0), control);
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().text(), "録画できる大きさがありません（14×10）。VRChat のウィンドウが最小化されているか、小さすぎます");

    // The first usable frame does two things: it opens the encoder and writes the poster. Clearing
    // poster_path then keeps later frames from writing the poster again.
    ASSERT_TRUE(on_window_frame(handler, frame(64, 48, 256, 0), control));
    EXPECT_TRUE(handler.encoder_opened);
    EXPECT_FALSE(handler.poster_path) << "taken by the first frame";
    EXPECT_TRUE(std::filesystem::exists(dir / "clip-1.jpg"));
    auto const frames_before = handler.clip_encoder->frames;
    ASSERT_TRUE(on_window_frame(handler, frame(15, 11, 60, 333'333), control)) << "skipped once the encoder is open";
    EXPECT_EQ(handler.clip_encoder->frames, frames_before);

    // A row of 64 pixels at 4 bytes each needs 256 bytes, so a pitch of 200 is refused. Unlike a
    // frame that is too small, this is an error even with the encoder open.
    auto narrow = on_window_frame(handler, frame(64, 48, 200, 666'666), control);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().text(), "フレームの行のピッチが足りません（pitch=200）");

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(on_window_frame(handler, frame(64, 48, 256, 1'000'000 + i * 333'333), control));
    EXPECT_FALSE(control.stop_requested());
    // The manual clock has stood still until now, so the frames above could not end the clip.
    // After this step the next frame is the one that ends it: the handler requests the stop, lets
    // go of the encoder and stores the path in written_video.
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
            // The limits are the crop's own: 8 + 64 = 72 and 16 + 48 = 64. Red therefore lies to
            // the left, right and above, while the client area reaches the frame's last row.
            bool const inside = x >= 8 && x < 72 && y >= 16 && y < 64;
            // Captured pixels are in the order blue, green, red, alpha; the decoded poster below
            // is red, green, blue. Swapped channels would turn the client area red and fail the
            // checks.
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
    // Three corners and the centre are sampled. A cut taken from (0, 0) instead of (8, 16) would
    // show red at the first point.
    for (auto [x, y] : { std::pair { 2u, 2u }, std::pair { poster->width - 3, 2u }, std::pair { poster->width / 2, poster->height / 2 },
             std::pair { 2u, poster->height - 3 } }) {
        auto const rgb = at(x, y);
        // The limits are wide because JPEG compression does not keep colours exactly.
        EXPECT_LT(rgb[0], 60) << "red at " << x << "," << y;
        EXPECT_GT(rgb[2], 190) << "blue at " << x << "," << y;
    }
}
