// SPDX-License-Identifier: MIT
#include "core/crash_hook.h"

#include "base/panic.h"
#include "core/diag.h"
#include "core/diag_internal.h"
#include "core/thread.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::set_env;
using velmarin::testing::TempDir;

namespace {

// Returns each log line without its first two space-separated fields, so tests can compare the
// rest exactly. Spaces inside the message itself are kept.
std::vector<std::string> message_lines(std::filesystem::path const& path)
{
    std::vector<std::string> out;
    std::string text = read_text(path);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        auto first = line.find(' ');
        out.push_back(line.substr(line.find(' ', first + 1) + 1));
        start = end + 1;
    }
    return out;
}

// Each test logs to a file in its own temporary directory and collects what reaches the previous
// handler. The log's path is built from dir, so dir has to be declared before it.
class CrashHook : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_env("USERPROFILE", nullptr);
        set_env("HOME", "/home/player");
        // Has to follow the two changes above, so that the home directory is worked out again from
        // them and not taken from an earlier test.
        testing_hooks::reset_user_home_dir();
        set_diag_log_path(log);
    }
    // The log path is global; without this it would still point into the temporary directory after
    // the fixture has removed it.
    void TearDown() override { testing_hooks::clear_diag_log_path(); }

    // A previous handler that counts its calls.
    PanicHandler counting_previous()
    {
        // The handler can run on the thread that failed, hence the lock. It captures the fixture,
        // so it must not be called once the test is over.
        return [this](PanicReport const& report) {
            std::lock_guard guard(lock);
            previous_reports.push_back(report);
        };
    }
    static PanicReport report_at(std::string file, std::uint32_t line, std::string message = "boom")
    {
        // The fixed column 5 and the thread name "worker" reappear in the expected lines, as in
        // "fold.cpp:3:5・スレッド worker".
        return PanicReport { std::move(message), PanicLocation { std::move(file), line, 5 }, "worker" };
    }

    TempDir dir;
    std::filesystem::path log = dir / "dual-recording.log";
    std::mutex lock;
    std::vector<PanicReport> previous_reports;
};

// All faults are raised from this one place, since repeats are counted by source location.
[[noreturn]] void fault_here() { panic("the same fault"); }

}

TEST_F(CrashHook, ThrottlesARepeatingLocationInANamedThread)
{
    // Set before install_crash_hook, which keeps the handler it finds as the one to call after its
    // own work.
    set_panic_handler(counting_previous());
    install_crash_hook();
    // Each thread is joined before the next starts, so the lines come in a fixed order. Six faults
    // give three full lines and one notice; the last two are not logged but still reach the
    // previous handler.
    for (int i = 0; i < 6; ++i)
        spawn_thread("t", [] { fault_here(); }).join();

    auto lines = message_lines(log);
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(lines[i], ::testing::MatchesRegex(R"(\[panic\] the same fault（.*crash_hook_test\.cpp:[0-9]+:[0-9]+・スレッド t）)"))
            << lines[i];
    }
    EXPECT_THAT(lines[3], ::testing::MatchesRegex(R"(\[panic\] 同じ場所（.*crash_hook_test\.cpp:[0-9]+:[0-9]+）の panic が続くので、以後は省略します)"));
    EXPECT_EQ(previous_reports.size(), 6u) << "the previous handler runs for every fault";
    EXPECT_EQ(previous_reports[0].thread, "t");
}

TEST_F(CrashHook, RemembersAtMostSixtyFourLocations)
{
    PanicHandler previous = counting_previous();
    for (std::uint32_t i = 0; i < 70; ++i)
        panic_hook(report_at("distinct.cpp", i + 1), previous);
    EXPECT_EQ(message_lines(log).size(), 70u);
    // Locations 65 to 70 were never stored, so they stay reported in full.
    for (int round = 0; round < 5; ++round) {
        for (std::uint32_t i = 64; i < 70; ++i)
            panic_hook(report_at("distinct.cpp", i + 1), previous);
    }
    auto lines = message_lines(log);
    EXPECT_EQ(lines.size(), 100u);
    // This word appears only in the notice that a location is being silenced.
    for (auto const& line : lines)
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("省略")));
    EXPECT_EQ(previous_reports.size(), 100u);
}

TEST_F(CrashHook, NamesPayloadsAndThreads)
{
    PanicHandler previous = counting_previous();
    PanicReport no_text = report_at("payload.cpp", 1);
    no_text.message.reset();
    panic_hook(no_text, previous);

    PanicReport unnamed;
    // A plain std::thread has no name given to it, and an exception carries no source location;
    // the log line shows these as 名前なし and ?.
    std::thread([&] { unnamed = panic_report_from_exception(std::make_exception_ptr(std::runtime_error("x"))); }).join();
    EXPECT_EQ(unnamed.thread, "名前なし");
    EXPECT_EQ(unnamed.message, "x");
    EXPECT_EQ(unnamed.location, std::nullopt);
    panic_hook(unnamed, previous);

    // An int has no text to report, so the message stays empty. This report is only inspected and
    // not passed to the hook, which is why two lines are expected below.
    PanicReport on_main = panic_report_from_exception(std::make_exception_ptr(42));
    EXPECT_EQ(on_main.thread, "main");
    EXPECT_EQ(on_main.message, std::nullopt);

    auto lines = message_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[panic] （文字ではない panic）（payload.cpp:1:5・スレッド worker）");
    EXPECT_EQ(lines[1], "[panic] x（?・スレッド 名前なし）");
}

TEST_F(CrashHook, GivesUpOnABusyLogLockAfterAShortWait)
{
    PanicHandler previous = counting_previous();
    auto& state = diag_detail::diag_log_state();
    std::unique_lock held(state.lock);
    auto const start = std::chrono::steady_clock::now();
    // The hook runs on another thread because this one holds the log's lock. The join returns
    // while the lock is still held, so the hook must have given up by itself.
    std::thread([&] { panic_hook(report_at("busy.cpp", 1), previous); }).join();
    auto const waited = std::chrono::steady_clock::now() - start;
    held.unlock();
    // The lower limit shows that the hook does wait for the lock; the upper one leaves room for a
    // slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_TRUE(message_lines(log).empty());
    EXPECT_EQ(previous_reports.size(), 1u) << "the previous handler runs although nothing was logged";
}

TEST_F(CrashHook, RedactsAndFoldsLikeAnyLine)
{
    // The path starts with the HOME set in SetUp, so that part is replaced. The line break becomes
    // a visible symbol, which keeps one report on one log line.
    panic_hook(report_at("fold.cpp", 3, "bad /home/player/file\nsecond"), counting_previous());
    auto lines = message_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[panic] bad %USERPROFILE%/file \xE2\x8F\x8E second（fold.cpp:3:5・スレッド worker）");
}

TEST_F(CrashHook, LongThreadNamesAreKeptWhole)
{
    set_panic_handler(counting_previous());
    install_crash_hook();
    // The name has 23 characters, while Linux keeps only 15 of a thread's name, so the full name
    // cannot come from the kernel. The exception is caught and reported inside the spawned thread,
    // and the test carries on after the join.
    spawn_thread("velmarin-encoder-finish", [] { throw std::runtime_error("late"); }).join();
    ASSERT_EQ(previous_reports.size(), 1u);
    EXPECT_EQ(previous_reports[0].thread, "velmarin-encoder-finish");
}

TEST_F(CrashHook, ReportsAnExceptionThatReachesTerminate)
{
    auto const path = log;
    // The statement runs in a child process, so the parent can check only what the child left in
    // the log file. A plain std::thread is used because spawn_thread would catch the exception
    // before std::terminate. The empty pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            install_crash_hook();
            // An exception that nobody catches ends in std::terminate with it current.
            std::thread([] { throw std::runtime_error("escaped to terminate"); }).join();
        },
        "");
    auto lines = message_lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[panic] escaped to terminate（?・スレッド 名前なし）");
}
