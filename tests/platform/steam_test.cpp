// SPDX-License-Identifier: MIT
// Paths a game in Steam's compatibility prefix writes, as this system names them: the
// prefix a folder lies in, and the drives, separators and letter case of a Windows path.
#include "platform/steam.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

using namespace velmarin;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// "C:\users\..." for a path below "/": backslashes instead of slashes, behind "Z:".
std::string z_path(fs::path const& path)
{
    // The path has to be absolute: its leading slash becomes the separator after the drive, so
    // /tmp/x turns into Z:\tmp\x.
    std::string text = "Z:" + path.string();
    std::ranges::replace(text, '/', '\\');
    return text;
}

}

TEST(CompatPrefix, TheFolderHoldingTheNearestDriveC)
{
    // The answer is the folder above drive_c, without drive_c itself. Nothing is created first, so
    // it comes from the text of the path.
    EXPECT_EQ(platform::compat_prefix_of("/s/steamapps/compatdata/438100/pfx/drive_c/users/steamuser/AppData/LocalLow/VRChat/VRChat"),
        fs::path("/s/steamapps/compatdata/438100/pfx"));
    // With two drive_c folders the one closest to the end of the path counts, which gives
    // /a/drive_c/b and not /a.
    EXPECT_EQ(platform::compat_prefix_of("/a/drive_c/b/drive_c/c"), fs::path("/a/drive_c/b"));
    EXPECT_EQ(platform::compat_prefix_of("/home/p/AppData/LocalLow/VRChat/VRChat"), std::nullopt);
    // The whole component has to be drive_c; a name that only ends in it does not count.
    EXPECT_EQ(platform::compat_prefix_of("/home/p/my_drive_c/logs"), std::nullopt);
}

TEST(CompatPath, DrivesSeparatorsAndLetterCase)
{
    TempDir dir;
    fs::path const prefix = dir / "pfx";
    fs::path const month = prefix / "drive_c/users/steamuser/Pictures/VRChat/2026-12";
    // Real folders are needed, because the letter case of a mapped path is taken from what is on
    // disk.
    fs::create_directories(month);
    write_text(month / "VRChat_2026-12-16_12-00-00.000_1920x1080.png", "png");
    fs::create_directories(dir / "games/Shots");
    fs::create_directories(prefix / "dosdevices");
    // Only d: gets a link, so C: and Z: have to map without one, and E: has nothing to map to.
    fs::create_directory_symlink(dir / "games", prefix / "dosdevices/d:");

    struct Case {
        char const* name;
        std::string windows;
        // Nothing when the text is not a full Windows path on a drive that the prefix has.
        std::optional<fs::path> mapped;
    };
    // Components are matched one by one without regard to case. D:\shots\x.png goes through the d:
    // link, which stays in the result; shots finds Shots, and x.png, which does not exist, is kept
    // as written. After 2027-01 matches nothing, New and the file name are only joined on. A
    // separator at the end is dropped. C:x.png is refused because without a separator it is
    // relative to the drive's current folder.
    Case const cases[] = {
        { "C: is drive_c", "C:\\users\\steamuser\\Pictures\\VRChat\\2026-12\\VRChat_2026-12-16_12-00-00.000_1920x1080.png",
            month / "VRChat_2026-12-16_12-00-00.000_1920x1080.png" },
        { "either case of the letter and of the components", "c:\\Users\\SteamUser\\pictures\\vrchat\\2026-12\\vrchat_2026-12-16_12-00-00.000_1920X1080.PNG",
            month / "VRChat_2026-12-16_12-00-00.000_1920x1080.png" },
        { "slashes and doubled separators", "C:/users//steamuser/Pictures/VRChat/2026-12/", month },
        { "the rest is kept as written from the first component that matches nothing", "C:\\users\\steamuser\\Pictures\\VRChat\\2027-01\\New\\VRChat_x.png",
            prefix / "drive_c/users/steamuser/Pictures/VRChat/2027-01/New/VRChat_x.png" },
        { "Z: is the root", z_path(month / "VRChat_2026-12-16_12-00-00.000_1920x1080.png"), month / "VRChat_2026-12-16_12-00-00.000_1920x1080.png" },
        { "another drive through its dosdevices link", "D:\\shots\\x.png", prefix / "dosdevices/d:/Shots/x.png" },
        { "a drive the prefix does not have", "E:\\x.png", std::nullopt },
        { "a path of this system", month.string(), std::nullopt },
        { "a relative Windows path", "Pictures\\x.png", std::nullopt },
        { "a drive without a separator", "C:x.png", std::nullopt },
        { "a network path", "\\\\server\\share\\x.png", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform::map_compat_path(prefix, c.windows), c.mapped) << c.name;
}
