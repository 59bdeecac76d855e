// SPDX-License-Identifier: MIT
#include "platform/elevation.h"

#include "fakes/fake_steamvr_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmarin;
using velmarin::fakes::FakeSteamVrProcess;

namespace {

// Runs the elevation checks against real processes and a real file whose owner and mode change
// from case to case. The first test compares a process of the administrator with one of this uid,
// and the second walks one file through modes and owners. Whatever needs another user is skipped
// unless the tests run as root.
constexpr uid_t nobody = 65534;

}

TEST(Elevation, OtherProcessesByTheirEffectiveUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process of another user needs the administrator";
    EXPECT_EQ(platform::current_process_elevation(), platform::Elevation::Elevated);
    FakeSteamVrProcess elevated("vrserver");
    FakeSteamVrProcess normal("vrserver", nobody);
    EXPECT_EQ(platform::process_elevation(static_cast<std::uint32_t>(elevated.pid())), platform::Elevation::Elevated);
    EXPECT_EQ(platform::process_elevation(static_cast<std::uint32_t>(normal.pid())), platform::Elevation::NotElevated);
    // The pid is taken before the stop, so the last check asks about a process that has ended and
    // expects no value, not NotElevated.
    auto const gone = static_cast<std::uint32_t>(normal.pid());
    normal.stop();
    EXPECT_EQ(platform::process_elevation(gone), std::nullopt) << "no such process";
}

TEST(Elevation, PrivateToUserNeedsTheOwnerAndNoOtherWriter)
{
    velmarin::testing::TempDir dir;
    auto const file = dir / "openvrpaths.vrpath";
    std::ofstream(file) << "{}";
    struct Case {
        char const* what;
        mode_t mode;
        std::optional<uid_t> owner;
        bool accepted;
    };
    // Group write is the 020 bit (0664) and write by others the 002 bit (0646); either one alone
    // must refuse the file.
    Case const cases[] = {
        { "the user's own, private", 0600, std::nullopt, true },
        { "readable by all is fine", 0644, std::nullopt, true },
        { "writable by the group", 0664, std::nullopt, false },
        { "writable by everyone", 0646, std::nullopt, false },
        { "another user's", 0600, nobody, false },
    };
    for (auto const& c : cases) {
        if (c.owner && ::geteuid() != 0)
            continue;
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        // A gid of -1 leaves the group as it is.
        ASSERT_EQ(::chown(file.c_str(), c.owner.value_or(::getuid()), static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(static_cast<bool>(platform::check_private_to_user(file)), c.accepted) << c.what;
    }
    EXPECT_FALSE(platform::check_private_to_user(dir / "missing"));
}
