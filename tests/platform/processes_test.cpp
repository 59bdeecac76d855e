// SPDX-License-Identifier: MIT
#include "platform/processes.h"

#include "fakes/fake_steamvr_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace velmarin;
using velmarin::fakes::FakeSteamVrProcess;

TEST(ListProcessesNamed, FindsOnlyTheNamedProcessesInAnyLetterCase)
{
    // The letter case differs on both sides: this process has capitals where the wanted name has
    // none, and the next one is the reverse. The result still carries the process's own spelling.
    FakeSteamVrProcess server("VrServer");
    FakeSteamVrProcess monitor("vrmonitor.exe");
    FakeSteamVrProcess other("vrserverd");
    constexpr std::array<std::string_view, 2> names { "vrserver", "VRMONITOR.EXE" };
    auto found = platform::list_processes_named(names);
    ASSERT_TRUE(found);
    // Other tests may run stand-ins of their own at the same time: only ours are looked at.
    auto const ours = [&](pid_t pid) { return std::ranges::find(*found, static_cast<std::uint32_t>(pid), &platform::ProcessInfo::pid); };
    // Ends the test if the process is missing, since the next lines dereference the iterator.
    ASSERT_NE(ours(server.pid()), found->end());
    EXPECT_EQ(ours(server.pid())->name, "VrServer");
    EXPECT_TRUE(ours(server.pid())->running_ms.has_value());
    ASSERT_NE(ours(monitor.pid()), found->end());
    EXPECT_EQ(ours(other.pid()), found->end()) << "a longer name is another name";
    EXPECT_TRUE(std::ranges::is_sorted(*found, {}, &platform::ProcessInfo::pid));

    auto const gone = server.pid();
    server.stop();
    // The lambda refers to the variable itself, so after this assignment it searches the new list.
    found = platform::list_processes_named(names);
    ASSERT_TRUE(found);
    EXPECT_EQ(ours(gone), found->end());
}

TEST(ListProcessesMatching, FindsWholeNamesAndNameBeginningsInAnyLetterCase)
{
    FakeSteamVrProcess game("vrchat.EXE");
    FakeSteamVrProcess tool("CanTalkVox2");
    FakeSteamVrProcess longer("VRChat.exe2");
    FakeSteamVrProcess shorter("cantalk");
    // A name must match as a whole, a prefix only at the start. "CanTalkVox2" passes by its first
    // ten letters, while "cantalk" has only seven and "VRChat.exe2" has one character too many for
    // the whole name.
    constexpr std::array<std::string_view, 1> names { "VRChat.exe" };
    constexpr std::array<std::string_view, 1> prefixes { "cantalkvox" };
    auto found = platform::list_processes_matching({ names, prefixes });
    ASSERT_TRUE(found);
    auto const listed = [&](FakeSteamVrProcess const& process) {
        return std::ranges::find(*found, static_cast<std::uint32_t>(process.pid()), &platform::ProcessInfo::pid) != found->end();
    };
    EXPECT_TRUE(listed(game));
    EXPECT_TRUE(listed(tool)) << "a name that begins with a wanted beginning";
    EXPECT_FALSE(listed(longer)) << "a longer name is another name";
    EXPECT_FALSE(listed(shorter)) << "a name shorter than the beginning";
    EXPECT_TRUE(std::ranges::is_sorted(*found, {}, &platform::ProcessInfo::pid));
}

TEST(ReadProcessName, ReadsTheShortNameIntoTheCallersBuffer)
{
    FakeSteamVrProcess server("vrserver");
    std::array<char, 32> buffer {};
    // The returned length marks the end of the name, so the check does not depend on a terminating
    // zero in the buffer.
    auto const length = platform::read_process_name(static_cast<std::uint32_t>(server.pid()), buffer);
    EXPECT_EQ(std::string_view(buffer.data(), length), "vrserver");

    // The name has 8 characters and the buffer 4. The result is 0, not a shortened "vrse" that
    // could be taken for another process's name.
    std::array<char, 4> small {};
    EXPECT_EQ(platform::read_process_name(static_cast<std::uint32_t>(server.pid()), small), 0U) << "a name that does not fit";
    EXPECT_EQ(platform::read_process_name(0, buffer), 0U);

    // The id is kept before the stop, to ask for a process that has ended; that gives 0 just as id
    // 0 does.
    auto const gone = static_cast<std::uint32_t>(server.pid());
    server.stop();
    EXPECT_EQ(platform::read_process_name(gone, buffer), 0U);
}
