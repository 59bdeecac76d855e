// SPDX-License-Identifier: MIT
// The drawn panel's tick against the fake runtime: which pixels reach the headset and
// when, the SetOverlayRaw fallback, video frames between drawn frames, the dump.
#include "app/vr/spatial/drawn_frame.h"

#include "app/vr/spatial/video_patches.h"
#include "fakes/openvr/fake_openvr.h"
#include "support/eventually.h"
#include "support/fake_overlay_table.h"
#include "support/held_threads.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace velmarin;
using namespace velmarin::vr;
using namespace velmarin::openvr;
using velmarin::fakes::FakeOpenVr;
using velmarin::testing::eventually;
using velmarin::testing::HeldThreads;
using velmarin::testing::returns_while_held;

namespace {

using Rgba = std::array<unsigned char, 4>;

/// A patch of one colour, given R, G, B, as the panel's B, G, R, A bytes.
PicturePatch solid(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgba rgb)
{
    // `rgb` holds red, green and blue, and its fourth element is ignored: each pixel gets alpha
    // 255. {200, 10, 10} is stored as 10, 10, 200, 255.
    PicturePatch patch { {}, x, y, w, h };
    for (std::int32_t i = 0; i < w * h; ++i)
        patch.pixels.insert(patch.pixels.end(), { rgb[2], rgb[1], rgb[0], 255 });
    return patch;
}

/// What the drawing thread is told to give back for the next views.
struct Script {
    // The test thread adds frames and the drawing thread takes them, so both hold this lock.
    // `views` is atomic and is read without it.
    std::mutex lock;
    std::vector<SpatialFrame> frames; // one per view drawn, in order; none left: no frame
    std::atomic<std::uint32_t> views { 0 };
};

PanelDrawing scripted(std::shared_ptr<Script> const& script)
{
    PanelDrawing drawing;
    // The scripted draw ignores its drawer, so a canvas of 8 by 8 is enough to build one.
    drawing.make = [] { return std::optional<SpatialDrawer>(SpatialDrawer(std::move(*draw::canvas_new(8, 8, Lang::Ja)))); };
    // The lambda holds its own reference to the script, which keeps it alive as long as the
    // drawing uses it. The view is counted before the queue is looked at, so views that give no
    // frame count too. An unchanged view is not sent again, so a test queues its frame before the
    // tick that sends the view.
    drawing.draw = [script](SpatialDrawer&, SpatialView const&) -> std::optional<SpatialFrame> {
        ++script->views;
        std::lock_guard held(script->lock);
        if (script->frames.empty())
            return std::nullopt;
        SpatialFrame frame = std::move(script->frames.front());
        script->frames.erase(script->frames.begin());
        return frame;
    };
    return drawing;
}

class DrawnFrameTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the panel goes before the device, the table and
    // the fake runtime. `runtime` must also stand before `overlays`, which is loaded from it.
    FakeOpenVr fake;
    velmarin::testing::FakeOverlayTable runtime;
    FnTable overlays = runtime.load();
    OnceKeys once;
    std::optional<VrGpu> gpu;
    SpatialPanel panel;
    VrStatusView status;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // The tests' own clock in milliseconds. It moves only when a test moves it, and its start
    // shows up in the dump names.
    std::uint64_t now = 10'000;

    void SetUp() override
    {
        // The key "k.panel" is the one under which `shown_at` asks the fake for the picture.
        panel.overlay = velmarin::testing::FakeOverlayTable::create(overlays, "k.panel");
        panel.drawer = spawn_panel_drawer(scripted(script));
        ASSERT_TRUE(panel.drawer);
    }

    void use_gpu()
    {
        // The result is either the device or an error text, which is read only when the assertion
        // fails.
        auto made = create_vr_gpu(std::nullopt);
        ASSERT_TRUE(std::holds_alternative<VrGpu>(made)) << std::get<std::string>(made);
        gpu.emplace(std::move(std::get<VrGpu>(made)));
    }

    PanelFrameSession session()
    {
        // Without `use_gpu` the device pointer is null and the picture goes whole through
        // SetOverlayRaw. A test that wants the texture path must call `use_gpu` before it takes a
        // session, because the pointer is read here.
        return PanelFrameSession { gpu ? &*gpu : nullptr, overlays, once, {}, [] { return std::nullopt; } };
    }

    void give(SpatialFrame frame)
    {
        // The lock is needed because the drawing thread may be taking a frame at this moment.
        std::lock_guard held(script->lock);
        script->frames.push_back(std::move(frame));
    }

    /// Ticks 5 ms apart (pumping the device) until `done`, for at most 5 s.
    bool tick_until(std::function<bool()> const& done, PanelFrameSession* with = nullptr)
    {
        auto s = session();
        PanelFrameSession& used = with ? *with : s;
        return eventually([&] {
            // The clock moves 5 ms per try, not with real time, so `now` is not predictable
            // afterwards and later checks must be relative to it. The device is pumped after the
            // step and before `done`, so the condition sees what this tick delivered.
            now += 5;
            drawn_frame_step(used, panel, status, now);
            if (gpu)
                pump_overlay_textures(*gpu, overlays);
            return done();
        });
    }

    Rgba shown_at(std::uint32_t x, std::uint32_t y)
    {
        auto const shown = fake.shown("k.panel");
        // Before a full picture has arrived this gives four zeros. The expected colours have alpha
        // 255, so the comparison fails without reading past the end.
        if (shown.pixels.size() != std::size_t { panel_width } * panel_height * 4)
            return {};
        auto const* p = shown.pixels.data() + (std::size_t { y } * panel_width + x) * 4;
        return { p[0], p[1], p[2], p[3] };
    }
};

TEST_F(DrawnFrameTest, TilesOfAFrameReachTheTextureAndAnUnchangedViewIsSentOnce)
{
    use_gpu();
    SpatialFrame frame;
    // The second patch lies on the first, so (105, 55) is red only if patches are applied in
    // order.
    frame.patches = { solid(0, 0, 1440, 900, { 20, 30, 40 }), solid(100, 50, 10, 10, { 200, 10, 10 }) };
    frame.full = true;
    give(std::move(frame));
    ASSERT_TRUE(tick_until([&] { return panel.frame_handed_over; }));
    EXPECT_EQ(shown_at(105, 55), (Rgba { 200, 10, 10, 255 }));
    EXPECT_EQ(shown_at(0, 899), (Rgba { 20, 30, 40, 255 }));
    EXPECT_EQ(panel.frames_received, 1U);
    EXPECT_EQ(panel.frame_rects.size(), 2U);
    EXPECT_TRUE(fake.calls_of("SetOverlayRaw").empty()) << "tiles, not the whole picture";
    // The kept picture holds the same bytes, B, G, R, A.
    auto const* kept = panel.full_picture->data() + (std::size_t { 55 } * panel_width + 105) * 4;
    EXPECT_EQ((Rgba { kept[0], kept[1], kept[2], kept[3] }), (Rgba { 10, 10, 200, 255 }));

    // Ticks with the same view send nothing more.
    for (int i = 0; i < 20; ++i)
        drawn_frame_step(*std::make_unique<PanelFrameSession>(session()), panel, status, now += 5);
    EXPECT_EQ(script->views.load(), 1U);

    // A changed view is drawn, and only its tile changes the texture.
    panel.model.status_line = "changed";
    SpatialFrame small;
    // The patch covers x 1430 to 1449 and y 890 to 909, so 10 by 10 pixels of it remain. (1439,
    // 899) is its last visible pixel, and (1429, 899), just left of it, must keep the first
    // frame's colour.
    small.patches = { solid(1430, 890, 20, 20, { 0, 250, 0 }) }; // hangs past the corner: clipped
    give(std::move(small));
    ASSERT_TRUE(tick_until([&] { return shown_at(1439, 899) == Rgba { 0, 250, 0, 255 }; }));
    EXPECT_EQ(shown_at(105, 55), (Rgba { 200, 10, 10, 255 }));
    EXPECT_EQ(shown_at(1429, 899), (Rgba { 20, 30, 40, 255 }));
    EXPECT_EQ(script->views.load(), 2U);
}

TEST_F(DrawnFrameTest, FramesWaitingTogetherAreAppliedInOrderAndTheirLinesLoggedOnce)
{
    velmarin::testing::LogCapture log;
    auto session_ = session();
    for (std::uint8_t i = 0; i < 3; ++i) {
        SpatialFrame frame;
        frame.patches = { solid(0, 0, 4, 4, { i, i, i }) };
        frame.hit_zones = { HitZone { 0, 0, 4, 4, PanelAction::of(PanelActionCode::CaptureNow, i), 1 } };
        frame.overflow = { "too long" };
        frame.full = true;
        frame.generation = i + 1U;
        // Each frame follows a view of its own.
        panel.model.status_line = fmt::format("view {}", i);
        give(std::move(frame));
        // Waiting for this frame before the next view is set ties each frame to its own view.
        ASSERT_TRUE(eventually([&] {
            drawn_frame_step(session_, panel, status, now += 5);
            return panel.frames_received == i + 1U;
        }));
    }
    EXPECT_EQ(panel.hit_zones.size(), 1U);
    EXPECT_EQ(panel.hit_zones[0].action.payload(), 2) << "the last frame's zones win";
    EXPECT_EQ(panel.frame_number, 3U);
    // The three frames report the same text that does not fit, and one log line must do for them.
    EXPECT_EQ(log.count("[vr] パネルの文字が入りきりません: [\"too long\"]"), 1U);
    EXPECT_EQ(log.count("[vr] パネル: 絵を全部描き直しました（1 枚目"), 0U) << "never for the first frame";
    // All three frames are full. The line is left out for the first, where a full picture is
    // expected, and the second must log it once.
    EXPECT_EQ(log.count("[vr] パネル: 絵を全部描き直しました（2 枚目。言語が替わった・描き手を作り直した）"), 1U);
    EXPECT_TRUE(panel.raw_mode) << "without a device the picture goes whole";
    ASSERT_FALSE(fake.calls_of("SetOverlayRaw").empty());
    EXPECT_EQ(fake.calls_of("SetOverlayRaw").back(), fmt::format("SetOverlayRaw {} 1440 900 4", panel.overlay));
    // The whole picture at four bytes a pixel: 1440 × 900 × 4 = 5,184,000, though each frame's
    // patch was only 4 by 4.
    EXPECT_EQ(fake.last_raw_picture("k.panel").size(), 5'184'000U);
    EXPECT_EQ(shown_at(1, 1), (Rgba { 2, 2, 2, 255 }));
}

TEST_F(DrawnFrameTest, ARefusedTextureSwitchesToTheWholePictureOnce)
{
    use_gpu();
    velmarin::testing::LogCapture log;
    // The error is set before a frame is given, so the first texture is already refused.
    fake.set_texture_error(5);
    SpatialFrame frame;
    frame.patches = { solid(0, 0, 1440, 900, { 9, 8, 7 }) };
    give(std::move(frame));
    ASSERT_TRUE(tick_until([&] { return panel.raw_mode; }));
    EXPECT_EQ(log.count("[vr] パネルの SetOverlayTexture が失敗しました（5）。SetOverlayRaw に切り替えます"), 1U);
    // The frame whose texture was refused must not be lost: its own pixels arrive by the fallback.
    EXPECT_EQ(shown_at(3, 3), (Rgba { 9, 8, 7, 255 }));
    EXPECT_TRUE(panel.frame_handed_over);

    // From now on every frame goes whole, and the line is not logged again.
    panel.model.status_line = "next";
    SpatialFrame next;
    next.patches = { solid(0, 0, 2, 2, { 1, 1, 1 }) };
    give(std::move(next));
    ASSERT_TRUE(tick_until([&] { return shown_at(0, 0) == Rgba { 1, 1, 1, 255 }; }));
    // The shorter text matches the line with any error code, so a second report of another kind
    // would be counted too.
    EXPECT_EQ(log.count("SetOverlayTexture が失敗しました"), 1U);
}

TEST_F(DrawnFrameTest, VideoFramesAloneGoAtMostEvery15Ms)
{
    use_gpu();
    SpatialFrame frame;
    frame.patches = { solid(0, 0, 1440, 900, { 0, 0, 0 }) };
    PictureLayer layer;
    layer.media = "clip.mp4";
    // The layer is 20 by 20 px while the clip is 10 by 10, and (210, 210), probed below, lies
    // inside it.
    layer.rect = layer.clip = { 200, 200, 20, 20 };
    frame.layers = { layer };
    give(std::move(frame));
    // A clip of 100 frames, 1 ms apart: red is the frame number.
    auto clip = std::make_shared<DecodedClip>();
    clip->frame_count = 100;
    clip->width = 10;
    clip->height = 10;
    clip->interval_ms = 1;
    // One frame takes 10 × 10 × 4 = 400 bytes, so i / 400 is the frame number, 0 to 99, and fits
    // in a byte.
    clip->pixels.resize(100 * 10 * 10 * 4);
    for (std::size_t i = 0; i < clip->pixels.size(); i += 4)
        clip->pixels[i] = static_cast<std::uint8_t>(i / 400);
    panel.decoded_clips = [clip](std::string const&, std::uint32_t, std::uint32_t) { return clip; };
    panel.placed = true;
    ASSERT_TRUE(tick_until([&] { return panel.frame_handed_over; }));

    auto s = session();
    std::vector<std::uint64_t> uploads;
    std::uint64_t const start = now;
    for (int i = 1; i <= 12; ++i) {
        drawn_frame_step(s, panel, status, start + i * 5U);
        // The panel notes the time of its last video upload, so a match with this tick's time
        // means that this tick uploaded.
        if (panel.last_video_upload == start + i * 5U)
            uploads.push_back(start + i * 5U - start);
    }
    ASSERT_FALSE(uploads.empty());
    for (std::size_t i = 1; i < uploads.size(); ++i)
        EXPECT_GE(uploads[i] - uploads[i - 1], video_upload_spacing_ms);
    // With 5 ms ticks and 15 ms between uploads, 12 ticks hold 12 / 3 = 4 uploads, whichever of
    // the first three ticks has the first one.
    EXPECT_EQ(uploads.size(), 4U) << "every third tick of 5 ms";
    // The frame of the last upload arrives in the texture.
    auto const expected = static_cast<unsigned char>((start + uploads.back() - panel.video_started_at.at("clip.mp4")) % 100);
    // Only the device is pumped here. Another step could upload a later frame over the expected
    // one.
    ASSERT_TRUE(eventually([&] {
        pump_overlay_textures(*gpu, overlays);
        return shown_at(210, 210)[0] == expected;
    })) << int(shown_at(210, 210)[0])
        << " instead of " << int(expected);
}

TEST_F(DrawnFrameTest, AtMostOneDumpASecond)
{
    velmarin::testing::TempDir folder;
    auto s = session();
    s.dump_dir = [&] { return std::optional(folder.path()); };
    // A frame every 100 ms for 3 s.
    for (int i = 0; i < 30; ++i) {
        panel.model.status_line = fmt::format("view {}", i);
        SpatialFrame frame;
        frame.patches = { solid(0, 0, 2, 2, { 1, 2, 3 }) };
        frame.generation = static_cast<std::uint64_t>(i) + 1;
        give(std::move(frame));
        std::uint64_t const target = panel.frames_received + 1;
        // `now` stands still while the test waits, so a slow drawing thread does not change the
        // dump times.
        ASSERT_TRUE(eventually([&] {
            drawn_frame_step(s, panel, status, now);
            return panel.frames_received == target;
        }));
        now += 100;
    }
    // The last frame's dump waits for its second to pass, then comes without a new frame.
    drawn_frame_step(s, panel, status, now + 1000);
    auto files = [&] {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    };
    // The files are written by other threads, so their number is waited for. The frame number in
    // the name is padded with zeros, so sorting by name gives the frame order.
    ASSERT_TRUE(eventually([&] { return files().size() == 4; }));
    EXPECT_EQ(files()[0], "panel-000001-10000.png");
    // A frame that arrives with the tick of the second gives its own number, one that
    // comes a tick later the number of the one before.
    EXPECT_TRUE(files()[1] == "panel-000011-11000.png" || files()[1] == "panel-000010-11000.png") << files()[1];
    EXPECT_EQ(files()[3], fmt::format("panel-000030-{}.png", now + 1000));
}

TEST_F(DrawnFrameTest, HeldDumpWritersDelayNoTickAndTheNextDumpWaitsForAPlace)
{
    velmarin::testing::TempDir folder;
    auto s = session();
    s.dump_dir = [&] { return std::optional(folder.path()); };
    auto files = [&] {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    };
    // A frame every second for six seconds while the writers are held: four dumps start,
    // the fifth second's waits with the sixth's frame.
    HeldThreads hold("vr-dump");
    bool waiting = false;
    bool const returned = returns_while_held(
        hold,
        [&] {
            for (int i = 0; i < 6; ++i) {
                panel.model.status_line = fmt::format("view {}", i);
                SpatialFrame frame;
                frame.patches = { solid(0, 0, 2, 2, { 1, 2, 3 }) };
                frame.generation = static_cast<std::uint64_t>(i) + 1;
                give(std::move(frame));
                std::uint64_t const target = panel.frames_received + 1;
                ASSERT_TRUE(eventually([&] {
                    drawn_frame_step(s, panel, status, now);
                    return panel.frames_received == target;
                }));
                now += 1000;
            }
        },
        [&] {
            // These checks belong to the time of the hold. `waiting` carries the pending flag out,
            // since it is judged only after the ticks are known to have returned.
            EXPECT_EQ(panel.dump_writers.running(), panel_dump_writers);
            waiting = panel.dump_pending;
        });
    ASSERT_TRUE(returned) << "a tick waited for a held dump writer";
    EXPECT_TRUE(waiting) << "the dump that found no writer waits";
    // The four held dumps must be finished before the files are counted, and a writer must be free
    // for the next step.
    panel.dump_writers.wait();
    EXPECT_EQ(files().size(), panel_dump_writers);

    // No new frame is given. The waiting dump goes out with the picture held now, so the file is
    // named after frame 6 and the tick at 16000, and frame 5 gets no file.
    drawn_frame_step(s, panel, status, now);
    ASSERT_TRUE(eventually([&] { return files().size() == panel_dump_writers + 1; }));
    EXPECT_EQ(files().back(), fmt::format("panel-000006-{}.png", now)) << "the picture of the tick that found a writer";
}

TEST_F(DrawnFrameTest, AStoppedDrawerIsReportedOnce)
{
    velmarin::testing::LogCapture log;
    panel.drawer->drop_frames();
    panel.model.status_line = "a";
    give(SpatialFrame {});
    auto s = session();
    // View "a" has a frame queued that can no longer be delivered. The loop ticks until the drawer
    // says it has finished, so the views below meet a stopped thread.
    ASSERT_TRUE(eventually([&] {
        drawn_frame_step(s, panel, status, now += 5);
        return panel.drawer->finished();
    }));
    // Two further changed views give the step something to send each time, yet the log may hold
    // the line only once.
    for (char const* text : { "b", "c" }) {
        panel.model.status_line = text;
        drawn_frame_step(s, panel, status, now += 5);
    }
    EXPECT_EQ(log.count("[vr] パネルを描くスレッドが止まっています"), 1U);
}

}
