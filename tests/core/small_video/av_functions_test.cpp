// SPDX-License-Identifier: MIT
#include "core/small_video/av_functions.h"

#include "core/small_video/av_support.h"
#include "core/small_video/h264_writer.h"
#include "core/small_video/nv12_reader.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

using namespace velmarin;

namespace {

// Whether a file whose name holds `name` is mapped into this process.
bool mapped(std::string const& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos)
            return true;
    }
    return false;
}

constexpr std::uint32_t clip_frames = 6;

// Writes a few frames into a writer.
void write_frames(H264Writer& writer)
{
    for (std::uint32_t i = 0; i < clip_frames; ++i) {
        auto written = write_nv12_sample(writer, velmarin::testing::make_nv12_frame(64, 64, i), std::int64_t(i) * 333'333, 333'333);
        EXPECT_TRUE(written) << written.error().full_text();
    }
}

// Writes a few frames into a writer in memory and finishes it; the file's size.
std::size_t write_a_clip(H264Writer& writer)
{
    write_frames(writer);
    auto file = finalize_h264_memory_writer(writer);
    EXPECT_TRUE(file) << file.error().full_text();
    return file ? file->size() : 0;
}

}

TEST(AvFunctions, OpensTheLibrariesOnceAndFindsEveryFunction)
{
    auto held = av::hold();
    ASSERT_TRUE(held) << held.error().full_text();
    auto const& table = av::loaded();
#define VELMARIN_EXPECT_FOUND(library, name) EXPECT_NE(table.name, nullptr) << #name << " in " << #library;
    VELMARIN_AV_FUNCTIONS(VELMARIN_EXPECT_FOUND)
#undef VELMARIN_EXPECT_FOUND

    auto again = av::hold();
    ASSERT_TRUE(again);
    EXPECT_EQ(&av::loaded(), &table) << "one table for the process";
    // The functions found are the libraries' own.
    EXPECT_EQ(av::error_text(AVERROR(ENOENT)), "No such file or directory");
    EXPECT_EQ(table.av_rescale_q(3, AVRational { 1, 30 }, AVRational { 1, 10'000'000 }), 1'000'000);
}

TEST(AvFunctions, TheLibrariesCloseWhenNothingHoldsThemAndOpenAgainForTheNextJob)
{
    std::optional<av::Hold> first(*av::hold());
    ASSERT_TRUE(av::libraries_loaded());
    EXPECT_TRUE(mapped("libavformat.so"));
    {
        // A writer keeps its own hold: the other one ends before its first frame.
        auto writer = open_h264_memory_writer(64, 64, 30, 1, 500'000);
        ASSERT_TRUE(writer) << writer.error().full_text();
        auto copy = first;
        first.reset();
        copy.reset();
        EXPECT_GT(write_a_clip(*writer), 0U);
        EXPECT_TRUE(av::libraries_loaded()) << "closed under a writer";
    }
    EXPECT_FALSE(av::libraries_loaded());
    EXPECT_FALSE(mapped("libavformat.so")) << "the libraries' code is given back";

    // Opened again, every function is looked up again: a clip is written and read back.
    velmarin::testing::TempDir dir;
    auto const path = dir / "clip.mp4";
    {
        auto writer = open_h264_writer(path, 64, 64, 30, 1, 500'000);
        ASSERT_TRUE(writer) << writer.error().full_text();
        EXPECT_TRUE(mapped("libavformat.so"));
        write_frames(*writer);
        auto finished = finalize_h264_writer(*writer);
        ASSERT_TRUE(finished) << finished.error().full_text();
    }
    {
        auto reader = open_nv12_reader(path, DecodeThreads::One);
        ASSERT_TRUE(reader) << reader.error().full_text();
        auto format = read_frame_format(*reader);
        ASSERT_TRUE(format) << format.error().full_text();
        Nv12Sample sample;
        std::uint32_t samples = 0;
        for (;;) {
            auto step = read_nv12_sample(*reader, *format, sample);
            ASSERT_TRUE(step) << step.error().full_text();
            if (*step == Nv12Step::EndOfStream)
                break;
            samples += *step == Nv12Step::Sample ? 1 : 0;
        }
        EXPECT_EQ(samples, clip_frames);
        EXPECT_EQ(av::error_text(AVERROR(ENOENT)), "No such file or directory");
    }
    // Closed again after the reader; what the libraries kept goes with them (the leak
    // checker reads the process when it ends).
    EXPECT_FALSE(av::libraries_loaded());
}

namespace {

void use_table_at_exit()
{
    av::Frame frame(av::loaded().av_frame_alloc());
    std::_Exit(frame ? 0 : 3);
}

}

TEST(AvFunctionsDeathTest, StillServeWhileTheProcessExits)
{
    // An encoder thread may free its frames while the process exits, after the program's
    // static objects are gone: a handler registered before the first use runs then, while
    // the encoder still holds the libraries.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(use_table_at_exit);
            new av::Hold(*av::hold());
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

void try_to_open_at_exit()
{
    auto held = av::hold();
    std::_Exit(held ? 3 : mapped("libavcodec.so") ? 4 :
                                                    0);
}

}

TEST(AvFunctionsDeathTest, AreNotOpenedAgainOnceTheProcessExits)
{
    // An encoder thread that starts late may ask for the libraries while the process exits.
    // The loader ends the exit by running every loaded library's finalizers; a library
    // loaded again after that runs its initializers twice (OpenMP's runtime aborts then).
    // A handler registered before the first use runs in the exit after the libraries'
    // own handler, as such a thread does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(try_to_open_at_exit);
            {
                auto held = av::hold();
                if (!held)
                    std::_Exit(5);
            }
            if (av::libraries_loaded())
                std::_Exit(6);
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}
