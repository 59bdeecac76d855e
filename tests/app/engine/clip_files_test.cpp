// SPDX-License-Identifier: MIT
#include "app/engine/clip_files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

// Checks the file handling behind recorded clips: string tests decide which texts may become
// paths, and the others move, clear and list files in a temporary folder. The move tests compare
// the returned path, the content at the target and the absence of the source, so a copy that
// leaves its source behind fails. Failure cases look the other way, at sources that must stay and
// targets that must not appear.
TEST(ClipFiles, InsideIsAComponentPrefixWithoutParentSteps)
{
    struct Case {
        char const* path;
        bool inside;
    };
    // Components are compared whole and case-sensitively, so `/a/bx` and `/a/B` are both outside
    // `/a/b`. Any `..` step is refused even where it would resolve to a path inside, as
    // `/a/b/c/../d.mp4` does.
    std::vector<Case> const cases {
        { "/a/b/x.mp4", true },
        { "/a/b", true },
        { "/a/b/c/d.mp4", true },
        { "/a/b/../x.mp4", false },
        { "/a/b/c/../d.mp4", false },
        { "/a/bx/x.mp4", false },
        { "/a/B/x.mp4", false },
        { "/a/x.mp4", false },
        { "a/b/x.mp4", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_inside_dir("/a/b", c.path), c.inside) << c.path;
    EXPECT_TRUE(is_inside_dir("/a/b/", "/a/b/x.mp4")) << "a trailing separator names the same folder";
}

TEST(ClipFiles, ServiceTextsThatMayBecomeFileNames)
{
    for (auto day : { "2023-11-15", "1999-01-31" })
        EXPECT_TRUE(is_valid_day_key(day)) << day;
    // Month and day are range-checked at both ends (00 and 13, 00 and 32), and full-width digits
    // do not count as digits.
    for (auto day : { "", "2023-11-1", "2023/11/15", "2023-13-01", "2023-00-10", "2023-11-32", "2023-11-00", "../../x.", "2023-11-15x", "２０２３-11-15" })
        EXPECT_FALSE(is_valid_day_key(day)) << day;
    for (auto slot : { "h21", "now", "A-z_09" })
        EXPECT_TRUE(is_valid_slot_name(slot)) << slot;
    EXPECT_TRUE(is_valid_slot_name(std::string(64, 'a')));
    EXPECT_FALSE(is_valid_slot_name(std::string(65, 'a')));
    for (auto slot : { "", "../x", "..", "a/b", "a\\b", "a b", "a.b", "é" })
        EXPECT_FALSE(is_valid_slot_name(slot)) << slot;
}

TEST(ClipFiles, MoveIntoAFolderPrefixesTheName)
{
    TempDir dir;
    write_text(dir / "clip-1.mp4", "v");
    auto moved = move_file_into_dir(dir / "first_run", dir / "clip-1.mp4", "first");
    ASSERT_TRUE(moved) << moved.error().full_text();
    EXPECT_EQ(*moved, dir / "first_run" / "first-clip-1.mp4");
    EXPECT_EQ(read_text(*moved), "v");
    EXPECT_FALSE(fs::exists(dir / "clip-1.mp4"));
    EXPECT_EQ(prefixed_file_name("/x/", "first"), "first-file") << "a path without a file name";

    auto missing = move_file_into_dir(dir / "first_run", dir / "gone.mp4", "first");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "ファイルを移せませんでした: " + (dir / "gone.mp4").string());
}

TEST(ClipFiles, MovingSeveralFilesIsAllOrNothing)
{
    TempDir dir;
    std::vector<fs::path> files { dir / "c.mp4", dir / "c.jpg", dir / "c-selfie.mp4" };
    for (auto const& f : files)
        write_text(f, f.filename().string());

    // The second target is taken by a folder: the first copy is removed again.
    fs::create_directories(dir / "q" / "p-c.jpg" / "inner");
    // The first file could already be copied when the second target fails, so both the removed
    // copy and all three sources are checked.
    auto failed = move_files_into_dir(dir / "q", files, "p");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(dir / "q" / "p-c.mp4"));
    for (auto const& f : files)
        EXPECT_TRUE(fs::exists(f)) << f;

    fs::remove_all(dir / "q" / "p-c.jpg");
    // The same call succeeds once the obstacle is gone, which shows that the failed attempt left
    // its input usable.
    auto moved = move_files_into_dir(dir / "q", files, "p");
    ASSERT_TRUE(moved) << moved.error().full_text();
    ASSERT_EQ(moved->size(), 3u);
    // Results come back in input order: index 1 is the poster, index 2 the selfie.
    EXPECT_EQ((*moved)[2], dir / "q" / "p-c-selfie.mp4");
    EXPECT_EQ(read_text((*moved)[1]), "c.jpg");
    for (auto const& f : files)
        EXPECT_FALSE(fs::exists(f)) << f;

    write_text(dir / "d.mp4", "d");
    // The prefix is joined with a dash, so this name would be `../..-d.mp4`, whose `..` component
    // climbs out of `q`.
    EXPECT_FALSE(move_files_into_dir(dir / "q", { dir / "d.mp4" }, "../..")) << "a name that leaves the folder";
    EXPECT_TRUE(fs::exists(dir / "d.mp4"));
}

TEST(ClipFiles, ClearingLastReportsAMissingFolder)
{
    TempDir dir;
    EXPECT_FALSE(clear_last_dir(dir.path()));
    fs::create_directories(dir / "last");
    write_text(dir / "last" / "last.mp4", "v");
    EXPECT_TRUE(clear_last_dir(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "last"));
    // This passes simply by returning: an absent folder is no error here.
    remove_dir_quietly(dir / "nothing-here");
}

TEST(ClipFiles, FilePathsLeaveOutAbsentSelfies)
{
    EXPECT_EQ(clip_file_paths({ "v", "p", std::nullopt, std::nullopt }), (std::vector<fs::path> { "v", "p" }));
    EXPECT_EQ(clip_file_paths({ "v", "p", fs::path("s"), fs::path("t") }), (std::vector<fs::path> { "v", "p", "s", "t" }));
}
