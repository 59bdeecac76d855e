// SPDX-License-Identifier: MIT
// `reveal_download`: the name checks, the newest similar download, and the file shown by
// a file manager on the test's own session bus.
#include "app/commands/clip_commands.h"

#include "app/commands/command_fixture.h"
#include "app/engine/toasts.h"
#include "fakes/fake_file_manager.h"
#include "fakes/fake_notification_daemon.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmarin {
namespace {

namespace fs = std::filesystem;
using commands::download_name_matches;
using commands::is_download_name;

TEST(RevealDownload, Names)
{
    // 196 letters and ".mp4" make 200, the longest name accepted; one more letter is refused.
    EXPECT_TRUE(is_download_name(std::string(196, 'a') + ".mp4"));
    EXPECT_FALSE(is_download_name(std::string(197, 'a') + ".mp4"));
    // Covers the empty name, "..", path separators, characters reserved in file names, and control
    // characters. The last entry is U+0085 in UTF-8, a control character of two bytes.
    for (auto name : { "", "a..b.mp4", "a/b.mp4", "a\\b.mp4", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\x1f", "a\x7f", "a\xc2\x85" })
        EXPECT_FALSE(is_download_name(name)) << name;

    // A numbered copy matches the plain name, and the extension compares without regard to case,
    // unlike the stem.
    EXPECT_TRUE(download_name_matches("clip (2).MP4", "clip.mp4"));
    EXPECT_TRUE(download_name_matches("clip.mp4", "clip.mp4"));
    EXPECT_FALSE(download_name_matches("clip (1).mp4", "Clip.mp4")) << "the stem compares case-sensitively";
    EXPECT_FALSE(download_name_matches("clip (1).webm", "clip.mp4"));
    EXPECT_TRUE(download_name_matches("notes (1)", "notes")) << "two names without extensions";
}

TEST(RevealDownload, ShowsTheNewestSimilarFile)
{
    testing::TempDir home;
    // The space in the folder name makes the test cover the escaping of the file URI.
    auto downloads = home / "Downloads here";
    fs::create_directories(downloads);
    fs::create_directories(home / "config");
    // The folder is found through this file, so the comment line must be skipped and $HOME
    // expanded.
    testing::write_text(home / "config" / "user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads here\"\n");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

    fakes::PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // On the bus before the command runs, so that the request to show a file finds it there.
    fakes::FakeFileManager files(bus.address());

    auto now = fs::file_time_type::clock::now();
    testing::write_text(downloads / "clip (1).mp4", "1");
    testing::write_text(downloads / "clip (2).MP4", "2");
    // The times are set an hour apart because two files written in a row could be too close to
    // order.
    fs::last_write_time(downloads / "clip (1).mp4", now - std::chrono::hours(2));
    fs::last_write_time(downloads / "clip (2).MP4", now - std::chrono::hours(1));

    // The engine's notifications stay on this bus, and so does the session bus address.
    testing::CommandFixture f(default_settings(), [&](Engine::Parts& parts) { parts.toasts = std::make_shared<Toasts>(bus.address()); });
    auto answer = f.call("reveal_download", R"({"name":"clip.mp4"})");
    ASSERT_TRUE(answer.ok) << answer.text;
    // The request travels over the bus to the file manager, so its arrival is waited for.
    ASSERT_TRUE(testing::eventually([&] { return files.shown().size() == 1; }));
    // Copy (2) is the newer one. Spaces become %20, while the parentheses and the capitals of the
    // extension stay as they are on disk.
    EXPECT_EQ(files.shown()[0], std::vector<std::string> { "file://" + home.path().string() + "/Downloads%20here/clip%20(2).MP4" });

    EXPECT_EQ(f.call("reveal_download", R"({"name":"a..b.mp4"})").text, "invalid_name");
    // Still one: the refused name never reached the file manager.
    EXPECT_EQ(files.shown().size(), 1u);
}

}
}
