// SPDX-License-Identifier: MIT
#include "core/vrchat_photos.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmarin;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

TEST(PhotoName, KeysOfVRChatPhotoNames)
{
    struct Case {
        char const* name;
        // Empty when the name is not a photo name. Otherwise it is the key under which variants of
        // the same photo are treated as one.
        std::optional<std::string> key;
    };
    // The key ends after the first underscore-separated part made of digits, an x and digits, and
    // what follows it is dropped. In VRChat_ax1x2_3x4_5x6.png the part ax1x2 fails because a is
    // not a number, 3x4 matches, and _5x6 is cut off. An _Environment suffix is lost in the same
    // way, so both files of one shot share a key. The prefix is case-sensitive, and the extension
    // may be .png or .PNG but not .Png.
    Case const cases[] = {
        { "VRChat_2024-05-01_12-34-56.789_1920x1080.png", "VRChat_2024-05-01_12-34-56.789_1920x1080" },
        { "VRChat_2024-05-01_12-34-56.789_1920x1080_Environment.png", "VRChat_2024-05-01_12-34-56.789_1920x1080" },
        { "VRChat_2024-05-01_12-34-56.789_1920x1080.PNG", "VRChat_2024-05-01_12-34-56.789_1920x1080" },
        { "VRChat_2024-05-01_12-34-56.789_1920x1080.Png", std::nullopt },
        { "VRChat_2024-05-01_12-34-56.789_1920x1080.jpg", std::nullopt },
        { "vrchat_2024-05-01_12-34-56.789_1920x1080.png", std::nullopt },
        { "VRChat_2024-05-01_12-34-56.789.png", std::nullopt },
        { "VRChat_2024_x1080.png", std::nullopt },
        { "VRChat_2024_1920x.png", std::nullopt },
        { "VRChat_1x1.png", "VRChat_1x1" },
        { "VRChat_ax1x2_3x4_5x6.png", "VRChat_ax1x2_3x4" }, // the first part fails at its first x
        { "VRChat_1x2x3_4x5.png", "VRChat_1x2x3_4x5" },     // digits then "2x3" after the first x
        { "VRChat_.png", std::nullopt },
        { "VRChat.png", std::nullopt },
        { ".png", std::nullopt },
        { "png", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_vrchat_photo_name(c.name), c.key) << c.name;
}

TEST(RecentPhotos, BoundedListWithoutDuplicates)
{
    RecentPhotos recent;
    // Fills the list to its limit of 64 with k0 to k63.
    for (int i = 0; i < 64; ++i)
        remember_photo(recent, "k" + std::to_string(i));
    remember_photo(recent, "k0"); // known: stays where it is
    EXPECT_EQ(recent.names.front(), "k0");
    // This 65th distinct name pushes out the front one. That is k0, because seeing it again did
    // not move it to the back.
    remember_photo(recent, "k64");
    EXPECT_EQ(recent.names.size(), 64u);
    EXPECT_FALSE(photo_seen_before(recent, "k0")) << "the oldest goes first";
    EXPECT_TRUE(photo_seen_before(recent, "k1"));
    EXPECT_TRUE(photo_seen_before(recent, "k64"));
    EXPECT_FALSE(photo_seen_before(recent, "K1")) << "exact bytes";
}

TEST(RecentPhotos, NotingAPathKeepsItsFolderAndKey)
{
    RecentPhotos recent;
    // The key loses the _Environment suffix, so the plain variant of this photo counts as seen
    // too.
    note_vrchat_photo(recent, "/pics/2024-05/VRChat_2024-05-01_12-34-56.789_1920x1080_Environment.png");
    EXPECT_EQ(recent.last_folder, fs::path("/pics/2024-05"));
    EXPECT_TRUE(photo_seen_before(recent, "VRChat_2024-05-01_12-34-56.789_1920x1080"));

    note_vrchat_photo(recent, "/elsewhere/notes.txt");
    EXPECT_EQ(recent.last_folder, fs::path("/elsewhere")) << "a non-photo name still moves the folder";
    // Still only the first photo: a name that gives no key is not remembered.
    EXPECT_EQ(recent.names.size(), 1u);

    // On a POSIX system std::filesystem treats a backslash as an ordinary character and would take
    // this whole path for a file name. The folder and the name therefore have to be split at
    // backslashes separately.
    note_vrchat_photo(recent, "C:\\Users\\p\\Pictures\\VRChat\\2024-06\\VRChat_2024-06-01_10-00-00.000_3840x2160.png");
    EXPECT_TRUE(photo_seen_before(recent, "VRChat_2024-06-01_10-00-00.000_3840x2160")) << "VRChat writes Windows paths";
    EXPECT_EQ(recent.last_folder, fs::path("C:\\Users\\p\\Pictures\\VRChat\\2024-06"));
    // Removes the key just added, so the list is back to one entry for the count below.
    recent.names.pop_back();

    // The byte FF never occurs in UTF-8. The folder is still updated, as it is for other names
    // that give no key.
    note_vrchat_photo(recent, std::string("/bad/VRChat_\xFF_1x1.png"));
    EXPECT_EQ(recent.names.size(), 1u) << "a name that is not UTF-8 gives no key";
    EXPECT_EQ(recent.last_folder, fs::path("/bad"));
}

TEST(FileTime, UnixMillisecondsRoundTrip)
{
    auto t = FileTime::from_unix_ms(1'700'000'000'123);
    // Ticks are 100 nanoseconds long, so a millisecond is 10'000 of them. The added constant is
    // the distance from 1601, where Windows file times begin, to 1970. The sum here is
    // 133'444'736'001'230'000.
    EXPECT_EQ(t.ticks(), 1'700'000'000'123ull * 10'000 + 116'444'736'000'000'000ull);
    EXPECT_EQ(t.unix_ms(), 1'700'000'000'123);
    EXPECT_EQ(FileTime::from_ticks(t.ticks()), t);
}

TEST(ScanPictures, KnownFolderAndTheTwoNewestMonthsOfEachRoot)
{
    TempDir dir;
    fs::path root = dir / "Pictures/VRChat";
    fs::path second = dir / "OneDrive/Pictures/VRChat";
    // Only the first three are valid months: Prints is a word, 2024-1 lacks a digit and 20a4-03
    // has a letter in the year. Of the valid ones, 2024-02 and 2024-01 are the newest two, so
    // 2023-12 is left out.
    for (auto month : { "2023-12", "2024-01", "2024-02", "Prints", "2024-1", "20a4-03" })
        fs::create_directories(root / month);
    fs::create_directories(dir / "linked");
    // If the link were followed, 2024-09 would be the newest month and would push 2024-01 out of
    // the result.
    fs::create_symlink(dir / "linked", root / "2024-09"); // links are not followed
    write_text(root / "2024-09-file", "x");               // a file with a month-like prefix
    write_text(root / "2023-12/VRChat_old.png", "x");
    write_text(root / "2024-01/VRChat_jan.png", "x");
    write_text(root / "2024-02/VRChat_feb.png", "x");
    // Lies in a month that is read, so it is the missing VRChat_ prefix that keeps it out.
    write_text(root / "2024-02/other.png", "x");
    write_text(root / "2024-02/VRChat", "x"); // shorter than "VRChat_"
    write_text(root / "Prints/VRChat_print.png", "x");
    write_text(dir / "linked/VRChat_linked.png", "x");
    fs::create_directories(second / "2024-02");
    write_text(second / "2024-02/VRChat_drive.png", "x");
    fs::create_directories(dir / "known");
    write_text(dir / "known/VRChat_known.png", "x");

    // Keeps only the last folder and the file name, so the expected lists do not depend on the
    // temporary path.
    auto names = [](std::vector<PictureFile> const& files) {
        std::vector<std::string> out;
        for (auto const& f : files)
            out.push_back(f.folder.filename().string() + "/" + f.name);
        return out;
    };
    // The known folder comes first, then the roots in the order given, each with its newest month
    // first. The limit of two months applies to each root separately, and a missing root adds
    // nothing.
    auto files = scan_vrchat_pictures(dir / "known", { root, second, dir / "missing" });
    EXPECT_EQ(names(files), (std::vector<std::string> { "known/VRChat_known.png", "2024-02/VRChat_feb.png", "2024-01/VRChat_jan.png", "2024-02/VRChat_drive.png" }));
    // The files were written moments ago, so a zero or wrongly converted time would fall below
    // this bound, which lies in September 2020.
    for (auto const& f : files)
        EXPECT_GT(f.last_write.unix_ms(), 1'600'000'000'000) << f.name;

    // The known folder equal to the newest month is read once.
    EXPECT_EQ(names(scan_vrchat_pictures(root / "2024-02", { root })), (std::vector<std::string> { "2024-02/VRChat_feb.png", "2024-01/VRChat_jan.png" }));
    // Nothing to read is an empty list, not a failure.
    EXPECT_TRUE(scan_vrchat_pictures(dir / "missing", { dir / "missing" }).empty());
}
