// SPDX-License-Identifier: MIT
#include "core/capture/lens_recorder.h"

#include "core/capture/spout_senders.h"
#include "core/photo.h"
#include "fakes/fake_vrchat_process.h"
#include "support/capture_fixture.h"
#include "support/fake_vrchat_clips.h"
#include "support/fast_clock.h"
#include "support/scripted_graphics.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::testing::encoder_threads_ended;
using velmarin::testing::files_in;
using velmarin::testing::osc_messages;
using velmarin::testing::read_numbered_clip;

namespace {

std::string const mode_2 = "/usercamera/Mode Int(2)";
std::string const mode_0 = "/usercamera/Mode Int(0)";
std::string const streaming_on = "/usercamera/Streaming Bool(true)";
std::string const streaming_off = "/usercamera/Streaming Bool(false)";
std::string const look_on = "/usercamera/LookAtMe Bool(true)";
std::string const look_off = "/usercamera/LookAtMe Bool(false)";

class LensRecorderTest : public velmarin::testing::CaptureFixture {
protected:
    void start_vrchat(bool face_mirror = false)
    {
        fakes::FakeVrchatProcessOptions options;
        // A small lens keeps the encoder ahead of 30 frames a second on any machine.
        options.spout = fakes::FakeVrchatSpoutOptions { 320, 180, face_mirror, 1280, 720, 150ms };
        vrchat.emplace(options);
    }

    LensRecordParams params(SelfieMode selfie = SelfieMode::None, CameraFlags camera = {})
    {
        return LensRecordParams { 3000ms, camera, vrchat->osc_port(), selfie };
    }

    static RecordedClip const& clip_of(LensRecordResult const& result)
    {
        if (auto const* error = std::get_if<LensRecordError>(&result))
            ADD_FAILURE() << "lens error: " << error->error.full_text();
        static RecordedClip const none;
        auto const* clip = std::get_if<RecordedClip>(&result);
        return clip ? *clip : none;
    }

    // A clock five times faster than the machine's, for waits that run out.
    static LensRecorderEnv fast_env()
    {
        LensRecorderEnv env;
        env.time = std::make_shared<velmarin::testing::FastTimeSource>(5);
        return env;
    }

    std::optional<fakes::FakeVrchatProcess> vrchat;
};

}

TEST_F(LensRecorderTest, FromAClosedCameraRecordsThreeSecondsAndRestoresTheCamera)
{
    start_vrchat();
    auto result = record_lens_clip(dir.path(), "clip-1", params());
    auto const& clip = clip_of(result);
    EXPECT_EQ(clip.video, dir / "clip-1.mp4");
    EXPECT_EQ(clip.poster, dir / "clip-1.jpg");
    EXPECT_TRUE(clip.from_lens);
    EXPECT_FALSE(clip.selfie_video);
    EXPECT_EQ(clip.selfie_failure_kind, 255);
    EXPECT_FALSE(clip.view_may_have_changed);
    EXPECT_EQ(osc_messages(*vrchat, 5), (std::vector<std::string> { mode_2, streaming_on, look_off, streaming_off, mode_0 }));
    EXPECT_EQ(vrchat->command("camera"), "camera 0 0 0");

    // The fake's sender runs in a process of its own: on a busy machine a fetched picture can
    // be a few of its frames old, so a step may exceed the time by up to 100 ms (6 frames).
    auto numbered = read_numbered_clip(dir / "clip-1.mp4", 6);
    ASSERT_TRUE(numbered);
    EXPECT_NEAR(numbered->duration, 3.0, 0.2);
    EXPECT_EQ(numbered->width, 320u);
    EXPECT_EQ(numbered->height, 180u);
    EXPECT_GE(numbered->frames, 80u);
    EXPECT_LE(numbered->frames, 91u);
    EXPECT_EQ(numbered->unreadable, 0u);
    EXPECT_TRUE(numbered->in_step) << numbered->detail;
    EXPECT_EQ(numbered->median_step, 2u) << "30 frames a second of a 60 a second sender";
}

TEST_F(LensRecorderTest, AStreamingCameraIsLeftAsItWasExceptLookAtMe)
{
    start_vrchat();
    ASSERT_EQ(vrchat->command("camera set 2 1 0"), "ok");
    auto result = record_lens_clip(dir.path(), "clip-1", params(SelfieMode::None, CameraFlags { 2, true, false }));
    EXPECT_TRUE(std::filesystem::exists(clip_of(result).video));
    EXPECT_EQ(osc_messages(*vrchat, 1), (std::vector<std::string> { look_off }));
    EXPECT_EQ(vrchat->command("camera"), "camera 2 1 0");
}

TEST_F(LensRecorderTest, ALensSenderThatNeverAppearsRestoresOnlyStreaming)
{
    start_vrchat();
    ASSERT_EQ(vrchat->command("spout off"), "ok");
    auto env = fast_env();
    auto result = record_lens_clip(dir.path(), "clip-1", params(), env);
    auto const* error = std::get_if<LensRecordError>(&result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, LensRecordErrorKind::NoSender);
    EXPECT_EQ(error->error.text(), "Spout の sender \"VRCSender1\" が 3000 ミリ秒以内に見つかりませんでした（一覧: []）。VRChat の OSC が有効で、カメラが開いているか確認してください");
    EXPECT_EQ(osc_messages(*vrchat, 3), (std::vector<std::string> { mode_2, streaming_on, streaming_off }));
}

TEST_F(LensRecorderTest, ATextureNoAdapterOpensRestoresEverything)
{
    start_vrchat();
    velmarin::testing::ScriptedGraphics graphics;
    graphics.list = std::vector<platform::GraphicsAdapter> { { "Card A", std::nullopt, false }, { "Card B", std::nullopt, false } };
    graphics.no_texture = { 0, 1 };
    LensRecorderEnv env;
    env.graphics = &graphics;
    auto result = record_lens_clip(dir.path(), "clip-1", params(SelfieMode::None, CameraFlags { 0, false, true }), env);
    auto const* error = std::get_if<LensRecordError>(&result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, LensRecordErrorKind::GpuMismatch);
    EXPECT_EQ(osc_messages(*vrchat, 5), (std::vector<std::string> { mode_2, streaming_on, look_on, streaming_off, mode_0 }));
}

TEST_F(LensRecorderTest, AFirstModeMessageThatCannotBeSentRestoresNothing)
{
    auto result = record_lens_clip(dir.path(), "clip-1", LensRecordParams { 1500ms, {}, 0, SelfieMode::None });
    auto const* error = std::get_if<LensRecordError>(&result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, LensRecordErrorKind::Other);
    EXPECT_TRUE(error->error.text().starts_with("OSC を送れませんでした: ")) << error->error.text();
}

TEST_F(LensRecorderTest, TheFaceMirrorIsRecordedOverTheSameSpan)
{
    start_vrchat(true);
    auto result = record_lens_clip(dir.path(), "clip-1", params(SelfieMode::Simultaneous));
    auto const& clip = clip_of(result);
    ASSERT_TRUE(clip.selfie_video);
    EXPECT_EQ(*clip.selfie_video, dir / "clip-1-selfie.mp4");
    EXPECT_EQ(clip.selfie_poster, dir / "clip-1-selfie.jpg");
    EXPECT_EQ(clip.selfie_source, 1);
    EXPECT_FALSE(clip.selfie_failure);
    auto lens = read_numbered_clip(clip.video);
    auto face = read_numbered_clip(*clip.selfie_video);
    ASSERT_TRUE(lens && face);
    EXPECT_EQ(face->width, 720u) << "the face mirror is kept at 720 px";
    EXPECT_EQ(face->height, 404u);
    EXPECT_NEAR(lens->duration, 3.0, 0.2);
    // The 1280 × 720 face mirror's last frame comes as early as this machine's encoder lets it.
    EXPECT_GT(face->duration, 2.0);
    EXPECT_LT(face->duration, 3.2);
    auto poster = decode_picture_file(*clip.selfie_poster);
    ASSERT_TRUE(poster);
    auto const green = fakes::pattern_colour(fakes::PatternLook::FaceMirror);
    auto const bottom = (std::size_t(poster->height - 1) * poster->width) * 3;
    EXPECT_NEAR(poster->rgb[bottom + 1], green.green, 12) << "the face mirror's own picture";
}

TEST_F(LensRecorderTest, AMissingFaceMirrorKeepsTheLensClip)
{
    start_vrchat(false);
    auto env = fast_env();
    auto result = record_lens_clip(dir.path(), "clip-1", params(SelfieMode::Simultaneous), env);
    auto const& clip = clip_of(result);
    EXPECT_TRUE(std::filesystem::exists(clip.video));
    EXPECT_FALSE(clip.selfie_video);
    ASSERT_TRUE(clip.selfie_failure);
    EXPECT_EQ(*clip.selfie_failure, "Spout の sender \"VRCFaceCamSender\" が 3000 ミリ秒以内に見つかりませんでした（一覧: [\"VRCSender1\"]）。VRChat の OSC が有効で、カメラが開いているか確認してください");
    EXPECT_EQ(clip.selfie_failure_kind, 1);
    EXPECT_EQ(clip.selfie_source, 0);
    EXPECT_EQ(log.count("[selfie] 顔のミラーなしで録画します: Spout の sender \"VRCFaceCamSender\""), 1u);
}

// VRChat's Spout output stops once the lens and the face mirror are being recorded: both
// recordings fail, and neither leaves a file or writes one after the failure came back,
// whichever engines wrote them.
TEST_F(LensRecorderTest, RecordingsWhoseFramesStopLeaveNoFiles)
{
    struct Case {
        char const* name;
        char const* encoder; // VELMARIN_ENCODER
    };
    for (auto c : { Case { "first run: a software side copy beside the hardware road", nullptr }, Case { "software only", "cpu" } }) {
        SCOPED_TRACE(c.name);
        velmarin::testing::set_env("VELMARIN_ENCODER", c.encoder);
        start_vrchat(true);
        auto const opened_before = log.count("[enc] 書き出し: ");
        std::optional<LensRecordResult> result;
        std::thread recording([&] { result = record_lens_clip(dir.path(), "clip-1", params(SelfieMode::Simultaneous)); });
        // Both encoders are open (each after its poster): the frames stop.
        bool const opened = eventually([&] { return log.count("[enc] 書き出し: ") >= opened_before + 2; });
        EXPECT_TRUE(opened);
        EXPECT_EQ(vrchat->command("spout off"), "ok");
        recording.join();
        ASSERT_TRUE(opened);
        auto const* error = std::get_if<LensRecordError>(&*result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, LensRecordErrorKind::Other);
        EXPECT_TRUE(error->error.full_text().starts_with("Spout のフレームが取れなくなりました: ")) << error->error.full_text();
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string> {}) << "when the failure came back";
        ASSERT_TRUE(encoder_threads_ended());
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string> {}) << "once the encoder's threads ended";
        vrchat.reset();
    }
}

TEST_F(LensRecorderTest, ASequentialSelfieTurnsTheCameraAndChecksItCameBack)
{
    start_vrchat();
    auto result = record_lens_clip(dir.path(), "clip-1", params(SelfieMode::Sequential));
    auto const& clip = clip_of(result);
    ASSERT_TRUE(clip.selfie_video) << clip.selfie_failure.value_or("");
    EXPECT_EQ(clip.selfie_source, 2);
    EXPECT_FALSE(clip.view_may_have_changed);
    EXPECT_EQ(osc_messages(*vrchat, 7), (std::vector<std::string> { mode_2, streaming_on, look_on, look_off, look_off, streaming_off, mode_0 }));
    auto selfie = read_numbered_clip(*clip.selfie_video);
    ASSERT_TRUE(selfie);
    EXPECT_NEAR(selfie->duration, 1.5, 0.2);
    EXPECT_EQ(log.count("[look] 戻したあとの絵と最初の絵の違い: "), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "clip-1-check.mp4"));
    // The selfie shows the camera turned towards the player.
    auto poster = decode_picture_file(*clip.selfie_poster);
    ASSERT_TRUE(poster);
    auto const turned = fakes::pattern_colour(fakes::PatternLook::LensLookingAtPlayer);
    auto const bottom = (std::size_t(poster->height - 1) * poster->width) * 3;
    EXPECT_NEAR(poster->rgb[bottom], turned.red, 12);
}

TEST_F(LensRecorderTest, AFailedLookAtMeRestoreSkipsTheViewCheck)
{
    start_vrchat();
    auto env = fast_env();
    auto const real = osc_camera_messages();
    env.camera.look_at_me = [real](std::uint16_t port, bool on) -> Result<void> {
        if (!on)
            return fail("sendto: Network is unreachable");
        return real.look_at_me(port, on);
    };
    auto result = record_lens_clip(dir.path(), "clip-1", params(SelfieMode::Sequential), env);
    auto const& clip = clip_of(result);
    EXPECT_TRUE(clip.view_may_have_changed);
    EXPECT_EQ(log.count("[osc] LookAtMe を戻せませんでした: sendto: Network is unreachable"), 1u);
    EXPECT_EQ(log.count("[osc] LookAtMe の戻しの再送に失敗: sendto: Network is unreachable"), 1u);
    EXPECT_EQ(log.count("[look]"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "clip-1-check.mp4"));
}

TEST_F(LensRecorderTest, OpenLensCameraOpensOnlyAClosedCamera)
{
    start_vrchat();
    auto opened = open_lens_camera(vrchat->osc_port());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(*opened);
    EXPECT_EQ(osc_messages(*vrchat, 2), (std::vector<std::string> { mode_2, streaming_on }));
    EXPECT_EQ(log.count("[vr] カメラを開く: VRCSender1 が "), 1u);
    EXPECT_EQ(log.count("ミリ秒で出ました（開けた）"), 1u);

    auto again = open_lens_camera(vrchat->osc_port());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(osc_messages(*vrchat).size(), 2u) << "nothing sent when the sender is already there";
    EXPECT_EQ(log.count("[vr] カメラを開く: 送る前から VRCSender1 があるので、開きません"), 1u);
}

TEST_F(LensRecorderTest, OpenLensCameraGivesUpAfterTwoAndAHalfSeconds)
{
    start_vrchat();
    ASSERT_EQ(vrchat->command("spout off"), "ok");
    auto opened = open_lens_camera(vrchat->osc_port(), fast_env());
    ASSERT_TRUE(opened);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(osc_messages(*vrchat, 3), (std::vector<std::string> { mode_2, streaming_on, streaming_off }));
    EXPECT_EQ(log.count("[vr] カメラを開く: VRCSender1 が 2500 ミリ秒以内に出ませんでした（OSC では開けない）"), 1u);
    auto refused = open_lens_camera(0);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("OSC を送れませんでした: "));
}

TEST(ViewCheck, ADifferenceAboveFortyCountsAsChanged)
{
    std::vector<std::uint8_t> const base(1728, 100);
    std::vector<std::uint8_t> at_40(1728, 140);
    auto above = at_40;
    for (std::size_t i = 0; i < 173; ++i) // 173 / 1728 more: a mean of 40.1
        above[i] = 141;
    EXPECT_DOUBLE_EQ(thumbnail_difference(base, at_40), 40.0);
    EXPECT_FALSE(view_changed(thumbnail_difference(base, at_40)));
    EXPECT_GT(thumbnail_difference(base, above), 40.09);
    EXPECT_TRUE(view_changed(thumbnail_difference(base, above)));
    EXPECT_DOUBLE_EQ(thumbnail_difference(base, std::vector<std::uint8_t>(864, 0)), 50.0) << "over the shorter, by the first's length";
}

TEST(SelfieFailureKind, SortsByTheFailureText)
{
    EXPECT_EQ(selfie_failure_kind_of(std::nullopt), 255);
    EXPECT_EQ(selfie_failure_kind_of(std::string("Spout の sender \"VRCFaceCamSender\" が 3000 ミリ秒以内に見つかりませんでした")), 1);
    EXPECT_EQ(selfie_failure_kind_of(std::string("続けて撮る: Spout の受信を始められませんでした（時間切れ）")), 2);
    EXPECT_EQ(selfie_failure_kind_of(std::string("顔のミラーの録画が異常終了しました")), 2);
}

TEST(LensUnavailable, TravelsAsAnErrorAndComesBack)
{
    LensUnavailable const unavailable { LensFailKind::NoSender, "Spout の sender \"VRCSender1\" が…" };
    EXPECT_EQ(unavailable.display_text(), "カメラの映像を録れませんでした（no_sender: Spout の sender \"VRCSender1\" が…）");
    EXPECT_EQ(unavailable.debug_text(), R"(LensUnavailable { kind: NoSender, detail: "Spout の sender \"VRCSender1\" が…" })");
    auto error = unavailable.to_error(Error::message("cause")).context("録画できませんでした");
    auto back = lens_unavailable_of(error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, LensFailKind::NoSender);
    EXPECT_EQ(back->detail, unavailable.detail);
    EXPECT_FALSE(lens_unavailable_of(Error::message("other")));
    for (auto kind : { LensFailKind::NoPort, LensFailKind::OscStartFailed, LensFailKind::OscQueryError, LensFailKind::CameraClosed,
             LensFailKind::GpuMismatch, LensFailKind::CameraNotOpen, LensFailKind::EncoderStuck, LensFailKind::Other })
        EXPECT_EQ(lens_unavailable_of(LensUnavailable { kind, "x" }.to_error())->kind, kind) << lens_fail_kind_word(kind);
}
