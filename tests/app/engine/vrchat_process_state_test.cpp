// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_process_state.h"

#include "fakes/fake_vrchat_process.h"
#include "platform/system_info.h"
#include "support/named_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmarin;

namespace {

ProcessLister listing(std::vector<platform::ProcessInfo> processes)
{
    return [processes] { return Result<std::vector<platform::ProcessInfo>>(processes); };
}

}

TEST(VrchatProcessState, ReadsBothAnswersFromTheList)
{
    struct Case {
        char const* what;
        std::vector<platform::ProcessInfo> processes;
        std::string own_name;
        VrchatProcessState expected;
    };
    Case const cases[] = {
        { "nothing runs", { { 1, "systemd", {} }, { 10, "velmarin", {} } }, "velmarin", { false, false } },
        { "VRChat in any letter case", { { 5, "vrchat.EXE", {} } }, "velmarin", { true, false } },
        { "the name without .exe is not VRChat", { { 5, "VRChat", {} } }, "velmarin", { false, false } },
        { "another copy of the program", { { 10, "velmarin", {} }, { 11, "VELMARIN", {} } }, "velmarin", { false, true } },
        { "two other copies", { { 11, "velmarin", {} }, { 12, "velmarin", {} } }, "velmarin", { false, true } },
        { "both at once", { { 5, "VRChat.exe", {} }, { 11, "velmarin", {} } }, "velmarin", { true, true } },
        { "a nameless process is no copy", { { 11, "", {} } }, "", { false, false } },
        { "without an own name nothing is a copy", { { 11, "velmarin", {} }, { 12, "", {} } }, "", { false, false } },
        { "a program named like VRChat is VRChat, not a copy", { { 11, "VRChat.exe", {} } }, "VRChat.exe", { true, false } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(vrchat_process_state(listing(c.processes), 10, c.own_name), c.expected) << c.what;
}

TEST(VrchatProcessState, AnUnreadableListSeesNothing)
{
    ProcessLister broken = [] { return Result<std::vector<platform::ProcessInfo>>(fail("no /proc")); };
    EXPECT_EQ(vrchat_process_state(broken, 10, "velmarin"), (VrchatProcessState { false, false }));
}

TEST(VrchatProcessState, SeesTheFakeVrchatAndNotItself)
{
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe);
    auto const own = exe->filename().string();
    auto const pid = static_cast<std::uint32_t>(::getpid());
    // This test program's own entry in the real process list never counts as another copy
    // of itself. Other copies of this program (the suite's other tests, run at the same
    // time) are left out of the list: they would rightly count.
    ProcessLister only_this = [pid]() -> Result<std::vector<platform::ProcessInfo>> {
        auto all = TRY(platform::list_processes());
        std::erase_if(all, [pid](platform::ProcessInfo const& process) { return process.pid != pid; });
        return all;
    };
    auto const alone = only_this();
    ASSERT_TRUE(alone && alone->size() == 1u) << "the process list holds this process";
    EXPECT_FALSE(vrchat_process_state(only_this, pid, own.substr(0, 15)).other_instance_running);

    fakes::FakeVrchatProcess vrchat;
    EXPECT_TRUE(vrchat_process_state(platform::list_processes, pid, own).vrchat_running);
}

TEST(VrchatProcessState, RealProcessesNamedLikeVrchatAndLikeThisProgram)
{
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe);
    std::string const own = exe->filename().string();
    auto const pid = static_cast<std::uint32_t>(::getpid());
    auto named = [](std::string name) {
        velmarin::testing::NamedProcessSetup setup;
        setup.name = std::move(name);
        return setup;
    };
    velmarin::testing::NamedProcess vrchat(named("VRCHAT.EXE"));
    // The kernel keeps 15 bytes of a name; the process list completes a cut one from the
    // command line, which this fork shares with the test program.
    velmarin::testing::NamedProcess copy(named(own.substr(0, 15)));
    // Only this process and the two started here: the suite's other programs of the same
    // name would count as copies too.
    std::vector<std::uint32_t> const ours { pid, static_cast<std::uint32_t>(vrchat.pid()), static_cast<std::uint32_t>(copy.pid()) };
    auto only = [&](std::vector<std::uint32_t> const& pids) -> ProcessLister {
        return [pids]() -> Result<std::vector<platform::ProcessInfo>> {
            auto all = TRY(platform::list_processes());
            std::erase_if(all, [&](platform::ProcessInfo const& process) { return std::ranges::find(pids, process.pid) == pids.end(); });
            return all;
        };
    };
    EXPECT_EQ(vrchat_process_state(only(ours), pid, own), (VrchatProcessState { true, true }));
    EXPECT_EQ(vrchat_process_state(only({ pid, ours[1] }), pid, own), (VrchatProcessState { true, false }));
}
