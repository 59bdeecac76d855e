// SPDX-License-Identifier: MIT
#include "core/small_video/av_functions.h"

#include "core/small_video/av_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

using namespace velmarin;

TEST(AvFunctions, OpensTheLibrariesOnceAndFindsEveryFunction)
{
    auto table = av::functions();
    ASSERT_TRUE(table) << table.error().full_text();
#define VELMARIN_EXPECT_FOUND(library, name) EXPECT_NE((*table)->name, nullptr) << #name << " in " << #library;
    VELMARIN_AV_FUNCTIONS(VELMARIN_EXPECT_FOUND)
#undef VELMARIN_EXPECT_FOUND

    auto again = av::functions();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *table) << "one table for the process";
    EXPECT_EQ(&av::loaded(), *table);
    // The functions found are the libraries' own.
    EXPECT_EQ(av::error_text(AVERROR(ENOENT)), "No such file or directory");
    EXPECT_EQ((*table)->av_rescale_q(3, AVRational { 1, 30 }, AVRational { 1, 10'000'000 }), 1'000'000);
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
    // static objects are gone: a handler registered before the first use runs then.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(use_table_at_exit);
            (void)av::functions();
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}
