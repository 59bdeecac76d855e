// SPDX-License-Identifier: MIT
#include "platform/fs.h"

#include "platform/folders.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::set_env;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

// Checks the file, folder, random and thread-name helpers through their visible effects: contents
// read back, stat results, environment-driven paths and the name the kernel reports. File tests
// work in their own temporary folder, and most failure cases also check what must survive the
// failure. The folder tests set environment variables step by step, so their lines depend on the
// ones before them.
TEST(ReadFile, ReadsEveryByteWhateverTheLength)
{
    TempDir dir;
    // The sizes cover an empty file, a single byte, both sides of 64 KiB, and 3 MiB plus 7 bytes,
    // which is no multiple of a power-of-two block.
    for (std::size_t const size : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 65'535 }, std::size_t { 65'536 }, std::size_t { 3 * 1024 * 1024 + 7 } }) {
        std::string text(size, '\0');
        // A period of 23 does not divide 64 KiB: byte 65536 is 'j' (65536 % 23 is 9), not 'a'
        // again, so a block lost or read twice shows up in the comparison.
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + i % 23);
        write_text(dir / "file", text);
        auto read = platform::read_file(dir / "file");
        ASSERT_TRUE(read) << size;
        EXPECT_EQ(*read, text) << size;
    }
    // A file that reports no length is read to its end all the same.
    auto status = platform::read_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_GT(status->size(), 100u);
    EXPECT_TRUE(status->starts_with("Name:"));
    EXPECT_TRUE(status->ends_with("\n"));
    EXPECT_FALSE(platform::read_file(dir / "missing"));
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoSibling)
{
    TempDir dir;
    auto target = dir / "settings.json";
    write_text(target, "old");
    ASSERT_TRUE(platform::write_file_atomic(target, "new", 0600, "json.tmp"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
    struct stat st { };
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be those passed in,
    // whatever the replaced file had.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailureLeavesTheTargetUntouched)
{
    TempDir dir;
    auto target = dir / "held" / "file.json";
    std::filesystem::create_directories(target); // a folder in the way makes the rename fail
    auto result = platform::write_file_atomic(target, "new");
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_FALSE(std::filesystem::exists(dir / "held" / "file.json.tmp")) << "the sibling is removed";
}

TEST(MoveFile, RenamesAndReportsFailures)
{
    TempDir dir;
    write_text(dir / "a", "data");
    ASSERT_TRUE(platform::move_file(dir / "a", dir / "b"));
    EXPECT_EQ(read_text(dir / "b"), "data");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    auto missing = platform::move_file(dir / "nothing", dir / "c");
    ASSERT_FALSE(missing);
    // The error must carry the system's own details, not just a message.
    EXPECT_NE(missing.error().find<SystemInfo>(), nullptr);
}

TEST(MoveFile, CopiesAcrossFileSystems)
{
    // /dev/shm is another file system than the temporary folder on most machines.
    if (!std::filesystem::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    // The process id in the name keeps two test runs at the same time from using one file.
    auto source = std::filesystem::path("/dev/shm") / ("velmarin-move-" + std::to_string(::getpid()));
    write_text(source, "across");
    // A plain rename fails between file systems, so the move has to bring the bytes over and then
    // delete the source, which the last check looks for.
    ASSERT_TRUE(platform::move_file(source, dir / "moved"));
    EXPECT_EQ(read_text(dir / "moved"), "across");
    EXPECT_FALSE(std::filesystem::exists(source));
}

TEST(CopyFile, ReplacesTheTargetAndRemovesAPartialCopy)
{
    TempDir dir;
    write_text(dir / "a", "new");
    write_text(dir / "b", "old");
    ASSERT_TRUE(platform::copy_file(dir / "a", dir / "b"));
    EXPECT_EQ(read_text(dir / "b"), "new");
    EXPECT_EQ(read_text(dir / "a"), "new") << "the source stays";

    EXPECT_FALSE(platform::copy_file(dir / "missing", dir / "b"));
    // With no source to read, the call must fail before it truncates the target.
    EXPECT_EQ(read_text(dir / "b"), "new") << "a target the copy never opened stays";
    // The inner folder would be lost if the cleanup after a failed copy removed the target without
    // regard to what it is.
    std::filesystem::create_directories(dir / "d" / "inner");
    EXPECT_FALSE(platform::copy_file(dir / "a", dir / "d")) << "a folder in the way";
    EXPECT_TRUE(std::filesystem::exists(dir / "d" / "inner")) << "the folder is left alone";
}

TEST(Folders, FollowXdgAndHome)
{
    set_env("XDG_DATA_HOME", "/data");
    // With the state variable unset, the local folder falls back to .local/state under HOME, while
    // the absolute data path above is used as given.
    set_env("XDG_STATE_HOME", nullptr);
    set_env("HOME", "/home/p");
    EXPECT_EQ(platform::roaming_data_dir().value(), "/data/jp.halvorsett.velmarin");
    EXPECT_EQ(platform::local_data_dir().value(), "/home/p/.local/state/jp.halvorsett.velmarin");
    // The XDG rules accept absolute paths only, so a relative value counts as unset and the HOME
    // default applies.
    set_env("XDG_DATA_HOME", "relative");
    EXPECT_EQ(platform::roaming_data_dir().value(), "/home/p/.local/share/jp.halvorsett.velmarin");
    // XDG_STATE_HOME is still unset from above, so without HOME there is nothing left to build the
    // path from.
    set_env("HOME", nullptr);
    EXPECT_FALSE(platform::local_data_dir());
}

TEST(Folders, PrivateTempFolderIsOursAndClosed)
{
    TempDir dir;
    set_env("XDG_RUNTIME_DIR", dir.path().c_str());
    auto folder = platform::private_temp_dir();
    ASSERT_TRUE(folder);
    struct stat st { };
    // lstat looks at the entry itself, so a link to a folder would not pass as a folder.
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symbolic link planted in its place is refused.
    std::filesystem::remove(*folder);
    std::filesystem::create_directory_symlink(dir.path(), *folder);
    EXPECT_FALSE(platform::private_temp_dir());
}

TEST(Random, FillsTheBuffer)
{
    std::array<std::uint8_t, 64> a {}, b {};
    ASSERT_TRUE(platform::fill_random(a));
    ASSERT_TRUE(platform::fill_random(b));
    // Two 64-byte random fills practically never match, while two buffers left at zero would.
    EXPECT_NE(a, b);
}

TEST(ThreadName, KernelNameIsCutAtFifteenBytesOnACharacterBoundary)
{
    struct Case {
        std::string name;
        std::string kernel;
    };
    // The kernel holds 16 bytes with the closing NUL. The first name is cut after 15 bytes; in the
    // last, 13 letters and a three-byte character make 16, so the whole character goes and not
    // just its last byte.
    for (auto const& c : { Case { "velmarin-encoder-finish", "velmarin-encode" }, Case { "vr", "vr" },
             Case { "abcdefghijklmあ", "abcdefghijklm" } }) {
        std::string seen;
        // A thread of its own keeps the test runner's name unchanged, and the join makes `seen`
        // ready to read.
        std::thread([&] {
            platform::set_current_thread_kernel_name(c.name);
            char buffer[32] {};
            ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
            seen = buffer;
        }).join();
        EXPECT_EQ(seen, c.kernel) << c.name;
    }
}
