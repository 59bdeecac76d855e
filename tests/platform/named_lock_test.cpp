// SPDX-License-Identifier: MIT
#include "platform/named_lock.h"

#include "platform/folders.h"
#include "platform/processes.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/program_processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace velmarin;
using namespace velmarin::testing;
using platform::NamedLock;

namespace {

struct PrivateRuntime {
    TempDir dir;
    PrivateRuntime() { set_env("XDG_RUNTIME_DIR", dir.path().c_str()); }
    std::filesystem::path lock_file(std::string const& name) const { return *platform::private_temp_dir() / (name + ".lock"); }
};

// The lock's state as `is_held` tells it: "held", "free" or "unknown".
std::string state_of(std::string_view name)
{
    auto held = NamedLock::is_held(name);
    return !held ? "unknown" : *held ? "held" :
                                       "free";
}

// Whether the `flock` tool can take the file's lock at once.
int outside_try(std::filesystem::path const& file)
{
    return run_command({ "flock", "-n", file.string(), "true" }).status;
}

}

TEST(NamedLock, OneHolderAtATimeAndFreeWhenReleased)
{
    PrivateRuntime runtime;
    auto first = NamedLock::try_take("TestLock");
    ASSERT_TRUE(first && *first);
    auto second = NamedLock::try_take("TestLock");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "a second holder in the same process";
    EXPECT_EQ(state_of("TestLock"), "held");
    EXPECT_NE(outside_try(runtime.lock_file("TestLock")), 0) << "another process sees it taken";
    EXPECT_EQ(state_of("OtherLock"), "free");

    first->reset();
    EXPECT_EQ(state_of("TestLock"), "free");
    EXPECT_EQ(outside_try(runtime.lock_file("TestLock")), 0);
    // Looking does not take it.
    auto again = NamedLock::try_take("TestLock");
    EXPECT_TRUE(again && *again);
}

TEST(NamedLock, HeldByAnotherProcessUntilItEnds)
{
    PrivateRuntime runtime;
    auto const file = runtime.lock_file("TestLock");
    // One process takes the lock and then becomes the sleep: killing it leaves no holder behind.
    ChildProcess holder({ "sh", "-c", "exec 9>\"$0\" && flock 9 && exec sleep 30", file.string() });
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(eventually([] { return state_of("TestLock") == "held"; }));
    auto taken = NamedLock::try_take("TestLock");
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);

    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.wait_exit(std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([] { return state_of("TestLock") == "free"; }));
}

TEST(NamedLock, RefusesNamesThatAreNoPlainFileName)
{
    PrivateRuntime runtime;
    for (char const* name : { "", "../x", "a/b", ".hidden", "with space" })
        EXPECT_FALSE(NamedLock::try_take(name)) << name;
}

TEST(StartDetached, StartsAProgramItNeverWaitsForAndReportsAMissingOne)
{
    TempDir dir;
    auto const marker = dir / "ran";
    ASSERT_TRUE(platform::start_detached("/bin/sh", { "sh", "-c", "echo $PPID > '" + marker.string() + "'" }));
    ASSERT_TRUE(eventually([&] { return !read_text(marker).empty(); }));
    // The program was adopted: its parent is not this process.
    EXPECT_NE(std::stoi(read_text(marker)), static_cast<int>(platform::current_process_id()));

    auto missing = platform::start_detached(dir / "no-such-program", { "x" });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().full_text().find("no-such-program"), std::string::npos) << missing.error().full_text();
}

TEST(StartDetached, TheProgramHoldsNothingOfTheCallerOpen)
{
    TempDir dir;
    auto const marker = dir / "pid";
    // A descriptor the caller let its children inherit: the writing end of a pipe whose
    // reader waits for its end, as a script reading the caller's output does.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    auto started = platform::start_detached("/bin/sh", { "sh", "-c", "echo $$ > '" + marker.string() + ".part' && mv '" + marker.string() + ".part' '" + marker.string() + "' && exec sleep 60" });
    ::close(pipe_ends[1]);
    ASSERT_TRUE(started);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    pid_t const program = std::stoi(read_text(marker));
    struct Kill {
        pid_t pid;
        ~Kill() { ::kill(pid, SIGKILL); }
    } end_it { program };
    ASSERT_TRUE(eventually([&] { return read_text("/proc/" + std::to_string(program) + "/comm") == "sleep\n"; }));

    pollfd p { pipe_ends[0], POLLIN, 0 };
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the pipe never ended: the program holds it";
    char byte = 0;
    EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0);
    ::close(pipe_ends[0]);
    EXPECT_EQ(::kill(program, 0), 0) << "the program still runs";

    // Its own session; the standard streams on /dev/null and nothing else open.
    EXPECT_NE(::getsid(program), ::getsid(0));
    // Right after the exec the loader still holds the libraries it maps for a moment; what
    // the caller handed down would stay.
    auto open_now = [&] {
        std::vector<std::string> open;
        for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/fd"))
            open.push_back(entry.path().filename().string() + " " + descriptor_target(program, std::stoi(entry.path().filename().string())));
        std::sort(open.begin(), open.end());
        return open;
    };
    std::vector<std::string> const expected { "0 /dev/null", "1 /dev/null", "2 /dev/null" };
    EXPECT_TRUE(eventually([&] { return open_now() == expected; })) << ::testing::PrintToString(open_now());
}
