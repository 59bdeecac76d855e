// SPDX-License-Identifier: MIT
// The process entry: the mode from the command line, and the application description
// built on its own thread with the exit code 101 when that fails.
#include "app/program/entry.h"

#include "base/panic.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace velmarin {
namespace {

// Rules of choose_mode that the rows pin: the first argument counts as the program name and is
// skipped, so a lone "--vrchat-watch" still gives Application; the match is case-sensitive; the
// watcher switch wins even when it comes after "--vr-selftest".
TEST(ChooseMode, FromTheCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        ProcessMode mode;
        std::string folder;
    };
    // The folder is whatever follows the first "--vr-selftest", even if it looks like a switch:
    // "--minimized" becomes the folder in the third row. With nothing after it, "vr-selftest" is
    // used.
    Case const cases[] = {
        { { "velmarin" }, ProcessMode::Application, "" },
        { { "velmarin", "--vr-selftest" }, ProcessMode::SelfTest, "vr-selftest" },
        { { "velmarin", "--vr-selftest", "--minimized" }, ProcessMode::SelfTest, "--minimized" },
        { { "velmarin", "--vr-selftest", "a", "--vr-selftest", "b" }, ProcessMode::SelfTest, "a" },
        { { "velmarin", "x", "--vr-selftest", "out", "--vrchat-watch" }, ProcessMode::Watcher, "" },
        { { "velmarin", "--VRCHAT-WATCH" }, ProcessMode::Application, "" },
        { { "--vrchat-watch" }, ProcessMode::Application, "" },
        { { "velmarin", "--minimized" }, ProcessMode::Application, "" },
    };
    for (auto const& c : cases) {
        auto choice = choose_mode(c.args);
        EXPECT_EQ(choice.mode, c.mode) << ::testing::PrintToString(c.args);
        EXPECT_EQ(choice.selftest_folder, c.folder) << ::testing::PrintToString(c.args);
    }
}

TEST(ContextThread, HasAnEightMebibyteStack)
{
    // Written on the builder's thread and read here once build_context_on_thread has returned its
    // result.
    std::size_t stack = 0;
    auto context = build_context_on_thread([&]() -> Result<AppContext> {
        pthread_attr_t attributes;
        // Fills in the attributes of the running thread, so the size is measured from inside; they
        // are destroyed again after the read.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        return generated_context();
    });
    ASSERT_TRUE(context) << context.error().full_text();
    EXPECT_EQ(stack, context_thread_stack_bytes);
    EXPECT_EQ(context->version_text, "0.1.67");
}

TEST(ContextThread, FailureOrFaultInsideEndsWith101)
{
    // The builder returns an error here and panics below. Both must come back as the same error
    // text, so a panic on that thread does not end the process.
    auto failing = build_context_on_thread([] { return generated_context_with_version("0.1"); });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().text(), "the generated application context failed during creation");

    auto faulting = build_context_on_thread([]() -> Result<AppContext> { panic("broken description"); });
    ASSERT_FALSE(faulting);
    EXPECT_EQ(faulting.error().text(), "the generated application context failed during creation");

    ::testing::internal::CaptureStderr();
    // The failure arrives as a return value, which lets the test go on to compare the code and the
    // captured text.
    int code = run_application({ "velmarin" }, ApplicationParts { .build_context = [] { return generated_context_with_version("x"); }, .hooks = {} });
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(err.find("the generated application context failed during creation"), std::string::npos) << err;
}

}
}
