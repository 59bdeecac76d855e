// SPDX-License-Identifier: MIT
#include "platform/registrations.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmarin;
using namespace velmarin::platform;
using velmarin::testing::read_text;
using velmarin::testing::set_env;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// XDG_DATA_HOME and XDG_CONFIG_HOME in a folder of the test's own.
struct DesktopFolders {
    // Declared as a member, so the folder exists before the constructor body runs and asks it for
    // paths.
    TempDir home;
    DesktopFolders()
    {
        // Both variables have to point here before the first call under test, because that is
        // where the tests look for the written files. Each test that touches files therefore
        // builds a DesktopFolders as its first step.
        set_env("XDG_DATA_HOME", (home / "data").c_str());
        set_env("XDG_CONFIG_HOME", (home / "config").c_str());
    }
    // Only forms the path. The folder itself is not created here, so the functions under test have
    // to create it when they write.
    std::filesystem::path applications() const { return home / "data" / "applications"; }
    std::filesystem::path autostart() const { return home / "config" / "autostart"; }
};

ino_t inode_of(std::filesystem::path const& path)
{
    struct stat st { };
    // 0 stands for a file that could not be looked up, so comparing two results says something
    // only when the file existed for at least one of them.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}

TEST(DesktopCommandLine, QuotesTheProgramAndSpecialArguments)
{
    struct Case {
        LaunchCommand command;
        bool link;
        // The expected result, also printed as the label when a row fails.
        char const* line;
    };
    // The program is quoted in each row, an argument only when it is empty or holds a character
    // such as a space, a semicolon or an apostrophe. Inside the quotes a double quote, dollar
    // sign, backtick and backslash get a backslash in front. A percent sign is doubled but needs
    // no quotes, so 50% becomes 50%%. With link set, a bare %u follows, the place where the
    // desktop puts the address.
    Case const cases[] = {
        { { "/opt/velmarin/velmarin", { "--minimized" } }, false, R"("/opt/velmarin/velmarin" --minimized)" },
        { { "/home/a b/My Apps/velmarin", {} }, true, R"("/home/a b/My Apps/velmarin" %u)" },
        { { "/tmp/we\"ird$`\\dir/velmarin", { "--vrchat-watch" } }, false, R"("/tmp/we\"ird\$\`\\dir/velmarin" --vrchat-watch)" },
        { { "/tmp/100%/velmarin", { "50%", "a b", "" } }, false, R"("/tmp/100%%/velmarin" 50%% "a b" "")" },
        { { "/x/velmarin", { "semi;colon", "it's" } }, false, R"("/x/velmarin" "semi;colon" "it's")" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(desktop_command_line(c.command, c.link), c.line) << c.line;
    // A separate escaping step for values in the file: a backslash is doubled, while a line break
    // and a tab become a backslash with n or t, so the value stays on one line.
    EXPECT_EQ(desktop_entry_escape("a\\b\nc\td"), "a\\\\b\\nc\\td");
}

TEST(StartupEntry, WritesReadsAndSeesTheUsersChoice)
{
    DesktopFolders folders;
    // No file is a success that holds nothing, so the check looks at the inner value and not at an
    // error.
    EXPECT_FALSE(read_startup_entry("jp.halvorsett.velmarin").value()) << "none yet";
    ASSERT_TRUE(write_startup_entry("jp.halvorsett.velmarin", "ヴェルマ", { "/opt/a b/velmarin", { "--minimized" } }));
    auto const file = folders.autostart() / "jp.halvorsett.velmarin.desktop";
    auto const text = read_text(file);
    // The line break in the searched text pins the end of the line, which shows that no %u is
    // added to a startup entry.
    EXPECT_NE(text.find("Exec=\"/opt/a b/velmarin\" --minimized\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=ヴェルマ\n"), std::string::npos) << text;

    auto entry = read_startup_entry("jp.halvorsett.velmarin");
    // Two levels are checked: the read succeeded, and it found an entry.
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->command_line, "\"/opt/a b/velmarin\" --minimized");
    EXPECT_TRUE((*entry)->enabled);

    struct Case {
        char const* body;
        bool enabled;
    };
    // Either Hidden=true or the GNOME key set to false turns an entry off. Keys count only inside
    // [Desktop Entry], so the Hidden=true under [Other] in the last row leaves the entry on.
    Case const choices[] = {
        { "[Desktop Entry]\nExec=x\nHidden=true\n", false },
        { "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=true\n", true },
        { "[Other]\nHidden=true\n[Desktop Entry]\nExec=x\n", true },
    };
    for (auto const& c : choices) {
        // The rows share one entry name, so each read has to see the file as it is now and not an
        // earlier answer.
        write_text(folders.autostart() / "VelmarinVRChatLaunch.desktop", c.body);
        auto read = read_startup_entry("VelmarinVRChatLaunch");
        ASSERT_TRUE(read && *read) << c.body;
        EXPECT_EQ((*read)->enabled, c.enabled) << c.body;
    }

    // The last argument writes the entry turned off; the call further up leaves it out and gets an
    // enabled one.
    ASSERT_TRUE(write_startup_entry("VelmarinVRChatLaunch", "x", { "/x", {} }, false));
    EXPECT_FALSE(read_startup_entry("VelmarinVRChatLaunch").value()->enabled) << "written turned off";
    EXPECT_TRUE(remove_startup_entry("VelmarinVRChatLaunch"));
    EXPECT_TRUE(remove_startup_entry("VelmarinVRChatLaunch")) << "a missing entry is no error";
    // Here the outer result fails, unlike the read of an entry that does not exist, which succeeds
    // with nothing.
    EXPECT_FALSE(read_startup_entry("../escape")) << "names cannot leave the folder";
}

TEST(UrlScheme, RegistersTheHandlerAndMakesItTheDefault)
{
    DesktopFolders folders;
    std::filesystem::create_directories(folders.home / "config");
    // The list starts with associations of other programs, which registering has to leave as they
    // are.
    write_text(folders.home / "config" / "mimeapps.list",
        "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\ntext/html=browser.desktop\n");
    ASSERT_TRUE(register_url_scheme("velmarin", "jp.halvorsett.velmarin", "ヴェルマ", { "/opt/v m/velmarin", {} }));
    auto const entry = read_text(folders.applications() / "jp.halvorsett.velmarin.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/v m/velmarin\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmarin;\n"), std::string::npos) << entry;
    auto const list = read_text(folders.home / "config" / "mimeapps.list");
    // The whole file is compared: the new default goes to the end of [Default Applications], and
    // the other lines, the blank one included, stay unchanged.
    EXPECT_EQ(list,
        "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\ntext/html=browser.desktop\n"
        "x-scheme-handler/velmarin=jp.halvorsett.velmarin.desktop\n");

    // Written again at every start; an older default of the scheme is replaced in place.
    write_text(folders.home / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/velmarin=old.desktop\n[Other]\nk=v\n");
    // Taken while the file from the first registration is still there, so the later comparison has
    // a real inode to differ from.
    auto const before = inode_of(folders.applications() / "jp.halvorsett.velmarin.desktop");
    ASSERT_TRUE(register_url_scheme("velmarin", "jp.halvorsett.velmarin", "ヴェルマ", { "/opt/v m/velmarin", {} }));
    // The arguments are the same as before, yet the inode differs: a new file took over the name.
    // A skipped write or a rewrite in place would have kept the number.
    EXPECT_NE(inode_of(folders.applications() / "jp.halvorsett.velmarin.desktop"), before);
    // The new default stands on the line of old.desktop, ahead of [Other]. Adding it at the end of
    // the file would have put it in the wrong section.
    EXPECT_EQ(read_text(folders.home / "config" / "mimeapps.list"),
        "[Default Applications]\nx-scheme-handler/velmarin=jp.halvorsett.velmarin.desktop\n[Other]\nk=v\n");
}

TEST(NotificationIdentity, WritesOnlyWhatDiffers)
{
    DesktopFolders folders;
    auto const file = folders.applications() / "jp.halvorsett.velmarin.intl.desktop";
    // The value inside the result tells whether anything was written: true for the first call, as
    // no file exists yet.
    EXPECT_EQ(register_notification_identity("jp.halvorsett.velmarin.intl", "Velmarin", "/state/toast-icon.png", { "/v", {} }).value(), true);
    auto const text = read_text(file);
    EXPECT_NE(text.find("Name=Velmarin\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=/state/toast-icon.png\n"), std::string::npos) << text;
    // Noted after the first write, so that an unneeded second write which replaces the file would
    // show as a new inode.
    auto const inode = inode_of(file);
    EXPECT_EQ(register_notification_identity("jp.halvorsett.velmarin.intl", "Velmarin", "/state/toast-icon.png", { "/v", {} }).value(), false);
    EXPECT_EQ(inode_of(file), inode) << "nothing is written when everything is in place";
    // One differing value, here the icon's path, is enough to have the entry written again.
    EXPECT_EQ(register_notification_identity("jp.halvorsett.velmarin.intl", "Velmarin", "/moved/toast-icon.png", { "/v", {} }).value(), true);
    EXPECT_NE(read_text(file).find("Icon=/moved/toast-icon.png\n"), std::string::npos);
}
