// SPDX-License-Identifier: MIT
#include "core/small_video/h264_writer.h"

#include "core/thread.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::encoder_setting;
using velmarin::testing::make_nv12_frame;
using velmarin::testing::probe_video;
using velmarin::testing::TempDir;
using velmarin::testing::top_level_boxes;

namespace {

// Runs the writer thread over the frames that `feed` sends, and returns its one result.
template<typename Feed>
CpuWriteResult run_writer(H264WriterSettings settings, Feed feed)
{
    // The test keeps the sender of the frame channel and the receiver of the result channel; the
    // other two ends go to the writer thread.
    auto [frame_tx, frame_rx] = make_channel<CpuFrame>(24);
    auto [result_tx, result_rx] = make_channel<CpuWriteResult>();
    // Captures made by copy are const inside the lambda, so the channel ends could not be moved
    // out of it directly. Through shared pointers they can, and cpu_writer_main becomes their
    // owner.
    auto rx = std::make_shared<ChannelReceiver<CpuFrame>>(std::move(frame_rx));
    auto tx = std::make_shared<ChannelSender<CpuWriteResult>>(std::move(result_tx));
    auto thread = spawn_thread("velmarin-cpu-encoder", [settings, rx, tx] {
        cpu_writer_main(settings, std::move(*rx), std::move(*tx));
    });
    feed(frame_tx);
    // Closing the channel tells the writer that no more frames come. It has to happen before the
    // wait for the result, or the writer would go on waiting for frames and this function for the
    // writer.
    frame_tx.close();
    auto result = result_rx.receive();
    thread.join();
    EXPECT_TRUE(result.has_value()) << "the writer sends exactly one result";
    // EXPECT_TRUE does not stop the function, so a missing result is turned into an error here
    // rather than dereferenced below.
    if (!result)
        return fail("no result");
    return std::move(*result);
}

}

TEST(CpuWriter, WritesH264MainWithStrictlyIncreasingTimesAndTheIndexFirst)
{
    TempDir dir;
    H264WriterSettings settings { dir / "clip.mp4", 1280, 720, 30, 1, 3'000'000 };
    // The integer division i / 2 gives frames 0 and 1 the time 1,000,000 and frames 2 and 3 the
    // time 1,666,666. The stream also starts well after zero.
    auto result = run_writer(settings, [](ChannelSender<CpuFrame>& tx) {
        // Pairs of frames share a time stamp, as a recorder that stamps late can produce.
        for (std::uint32_t i = 0; i < 90; ++i)
            ASSERT_FALSE(tx.send(CpuFrame { make_nv12_frame(1280, 720, i), 1'000'000 + std::int64_t(i / 2) * 666'666 }));
    });
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->frames, 90u);
    EXPECT_EQ(result->file_bytes, std::filesystem::file_size(settings.path));

    auto video = probe_video(settings.path);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->profile, "Main");
    EXPECT_EQ(video->width, 1280u);
    EXPECT_EQ(video->height, 720u);
    ASSERT_EQ(video->frame_pts.size(), 90u);
    // The frames came in with equal times in pairs, so a strict order here means that the writer
    // moved the duplicates apart instead of dropping them; the count of 90 above shows none was
    // lost.
    for (std::size_t i = 1; i < video->frame_pts.size(); ++i)
        EXPECT_LT(video->frame_pts[i - 1], video->frame_pts[i]) << "frame " << i;

    // In an MP4, moov holds the index and mdat the coded frames. With moov first, a player can
    // start before it has the whole file.
    auto boxes = top_level_boxes(settings.path);
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
    // After a successful write only the final name may be left in the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "clip.mp4.tmp"));
}

TEST(CpuWriter, TheQuickSearchRefinesOnceWhereThePresetRefinesTwice)
{
    TempDir dir;
    struct Case {
        char const* name;
        SoftwareEncoding software;
        char const* subme;
    };
    // Only the software settings differ between the two cases. Each writes to a file of its own
    // name, so the second cannot read back the first one's settings.
    for (Case const c : { Case { "preset", {}, "2" }, Case { "quick", { .threads = 1, .quick_search = true }, "1" } }) {
        SCOPED_TRACE(c.name);
        H264WriterSettings settings { dir / (std::string(c.name) + ".mp4"), 64, 48, 30, 1, 500'000, {}, c.software };
        auto result = run_writer(settings, [](ChannelSender<CpuFrame>& tx) {
            for (std::uint32_t i = 0; i < 5; ++i)
                ASSERT_FALSE(tx.send(CpuFrame { make_nv12_frame(64, 48, i), std::int64_t(i) * 333'333 }));
        });
        ASSERT_TRUE(result) << result.error().full_text();
        // subme is x264's level of subpixel refinement, read back from the written file, so this
        // checks what the encoder really used and not what was asked for.
        EXPECT_EQ(encoder_setting(settings.path, "subme"), c.subme);
        EXPECT_EQ(encoder_setting(settings.path, "me"), "hex") << "the rest stays the preset's";
    }
}

TEST(CpuWriter, GivesEachFrameBufferBackForTheNextFrame)
{
    TempDir dir;
    // NV12 has one byte of brightness per pixel and half as much again for colour: 64 * 48 * 3 / 2
    // = 4,608 bytes.
    std::size_t const frame_bytes = 64 * 48 * 3 / 2;
    auto buffers = std::make_shared<FramePool>(frame_bytes, 4);
    H264WriterSettings settings { dir / "pooled.mp4", 64, 48, 30, 1, 3'000'000, buffers };
    // Three buffers in use at once, as when the writer falls behind.
    std::vector<std::vector<std::uint8_t>> taken;
    std::vector<std::uint8_t const*> sent;
    for (std::uint32_t i = 0; i < 3; ++i) {
        taken.push_back(buffers->take());
        auto const frame = make_nv12_frame(64, 48, i);
        // Copies into the pool's buffer instead of assigning the new vector to it, which would
        // replace the memory. Moving a vector keeps its address, so the pointers noted here still
        // identify the buffers after they were sent.
        std::copy(frame.begin(), frame.end(), taken.back().begin());
        sent.push_back(taken.back().data());
    }
    auto result = run_writer(settings, [&](ChannelSender<CpuFrame>& tx) {
        for (std::uint32_t i = 0; i < 3; ++i)
            ASSERT_FALSE(tx.send(CpuFrame { std::move(taken[i]), i * 333'333 }));
    });
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->frames, 3u);
    // The written frames' buffers come back out of the pool instead of new ones.
    for (int i = 0; i < 3; ++i) {
        auto again = buffers->take();
        EXPECT_EQ(again.size(), frame_bytes);
        EXPECT_NE(std::find(sent.begin(), sent.end(), again.data()), sent.end()) << "buffer " << i << " is a new one";
    }
}

TEST(CpuWriter, FailsAndLeavesNoFile)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::uint32_t frames;
        std::string error;
    };
    // The first case fails for want of frames, the second because the file cannot be created in a
    // folder that does not exist.
    std::vector<Case> const cases {
        { "channel closed before any frame", dir / "empty.mp4", 0, "コマがありません" },
        { "folder missing", dir / "missing" / "clip.mp4", 3, "MFCreateSinkWriterFromURL" },
    };
    for (auto const& c : cases) {
        H264WriterSettings settings { c.path, 64, 48, 30, 1, 3'000'000 };
        // The results of the sends are ignored, because the writer may already have given up when
        // they are made.
        auto result = run_writer(settings, [&](ChannelSender<CpuFrame>& tx) {
            for (std::uint32_t i = 0; i < c.frames; ++i)
                (void)tx.send(CpuFrame { make_nv12_frame(64, 48, i), i * 333'333 });
        });
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text(), c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
    }
}

TEST(CpuWriter, ShortFrameEndsTheWriteWithAnError)
{
    TempDir dir;
    H264WriterSettings settings { dir / "short.mp4", 64, 48, 30, 1, 3'000'000 };
    // The first frame is complete and the second has 100 bytes where 4,608 are needed, so the
    // failure comes after writing has begun. Even then no file may stay under the final name.
    auto result = run_writer(settings, [](ChannelSender<CpuFrame>& tx) {
        (void)tx.send(CpuFrame { make_nv12_frame(64, 48, 0), 0 });
        (void)tx.send(CpuFrame { std::vector<std::uint8_t>(100), 1 });
        // The writer stops receiving after the failure; later sends may fail, never block forever.
        for (int i = 0; i < 40; ++i)
            (void)tx.send(CpuFrame { make_nv12_frame(64, 48, 2), 2 + i });
    });
    ASSERT_FALSE(result);
    // full_text also names the step that failed, which shows that the error came from writing the
    // sample and not from opening the file.
    EXPECT_EQ(result.error().full_text(), "WriteSample: コマのバイト数が足りません");
    EXPECT_FALSE(std::filesystem::exists(settings.path));
}
