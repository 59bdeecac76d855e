// SPDX-License-Identifier: MIT
#include "app/vr/openvr/runtime.h"

#include "fakes/openvr/fake_openvr.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace velmarin;
using namespace velmarin::openvr;
using velmarin::fakes::FakeOpenVr;

namespace {

// A SteamVR runtime folder holding a copy of the (fake) client library.
std::filesystem::path runtime_with_library(std::filesystem::path const& root)
{
    auto dir = root / "bin" / "linux64";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(FakeOpenVr::library_dir() / runtime_library_name, dir / runtime_library_name);
    return dir;
}

// The parent folders are made first because an ofstream creates none. The stream is a temporary,
// so the text is flushed and the file closed before the function returns, and callers can read it
// or change its mode at once.
void write_vrpath(std::filesystem::path const& file, std::string const& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

}

TEST(SteamVrLibraryDirs, OnlyFoldersNoOtherUserCanChange)
{
    velmarin::testing::TempDir dir;
    auto const good = runtime_with_library(dir / "SteamVR");
    auto const shared_root = dir / "Shared";
    runtime_with_library(shared_root);
    // Only the runtime's root is opened to others; bin and linux64 below it keep their own modes.
    // The check therefore has to look above the library folder itself.
    ASSERT_EQ(::chmod(shared_root.c_str(), 0777), 0);
    auto const vrpath = dir / "config" / "openvr" / "openvrpaths.vrpath";
    // Three runtimes in one record: one that does not exist, one others can write to, one private.
    // Only the last is returned, and only the second is reported.
    write_vrpath(vrpath, R"({"config":["x"],"runtime":[")" + (dir / "Missing").string() + R"(",")" + shared_root.string() + R"(",")" + (dir / "SteamVR").string() + R"("],"version":1})");
    std::vector<std::string> skipped;
    auto const dirs = steamvr_library_dirs(vrpath, [&](std::string const& line) { skipped.push_back(line); });
    EXPECT_EQ(dirs, std::vector<std::filesystem::path> { good });
    ASSERT_EQ(skipped.size(), 1U) << "a runtime without a library is no news";
    EXPECT_TRUE(skipped[0].starts_with("[vr] SteamVR の " + shared_root.string() + " は使いません: ")) << skipped[0];
    EXPECT_EQ(find_runtime_library(dirs), good / runtime_library_name);

    // The record itself must be as private.
    ASSERT_EQ(::chmod(vrpath.c_str(), 0666), 0);
    skipped.clear();
    EXPECT_TRUE(steamvr_library_dirs(vrpath, [&](std::string const& line) { skipped.push_back(line); }).empty());
    EXPECT_EQ(skipped.size(), 1U);

    // A record that is missing or not JSON names nothing.
    ASSERT_EQ(::chmod(vrpath.c_str(), 0600), 0);
    // Writing into the existing file keeps its mode of 0600, so the empty answer comes from the
    // broken JSON and not from the permissions.
    write_vrpath(vrpath, "{runtime");
    EXPECT_TRUE(steamvr_library_dirs(vrpath, [](auto const&) {}).empty());
    EXPECT_TRUE(steamvr_library_dirs(dir / "none.vrpath", [](auto const&) {}).empty());
}

TEST(SteamVrLibraryDirs, TheRecordLiesInTheUsersConfigFolder)
{
    velmarin::testing::set_env("XDG_CONFIG_HOME", "/home/p/.cfg");
    EXPECT_EQ(steamvr_vrpath_file(), std::filesystem::path("/home/p/.cfg/openvr/openvrpaths.vrpath"));
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config under HOME.
    velmarin::testing::set_env("XDG_CONFIG_HOME", "relative");
    velmarin::testing::set_env("HOME", "/home/p");
    EXPECT_EQ(steamvr_vrpath_file(), std::filesystem::path("/home/p/.config/openvr/openvrpaths.vrpath"));
}
