// SPDX-License-Identifier: MIT
#include "core/encoder/clip_encoder.h"

#include "core/diag.h"
#include "core/encoder/encoder_verdict.h"
#include "support/eventually.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/thread_nice.h"
#include "support/video_frames.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::testing::encoder_setting;
using velmarin::testing::nice_of_threads;
using velmarin::testing::own_nice;
using velmarin::testing::probe_video;
using velmarin::testing::read_text;
using velmarin::testing::set_env;
using velmarin::testing::TempDir;

namespace {

// SetUp installs this as the current graphics card name. A stored verdict counts only for the name
// it was saved under, and the expected log lines contain the same text.
std::string const adapter = "Test GPU（ドライバー 31.0.15.5222）";

// Fills a frame with a byte pattern that depends on its index: byte 0 is 0 in frame 0, 13 in frame
// 1 and 26 in frame 2, so neighbouring frames differ in every byte. The width is widened before
// multiplying, which keeps the size out of 32-bit arithmetic.
std::vector<std::uint8_t> bgra_frame(std::uint32_t width, std::uint32_t height, std::uint32_t index)
{
    std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((i * 7 + index * 13) & 0xFF);
    return out;
}

// An engine that can be listed but not opened. The reason is captured by copy, so the engine may
// be used after this call has returned.
HardwareEngine declining_engine(std::string name, std::string reason)
{
    return { std::move(name), [reason](H264WriterSettings const&) -> Result<H264Writer> { return fail(reason); } };
}

// A stand-in graphics card encoder: the software writer under its own name. Notes how
// often it was opened and the nice value of the thread that opened it.
struct StandInEngine {
    // Shared and atomic because the opener runs on an encoder thread while the test reads the
    // numbers. Copies of the engine all count into the same place.
    std::shared_ptr<std::atomic<int>> opened { std::make_shared<std::atomic<int>>(0) };
    // Nice values run from -20 to 19, so -100 can only mean that no thread has opened the engine
    // yet.
    std::shared_ptr<std::atomic<int>> opener_nice { std::make_shared<std::atomic<int>>(-100) };

    HardwareEngine engine(std::string name) const
    {
        return { std::move(name), [opened = opened, nice = opener_nice](H264WriterSettings const& target) {
                    ++*opened;
                    *nice = own_nice();
                    return open_h264_writer(target.path, target.width, target.height, target.fps_num, 1, target.bit_rate);
                } };
    }
};

class ClipEncoderTest : public ::testing::Test {
protected:
    // Clears everything that could steer the choice of engine from outside the test: both
    // environment variables and the verdict held in memory. The verdict is then loaded from a new
    // folder without an encoder.json, so a test starts as a first run unless it stores something
    // itself.
    void SetUp() override
    {
        set_env("VELMARIN_ENCODER", nullptr);
        set_env("VELMARIN_FORCE_HW_ENCODER_HANG", nullptr);
        testing_hooks::set_gpu_adapter_name(adapter);
        testing_hooks::reset_encoder_verdict();
        set_diag_log_path(dir / "dual-recording.log");
        load_encoder_verdict(dir.path());
    }
    // Runs before the dir member is destroyed, so the log path is withdrawn while its folder still
    // exists.
    void TearDown() override
    {
        testing_hooks::clear_diag_log_path();
        testing_hooks::reset_encoder_verdict();
    }
    std::string log() { return read_text(dir / "dual-recording.log"); }
    bool logged(std::string const& text) { return log().find(text) != std::string::npos; }

    // Takes one clip through open, submit and finish. TRY returns the first error at once, so a
    // failed result may come from any of the three steps. Timestamps advance by 333'333 units of
    // 100 ns, about 33.3 ms a frame or 30 frames a second.
    Result<EncodedClip> record(std::filesystem::path const& path, EncoderOverride value, std::uint32_t frames,
        EncoderTimeLimits limits = {}, std::uint32_t width = 64, std::uint32_t height = 48)
    {
        auto encoder = TRY(open_clip_encoder(path, width, height, value, limits));
        for (std::uint32_t i = 0; i < frames; ++i)
            TRY(submit_frame(encoder, bgra_frame(width, height, i), std::int64_t(i) * 333'333));
        return finish_clip_encoder(std::move(encoder));
    }

    // Reads the verdict back from encoder.json rather than from memory, so it proves that the
    // verdict was written to disk. Text that does not parse counts as Unknown.
    Verdict stored_verdict()
    {
        auto text = read_text(dir / "encoder.json");
        auto parsed = parse_encoder_verdict(text);
        return parsed ? verdict_for_gpu(*parsed, adapter) : Verdict::Unknown;
    }

    // Waits (at most 10 s) for a background deletion.
    static bool gone_soon(std::filesystem::path const& path)
    {
        return velmarin::testing::eventually([&] { return !std::filesystem::exists(path); }, 10s, 25ms);
    }

    // Short limits for the runs that wait out a stuck hardware engine.
    static EncoderTimeLimits short_limits() { return { 300ms, 400ms, 20'000ms, 1'000ms }; }

    // A new folder for each test, holding the clips, the log and encoder.json, so a verdict
    // learned in one test cannot reach the next.
    TempDir dir;
};

}

// A recognised encoder word wins over the hang switch: "gpu" with "only" gives Hardware. An
// unknown word such as "fast" is ignored and the hang switch decides. Encoder words are trimmed
// and matched in any case, while the hang switch is trimmed but case-sensitive, so "YES" has no
// effect.
TEST_F(ClipEncoderTest, OverrideComesFromTheEnvironment)
{
    struct Case {
        char const* encoder;
        char const* hang;
        EncoderOverride expected;
    };
    std::vector<Case> const cases {
        { nullptr, nullptr, EncoderOverride::None },
        { " CPU ", nullptr, EncoderOverride::Software },
        { "sw", nullptr, EncoderOverride::Software },
        { "Software", nullptr, EncoderOverride::Software },
        { "\tHW\n", nullptr, EncoderOverride::Hardware },
        { "gpu", "only", EncoderOverride::Hardware },
        { "hardware", nullptr, EncoderOverride::Hardware },
        { "fast", "yes", EncoderOverride::HangHardware },
        { nullptr, "YES", EncoderOverride::None },
        { nullptr, " yes ", EncoderOverride::HangHardware },
        { nullptr, "1", EncoderOverride::HangHardware },
        { nullptr, "true", EncoderOverride::HangHardware },
        { nullptr, "only", EncoderOverride::HangHardwareOnly },
        { nullptr, "ONLY", EncoderOverride::None },
        { "\xFF"
          "cpu",
            nullptr, EncoderOverride::None },
    };
    for (auto const& c : cases) {
        // Both variables are set in every round, with null meaning unset, so a value from the
        // previous case cannot leak into this one.
        set_env("VELMARIN_ENCODER", c.encoder);
        set_env("VELMARIN_FORCE_HW_ENCODER_HANG", c.hang);
        EXPECT_EQ(encoder_override_from_env(), c.expected)
            << (c.encoder ? c.encoder : "(unset)") << " / " << (c.hang ? c.hang : "(unset)");
    }
}

// Without an override the stored verdict decides: HwOk gives the card alone, HwHangs the CPU
// alone, and anything else writes both ways. A verdict for another driver version counts as
// unknown. Software and Hardware overrule the verdict, and HangHardware asks for the copy even
// after HwOk, since the simulated hang needs a file to fall back on.
TEST_F(ClipEncoderTest, ModeFollowsTheOverrideAndThisAdaptersVerdict)
{
    struct Case {
        std::string name;
        std::optional<EncoderVerdict> stored;
        EncoderOverride value;
        EncoderMode expected;
    };
    std::vector<Case> const cases {
        { "first run", std::nullopt, EncoderOverride::None, EncoderMode::GpuWithCpuCopy },
        { "unknown", EncoderVerdict { adapter, Verdict::Unknown, 1, {} }, EncoderOverride::None, EncoderMode::GpuWithCpuCopy },
        { "hw_ok", EncoderVerdict { adapter, Verdict::HwOk, 1, {} }, EncoderOverride::None, EncoderMode::Gpu },
        { "hw_ok under the hang switch", EncoderVerdict { adapter, Verdict::HwOk, 1, {} }, EncoderOverride::HangHardware, EncoderMode::GpuWithCpuCopy },
        { "hw_hangs", EncoderVerdict { adapter, Verdict::HwHangs, 1, 12000 }, EncoderOverride::None, EncoderMode::Cpu },
        { "hw_hangs of another driver", EncoderVerdict { "Test GPU（ドライバー 30.0）", Verdict::HwHangs, 1, 12000 }, EncoderOverride::None, EncoderMode::GpuWithCpuCopy },
        { "software", EncoderVerdict { adapter, Verdict::HwOk, 1, {} }, EncoderOverride::Software, EncoderMode::Cpu },
        { "hardware", EncoderVerdict { adapter, Verdict::HwHangs, 1, 1 }, EncoderOverride::Hardware, EncoderMode::Gpu },
        { "hang only", std::nullopt, EncoderOverride::HangHardwareOnly, EncoderMode::Gpu },
    };
    for (auto const& c : cases) {
        {
            // The inner block ends the guard's life before choose_encoder_mode runs, so the mode
            // is not chosen while the store is still held.
            auto guard = lock_encoder_verdict();
            guard.store() = VerdictStore { std::nullopt, c.stored.value_or(EncoderVerdict {}) };
        }
        EXPECT_EQ(choose_encoder_mode(c.value, adapter), c.expected) << c.name;
    }
}

TEST(CpuOutputPath, IsTheSideFileInTheSameFolder)
{
    EXPECT_EQ(cpu_output_path("/clips/clip-20240101.mp4"), std::filesystem::path("/clips/clip-20240101-cpu.mp4"));
    // A leading dot belongs to the file name, so std::filesystem sees the stem ".mp4" and no
    // extension, and the suffix goes after the whole name.
    EXPECT_EQ(cpu_output_path("/clips/.mp4"), std::filesystem::path("/clips/.mp4-cpu.mp4"));
    // A path ending in a slash has no file name at all, so "clip" takes its place.
    EXPECT_EQ(cpu_output_path("/clips/"), std::filesystem::path("/clips/clip-cpu.mp4"));
}

// The padded value goes through the real environment parser, so this covers the way from the
// variable to the finished file. The expected log texts stop just before the measured times, which
// differ from run to run.
TEST_F(ClipEncoderTest, SoftwareOverrideWritesTheClipWithTheCpu)
{
    set_env("VELMARIN_ENCODER", " CPU ");
    auto const path = dir / "clip.mp4";
    auto clip = record(path, encoder_override_from_env(), 6);
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->path, path);
    EXPECT_EQ(clip->engine, "CPU");
    EXPECT_TRUE(logged("[enc] 書き出し: CPU（64x48・" + adapter + "・CPU 側 libx264・試験の切り替え Software・"));
    EXPECT_TRUE(logged("[enc] 仕上げます: CPU（6 コマ・NV12 への変換 計 "));
    EXPECT_TRUE(logged("[enc] CPU の仕上げ: 終わりました（6 コマ・"));
    auto video = probe_video(path);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->frame_pts.size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(dir / "encoder.json")) << "no hardware engine, no verdict";
}

// Pins both sides of the limit: four frames make finishing fail, five give a usable clip. The
// limit belongs to the software file; a clip written by the hardware engine alone passes with
// three frames in other tests here.
TEST_F(ClipEncoderTest, SoftwareCopyNeedsFiveFrames)
{
    struct Case {
        std::uint32_t frames;
        bool usable;
    };
    for (auto const& c : std::vector<Case> { { 4, false }, { 5, true } }) {
        auto const path = dir / ("clip" + std::to_string(c.frames) + ".mp4");
        auto clip = record(path, EncoderOverride::Software, c.frames);
        EXPECT_EQ(clip.has_value(), c.usable) << c.frames;
        if (!clip) {
            EXPECT_EQ(clip.error().full_text(), "エンコードの終了に失敗しました") << c.frames;
        }
    }
}

// NV12 stores colour at half the width and height, so an odd width such as 63 cannot be converted.
// Opening still succeeds and the refusal comes with the first frame, so callers have to check the
// result of submit_frame too.
TEST_F(ClipEncoderTest, OddSizesAreRefusedWhereTheSoftwareEngineRuns)
{
    // With None and no stored verdict the choice would be both engines, but the card encoder
    // cannot be opened at this size, so the encoder falls back to the CPU mode and logs why.
    for (auto value : { EncoderOverride::Software, EncoderOverride::None }) {
        auto encoder = open_clip_encoder(dir / "odd.mp4", 63, 48, value);
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->mode, EncoderMode::Cpu) << "an odd size cannot be opened by the hardware engine either";
        auto submitted = submit_frame(*encoder, bgra_frame(63, 48, 0), 0);
        ASSERT_FALSE(submitted);
        EXPECT_EQ(submitted.error().full_text(), "フレームの大きさが合いません");
    }
    auto short_frame = open_clip_encoder(dir / "short.mp4", 64, 48, EncoderOverride::Software);
    ASSERT_TRUE(short_frame);
    // 100 bytes against the 64 x 48 x 4 = 12288 that the frame needs.
    EXPECT_EQ(submit_frame(*short_frame, std::vector<std::uint8_t>(100), 0).error().full_text(), "フレームの大きさが合いません");
    EXPECT_TRUE(logged("[enc] GPU のエンコーダーを作れないので、CPU で書きます: フレームの大きさが合いません"));
}

// Two recordings in a row. The first writes with both engines, keeps the card's file and stores
// HwOk; the second finds that verdict and uses the card alone.
TEST_F(ClipEncoderTest, FirstRunKeepsTheHardwareFileAndLearnsHwOk)
{
    auto const path = dir / "clip.mp4";
    auto clip = record(path, EncoderOverride::None, 10);
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->path, path);
    EXPECT_EQ(clip->engine, "GPU");
    EXPECT_TRUE(logged("[enc] 書き出し: GPU（CPU でも裏で書く）（64x48・" + adapter + "・"));
    EXPECT_TRUE(logged("[enc] GPU の仕上げ: 終わりました（"));
    // The deletion runs in the background after finishing has returned, so the test polls instead
    // of checking once.
    EXPECT_TRUE(gone_soon(dir / "clip-cpu.mp4")) << "the side copy is discarded";
    EXPECT_EQ(stored_verdict(), Verdict::HwOk);
    auto video = probe_video(path);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->frame_pts.size(), 10u);

    // Three frames are too few for a software file, so success here also shows that the clip did
    // not depend on a CPU copy.
    auto next = record(dir / "next.mp4", EncoderOverride::None, 3);
    ASSERT_TRUE(next);
    EXPECT_TRUE(logged("[enc] 書き出し: GPU（64x48・" + adapter + "・"));
    EXPECT_FALSE(std::filesystem::exists(dir / "next-cpu.mp4"));
}

// With no CPU copy to fall back on, a stuck engine costs this clip, and the stored verdict spares
// the next one. The same waiting time has to appear in the error, the log line and encoder.json.
TEST_F(ClipEncoderTest, HangOnlyGivesUpAndRemembersHwHangs)
{
    set_env("VELMARIN_FORCE_HW_ENCODER_HANG", "only");
    auto clip = record(dir / "clip.mp4", encoder_override_from_env(), 5, short_limits());
    ASSERT_FALSE(clip);
    auto const text = clip.error().full_text();
    EXPECT_TRUE(text.starts_with("GPU のエンコーダーが終わりません（")) << text;
    EXPECT_TRUE(text.ends_with(" ms）。次の 1 本からは CPU で書きます")) << text;
    // The full-width bracket takes three bytes in UTF-8, so adding 3 lands on the first digit.
    // stoul then stops at the space before "ms".
    auto const waited = std::stoul(text.substr(text.find("（") + 3));
    // 400 ms is the second value of short_limits(). The engine must be given at least that long
    // before it is declared stuck.
    EXPECT_GE(waited, 400u);
    EXPECT_TRUE(logged("[spout] GPU のエンコーダーが終わりません（" + std::to_string(waited) + " ms）。このスレッドは切り離します"));
    EXPECT_EQ(stored_verdict(), Verdict::HwHangs);
    auto parsed = parse_encoder_verdict(read_text(dir / "encoder.json"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->waited_ms, waited);

    // The next clip of this PC goes to the software engine.
    set_env("VELMARIN_FORCE_HW_ENCODER_HANG", nullptr);
    // The hang switch is off by now, so only the remembered verdict can lead to the CPU mode.
    auto next = open_clip_encoder(dir / "next.mp4", 64, 48, encoder_override_from_env());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->mode, EncoderMode::Cpu);
}

// The returned path is the side file, not the path asked for, so a caller must go on with
// clip->path. The clip is saved, yet the hang is still remembered as HwHangs.
TEST_F(ClipEncoderTest, HangWithACopyUsesTheSoftwareSideFile)
{
    set_env("VELMARIN_FORCE_HW_ENCODER_HANG", "yes");
    auto const path = dir / "clip-1.mp4";
    auto clip = record(path, encoder_override_from_env(), 6, short_limits());
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->engine, "CPU");
    EXPECT_EQ(clip->path, dir / "clip-1-cpu.mp4");
    EXPECT_TRUE(logged("[enc] CPU で書いた方を使います（" + (dir / "clip-1-cpu.mp4").string() + "）"));
    EXPECT_TRUE(logged("試験の切り替え HangHardware"));
    EXPECT_EQ(stored_verdict(), Verdict::HwHangs);
    auto video = probe_video(clip->path);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->frame_pts.size(), 6u);
}

// Each road converts the frames once and its file shows them the right way up: the CPU
// road alone, the graphics card road alone, and the first recording's pair, whose CPU copy
// takes the card road's converted frames. Every road's software encoder runs with the clip
// encoders' settings.
TEST_F(ClipEncoderTest, EveryRoadWritesTheSamePicturesTheRightWayUp)
{
    constexpr std::uint32_t width = 64;
    constexpr std::uint32_t height = 48;
    constexpr std::uint32_t frames = 6;
    // Stored bottom-up: the first rows in memory are the picture's dark bottom half; the
    // top half gets lighter frame by frame.
    auto frame = [](std::uint32_t index) {
        std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4, 16);
        // The brighter half goes from 150 in frame 0 to 150 + 15 x 5 = 225 in frame 5, which still
        // fits a byte.
        std::fill(bgra.begin() + bgra.size() / 2, bgra.end(), static_cast<std::uint8_t>(150 + 15 * index));
        return bgra;
    };
    struct Road {
        char const* name;
        char const* hang;
        EncoderOverride value;
        char const* engine;
    };
    // The card road runs the software encoder, as on a PC without a graphics card encoder,
    // so all three files hold the same pictures.
    ClipEngines no_card;
    // With no card engines listed, the card road falls back to the software encoder but still
    // reports "GPU": the engine name tells the road, not the encoder behind it.
    no_card.hardware.clear();
    std::vector<std::vector<std::vector<std::uint8_t>>> pictures;
    for (Road const road : { Road { "cpu", nullptr, EncoderOverride::Software, "CPU" },
             Road { "card", nullptr, EncoderOverride::Hardware, "GPU" },
             Road { "pair", "yes", EncoderOverride::HangHardware, "CPU" } }) {
        SCOPED_TRACE(road.name);
        set_env("VELMARIN_FORCE_HW_ENCODER_HANG", road.hang);
        // Forgets what the previous road taught, so its outcome cannot influence the mode of this
        // one.
        testing_hooks::reset_encoder_verdict();
        auto const path = dir / (std::string(road.name) + ".mp4");
        auto encoder = open_clip_encoder(path, width, height, road.value, short_limits(), no_card);
        ASSERT_TRUE(encoder) << encoder.error().full_text();
        for (std::uint32_t i = 0; i < frames; ++i)
            ASSERT_TRUE(submit_frame(*encoder, frame(i), std::int64_t(i) * 333'333));
        auto clip = finish_clip_encoder(std::move(*encoder));
        ASSERT_TRUE(clip) << clip.error().full_text();
        EXPECT_EQ(clip->engine, road.engine);
        // Read back from the finished file, so this checks the settings the encoder really ran
        // with. A single thread also helps the three files come out identical.
        EXPECT_EQ(encoder_setting(clip->path, "subme"), "1") << "the clip encoders' quick search";
        EXPECT_EQ(encoder_setting(clip->path, "threads"), "1");
        auto decoded = velmarin::testing::decode_clip(clip->path, width, height);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->frames.size(), frames);
        // The reference stays valid because pictures does not grow again until the next road.
        auto& seen = pictures.emplace_back();
        for (std::uint32_t i = 0; i < frames; ++i) {
            auto const& grey = decoded->frames[i].grey;
            // Samples the middle column four rows below the top edge: 64 x 4 + 32 = 288. The lower
            // sample is in row 44, at 64 x 44 + 32 = 2848. Both lie well away from the border
            // between the halves.
            std::uint8_t const top = grey[std::size_t(width) * 4 + width / 2];
            std::uint8_t const bottom = grey[std::size_t(width) * (height - 4) + width / 2];
            // The source values are at least 150 above and 16 below, so 120 and 40 leave room for
            // colour conversion and lossy coding while a flipped picture still fails.
            EXPECT_GT(top, 120) << "frame " << i;
            EXPECT_LT(bottom, 40) << "frame " << i;
            if (i > 0) {
                // Each frame is lighter than the one before, so a repeated or swapped frame would
                // break the rise.
                EXPECT_GT(top, seen.back()[std::size_t(width) * 4 + width / 2]) << "frame " << i;
            }
            seen.push_back(grey);
        }
    }
    ASSERT_EQ(pictures.size(), 3u);
    // Exact equality is possible because the same encoder with the same settings receives the same
    // converted frames on each road. An extra or different conversion on one road would show up
    // here.
    EXPECT_EQ(pictures[1], pictures[0]);
    EXPECT_EQ(pictures[2], pictures[0]);
}

// Only the mode without a CPU copy accepts surfaces. The timestamps start at 5'000'000 instead of
// 0, so a clip need not begin at time zero.
TEST_F(ClipEncoderTest, SurfacesGoOnlyToAHardwareOnlyEncoder)
{
    auto encoder = open_clip_encoder(dir / "s.mp4", 64, 48, EncoderOverride::Hardware);
    ASSERT_TRUE(encoder);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(submit_gpu_surface(*encoder, GpuSurface { bgra_frame(64, 48, i), 64, 48 }, 5'000'000 + i * 333'333));
    EXPECT_EQ(encoder->frames, 0u) << "surfaces are not counted as converted frames";
    // Half the width is refused, but the encoder stays usable: the finished clip holds exactly the
    // three accepted surfaces.
    auto wrong = submit_gpu_surface(*encoder, GpuSurface { bgra_frame(32, 48, 0), 32, 48 }, 6'000'000);
    EXPECT_FALSE(wrong);
    auto clip = finish_clip_encoder(std::move(*encoder));
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->engine, "GPU");
    auto video = probe_video(clip->path);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->frame_pts.size(), 3u);

    auto software = open_clip_encoder(dir / "c.mp4", 64, 48, EncoderOverride::Software);
    ASSERT_TRUE(software);
    EXPECT_FALSE(submit_gpu_surface(*software, GpuSurface { bgra_frame(64, 48, 0), 64, 48 }, 0));
}

// Leaving the inner block destroys the encoder without finish_clip_encoder, as when a recording is
// abandoned. Destruction alone has to get the side file deleted, and that happens in the
// background.
TEST_F(ClipEncoderTest, DroppedEncoderRemovesItsSideFile)
{
    {
        auto encoder = open_clip_encoder(dir / "dropped.mp4", 64, 48, EncoderOverride::None);
        ASSERT_TRUE(encoder);
        ASSERT_TRUE(submit_frame(*encoder, bgra_frame(64, 48, 0), 0));
    }
    EXPECT_TRUE(gone_soon(dir / "dropped-cpu.mp4"));
}

// The folder "missing" does not exist, so the file cannot be created. That is found out on the
// engine's thread after opening has returned, and it reaches the recorder through a later
// submit_frame.
TEST_F(ClipEncoderTest, SoftwareEngineEndingDuringTheRecordingFailsTheNextFrame)
{
    auto encoder = open_clip_encoder(dir / "missing" / "clip.mp4", 64, 48, EncoderOverride::Software);
    ASSERT_TRUE(encoder) << "the engine's thread starts; the file fails inside it";
    Result<void> submitted;
    // Frames may be accepted until the engine has stopped, hence up to 40 tries. The loop ends at
    // the first error so that a later call cannot overwrite it.
    for (int i = 0; i < 40 && submitted; ++i)
        submitted = submit_frame(*encoder, bgra_frame(64, 48, i), i * 333'333);
    ASSERT_FALSE(submitted);
    EXPECT_TRUE(submitted.error().full_text().starts_with("CPU の書き出しに失敗: MFCreateSinkWriterFromURL: "))
        << submitted.error().full_text();
}

// The log line has to name the encoder that really writes, also where the card engine declines and
// libx264 takes over on the card road.
TEST_F(ClipEncoderTest, WritingLineNamesTheEncoderOfEachRoad)
{
    struct Case {
        std::string name;
        EncoderOverride value;
        bool hardware_opens;
        std::string line;
        std::string engine;
    };
    std::vector<Case> const cases {
        { "first run on a card encoder", EncoderOverride::None, true,
            "[enc] 書き出し: GPU（CPU でも裏で書く）（64x48・" + adapter + "・GPU 側 stand-in-card・CPU 側 libx264・", "GPU" },
        { "hardware only without a card encoder", EncoderOverride::Hardware, false,
            "[enc] 書き出し: GPU（64x48・" + adapter + "・GPU 側 libx264・試験の切り替え Hardware・", "GPU" },
        { "software", EncoderOverride::Software, true,
            "[enc] 書き出し: CPU（64x48・" + adapter + "・CPU 側 libx264・試験の切り替え Software・", "CPU" },
    };
    for (auto const& c : cases) {
        // The first case may leave a verdict in the folder that is loaded again here. The later
        // cases carry a Hardware or Software override, which outranks it.
        testing_hooks::reset_encoder_verdict();
        load_encoder_verdict(dir.path());
        StandInEngine card;
        ClipEngines engines;
        engines.hardware = { c.hardware_opens ? card.engine("stand-in-card") : declining_engine("stand-in-card", "デバイスがありません") };
        // The override's number keeps the two "GPU" cases from writing to the same file.
        auto const path = dir / (c.engine + std::to_string(static_cast<int>(c.value)) + ".mp4");
        auto encoder = open_clip_encoder(path, 64, 48, c.value, {}, engines);
        ASSERT_TRUE(encoder) << c.name << ": " << encoder.error().full_text();
        for (std::uint32_t i = 0; i < 6; ++i)
            ASSERT_TRUE(submit_frame(*encoder, bgra_frame(64, 48, i), std::int64_t(i) * 333'333)) << c.name;
        auto clip = finish_clip_encoder(std::move(*encoder));
        ASSERT_TRUE(clip) << c.name << ": " << clip.error().full_text();
        EXPECT_EQ(clip->engine, c.engine) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name << "\n"
                                    << log();
        // The card is opened once where it works and its road is used. The software case must not
        // touch it, and the declining engine has no counter, so both of those expect 0.
        EXPECT_EQ(card.opened->load(), c.hardware_opens && c.value != EncoderOverride::Software ? 1 : 0) << c.name;
        auto video = probe_video(clip->path);
        ASSERT_TRUE(video) << c.name;
        EXPECT_EQ(video->frame_pts.size(), 6u) << c.name;
    }
    EXPECT_TRUE(logged("[enc] GPU のエンコーダーを開けないので、GPU 側は libx264 で書きます: stand-in-card: デバイスがありません"));
}

TEST_F(ClipEncoderTest, BothRoadsEncodeBelowTheCallersPriority)
{
    StandInEngine card;
    auto cpu_nice = std::make_shared<std::atomic<int>>(-100);
    ClipEngines engines;
    engines.hardware = { card.engine("stand-in-card") };
    // Notes the nice value on the engine's own thread and then hands over to the real writer, so
    // the recording runs as usual.
    engines.cpu_main = [cpu_nice](H264WriterSettings settings, ChannelReceiver<CpuFrame> frames, ChannelSender<CpuWriteResult> result) {
        *cpu_nice = own_nice();
        cpu_writer_main(std::move(settings), std::move(frames), std::move(result));
    };
    int const caller = own_nice();
    // A higher nice value means a lower priority. From a normal 0 the encoders go to 5; a caller
    // already at 10 keeps 10, because the encoders must not run ahead of it.
    int const lowered = std::max(caller, 5);
    auto encoder = open_clip_encoder(dir / "clip.mp4", 320, 180, EncoderOverride::None, {}, engines);
    ASSERT_TRUE(encoder);
    ASSERT_EQ(encoder->mode, EncoderMode::GpuWithCpuCopy);
    for (std::uint32_t i = 0; i < 10; ++i)
        ASSERT_TRUE(submit_frame(*encoder, bgra_frame(320, 180, i), std::int64_t(i) * 333'333));
    EXPECT_EQ(card.opener_nice->load(), lowered) << "the hardware road opens its encoder below normal";
    EXPECT_EQ(cpu_nice->load(), lowered) << "the software road opens its encoder below normal";
    EXPECT_EQ(own_nice(), caller) << "the recorder keeps its own priority";
    // The encoders' own threads carry the name of the thread that started them.
    for (std::string const prefix : { "velmarin-gpu-tr", "velmarin-cpu-en" }) {
        // Has to happen before finishing, while the encoder threads are still alive. The check for
        // an empty list keeps the loop below from passing without having looked at a thread.
        auto const values = nice_of_threads(prefix);
        EXPECT_FALSE(values.empty()) << prefix;
        for (int value : values)
            EXPECT_EQ(value, lowered) << prefix;
    }
    auto clip = finish_clip_encoder(std::move(*encoder));
    ASSERT_TRUE(clip) << clip.error().full_text();
}

// The software engine slowed to well below real time while every processor of the test is
// busy at normal priority: the recorder is held back by the 24-frame channel instead of
// queueing without end, no frame is lost, finishing stays inside its 20 s and the whole
// recording inside the capture flow's 40 s.
TEST_F(ClipEncoderTest, SlowedSoftwareEngineUnderLoadKeepsTheChannelAndTheLimits)
{
    // One frame arrives every 33 ms and one leaves every 50 ms, so about a third of a frame piles
    // up per step. The 24 places fill after roughly 70 frames, and 90 are enough to reach the
    // point where the recorder is held back.
    constexpr std::uint32_t frames = 90;
    constexpr std::int64_t capture_flow_limit_ms = 40'000;
    constexpr auto slowed_by = 50ms; // per frame, against 33 ms between frames
    auto taken = std::make_shared<std::atomic<std::uint32_t>>(0);
    ClipEngines engines;
    engines.cpu_main = [taken, slowed_by](H264WriterSettings settings, ChannelReceiver<CpuFrame> frames_in,
                           ChannelSender<CpuWriteResult> result) {
        // Between the encoder's channel and the real writer: takes a frame, dawdles, hands it on.
        auto [inner_tx, inner_rx] = make_channel<CpuFrame>(1);
        // Held through shared pointers because the thread's lambda is not mutable: channel ends
        // captured by value would be const and could not be moved out.
        auto rx = std::make_shared<ChannelReceiver<CpuFrame>>(std::move(inner_rx));
        auto tx = std::make_shared<ChannelSender<CpuWriteResult>>(std::move(result));
        std::thread writer([settings, rx, tx] { cpu_writer_main(settings, std::move(*rx), std::move(*tx)); });
        while (auto frame = frames_in.receive()) {
            // Counted before the pause, so the frame being delayed no longer counts as waiting in
            // the channel.
            ++*taken;
            std::this_thread::sleep_for(slowed_by);
            if (inner_tx.send(std::move(*frame)))
                break;
        }
        // Closing comes before joining: the writer reads until its channel ends, so joining first
        // would wait forever.
        inner_tx.close();
        writer.join();
    };

    // Two processors, each kept busy by a thread of normal priority.
    cpu_set_t all;
    // Keeps the original set of processors so that it can be restored at the end.
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++picked;
        }
    }
    // Must come before any thread is started. New threads inherit the set, so the load threads and
    // the encoder compete for the same two processors.
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    std::atomic<bool> stop { false };
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i) {
        load.emplace_back([&stop] {
            // Volatile keeps the compiler from removing the otherwise useless work.
            volatile std::uint64_t spin = 0;
            while (!stop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    }

    auto const started = std::chrono::steady_clock::now();
    auto encoder = open_clip_encoder(dir / "slow.mp4", 320, 180, EncoderOverride::Software, {}, engines);
    ASSERT_TRUE(encoder);
    std::uint32_t most_waiting = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Waits for a fixed point in time instead of a fixed pause, so time lost in a blocked
        // submit_frame does not shift the later frames. A late frame goes out at once.
        std::this_thread::sleep_until(started + std::chrono::milliseconds(33 * i));
        ASSERT_TRUE(submit_frame(*encoder, bgra_frame(320, 180, i), std::int64_t(i) * 333'333)) << i;
        // Frames handed over minus frames taken out: with 72 submitted and 48 taken, 24 are
        // waiting. The engine cannot take more than was submitted, so the unsigned subtraction
        // does not wrap here.
        most_waiting = std::max(most_waiting, i + 1 - taken->load());
    }
    auto const finishing = std::chrono::steady_clock::now();
    auto clip = finish_clip_encoder(std::move(*encoder));
    auto const ended = std::chrono::steady_clock::now();
    // The load ends and the processors are restored before the clip is checked, because a failing
    // ASSERT leaves the test at once and would carry the restriction into later tests.
    stop = true;
    for (auto& thread : load)
        thread.join();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);

    ASSERT_TRUE(clip) << clip.error().full_text();
    // The channel holds 24; the frame being taken out may not be counted yet.
    EXPECT_LE(most_waiting, 25u);
    // The lower bound keeps the test meaningful: if the channel had not nearly filled, the upper
    // bound would prove nothing about holding the recorder back.
    EXPECT_GE(most_waiting, 20u) << "the slowed engine really fell behind";
    EXPECT_LT(ended - finishing, 20s);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count(), capture_flow_limit_ms);
    auto video = probe_video(clip->path);
    ASSERT_TRUE(video);
    // All 90 frames must be in the file, so being held back delays frames but does not drop them.
    EXPECT_EQ(video->frame_pts.size(), frames);
}
