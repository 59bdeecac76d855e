// SPDX-License-Identifier: MIT
// Clips put on the clipboard as files (read back by another X client), the share folder,
// the file names and limits, and the last clip read by the page.
#include "app/commands/clip_commands.h"
#include "app/share/clip_share.h"

#include "app/commands/command_fixture.h"
#include "base/utf8.h"
#include "core/base64.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

namespace velmarin {
namespace {

namespace fs = std::filesystem;
using testing::CommandFixture;
using testing::kept_clip;
using testing::ready_clip;

// Checks how clips leave the app: as files on the clipboard and as bytes read by the page. The
// smaller tests call the naming, pruning, layout and decoding functions directly, and the rest
// send commands through CommandFixture. ShareFolder redirects XDG_RUNTIME_DIR, so it has to exist
// before the fixture whose commands may write there. mp4_bytes and clip_json build the arguments
// for these commands, with just enough content to pass or fail the MP4 check. The last-clip test
// moves through several stages on one engine, so its steps depend on their order.
std::vector<std::uint8_t> mp4_bytes(std::size_t size = 12)
{
    std::vector<std::uint8_t> bytes(size, 0);
    std::string_view ftyp = "ftyp";
    // The marker goes into bytes 4 to 7 and the rest stays zero. The second condition keeps a
    // short size in range: with size 6 only "ft" is written.
    for (std::size_t i = 0; i < 4 && 4 + i < size; ++i)
        bytes[4 + i] = static_cast<std::uint8_t>(ftyp[i]);
    return bytes;
}

// The name goes into the JSON unescaped, so it must not contain a quote or a backslash. The data
// is encoded here, so callers pass raw bytes.
std::string clip_json(std::string const& name, std::vector<std::uint8_t> const& bytes)
{
    return fmt::format(R"({{"name":"{}","data":"{}"}})", name, base64::encode(bytes));
}

// The share folder lives in the private temporary folder, which follows XDG_RUNTIME_DIR.
class ShareFolder {
public:
    ShareFolder()
    {
        // The old value is copied into a string at once, because the pointer from getenv may stop
        // being valid when setenv changes the variable.
        if (auto const* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old = old;
        fs::permissions(m_dir.path(), fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
    }
    // Runs before m_dir is destroyed, so the variable no longer names the temporary folder when
    // that folder is removed.
    ~ShareFolder()
    {
        if (m_old)
            ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::path folder() const { return m_dir / "velmarin-tmp" / "velmarin-share"; }

private:
    testing::TempDir m_dir;
    // No value means the variable was not set before. The destructor then unsets it instead of
    // leaving an empty one.
    std::optional<std::string> m_old;
};

TEST(ShareFileName, Rules)
{
    struct Case {
        char const* name;
        std::optional<std::string> safe;
    };
    // 96 characters and the ending make 100. The expected result is 76 + 4 = 80, so the cut is
    // taken from the stem and the ending survives.
    std::string hundred = std::string(96, 'x') + ".mp4";
    // Characters such as a colon, a quote or a tab become one underscore each, so six of them in a
    // row give six underscores. A slash or a backslash refuses the whole name instead. What stands
    // before the ending must be more than dots and spaces: "...mp4" leaves ".." and is refused,
    // while "...mp4.mp4" leaves "...mp4" and passes.
    Case const cases[] = {
        { "clip.mp4", "clip.mp4" },
        { "a:b.MP4", "a_b.MP4" },
        { "a\"*<>?|.mp4", "a______.mp4" },
        { "tab\there.mp4", "tab_here.mp4" },
        { "x/y.mp4", std::nullopt },
        { "x\\y.mp4", std::nullopt },
        { "clip.webm", std::nullopt },
        { ".mp4", std::nullopt },
        { " .mp4", std::nullopt },
        { "...mp4", std::nullopt },
        { "...mp4.mp4", "...mp4.mp4" },
        { "日本語.mp4", "日本語.mp4" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(share_file_name(c.name), c.safe) << c.name;
    EXPECT_EQ(share_file_name(hundred), std::string(76, 'x') + ".mp4") << "a long name keeps 76 characters and its ending";
    std::string wide;
    // Each of these characters takes three bytes in UTF-8, so 90 of them are 270 bytes. A limit
    // counted in bytes would cut far earlier than the 80 characters expected below.
    for (int i = 0; i < 90; ++i)
        wide += "あ";
    auto cut = share_file_name(wide + ".mp4");
    ASSERT_TRUE(cut);
    EXPECT_EQ(utf8::count_code_points(*cut), 80u) << "characters, not bytes";
}

TEST(ShareFolderPrune, OneDay)
{
    testing::TempDir dir;
    // Taken once and handed to the prune as well, so the ages are exact and the one-second
    // difference between the first two rows does not depend on how fast the test runs.
    auto now = fs::file_time_type::clock::now();
    struct Case {
        char const* name;
        std::chrono::seconds age;
        bool stays;
    };
    // A file aged exactly 86 400 seconds stays and one second more removes it. A negative age puts
    // the time ten minutes in the future, which must not count as old.
    Case const cases[] = {
        { "exact.mp4", std::chrono::seconds(86'400), true },
        { "old.mp4", std::chrono::seconds(86'401), false },
        { "future.mp4", std::chrono::seconds(-600), true },
    };
    for (auto const& c : cases) {
        testing::write_text(dir / c.name, "x");
        fs::last_write_time(dir / c.name, now - c.age);
    }
    fs::create_directory(dir / "folder");
    // At 48 hours the folder is well past the limit, so it stays because it is a folder and not
    // because of its age.
    fs::last_write_time(dir / "folder", now - std::chrono::hours(48));
    prune_share_folder(dir.path(), now);
    for (auto const& c : cases)
        EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::exists(dir / "folder"));
}

TEST(FileDropBlock, Layout)
{
    auto block = file_drop_block({ "/a", "/é" });
    // The Windows file-drop format starts with a 20-byte header. Each path here is two characters
    // and a terminator, three UTF-16 units or six bytes, and one more empty unit ends the list: 20
    // + 12 + 2 = 34 bytes.
    ASSERT_EQ(block.size(), 20u + 2 * (3 + 3) + 2);
    // The length is passed explicitly because the literal contains zero bytes and would otherwise
    // end after its first character. The header says that the paths start at offset 20 and are
    // wide characters.
    std::string const header("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 20);
    EXPECT_EQ(block.substr(0, 20), header);
    EXPECT_EQ(block.substr(20), std::string("/\0a\0\0\0/\0\xe9\0\0\0\0\0", 14));
}

TEST(ClipData, Limits)
{
    auto too_long = decode_clip_data(std::string(max_clip_base64_chars + 1, 'A'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text(), "動画の大きさが範囲外です");
    // Padding may stand only at the end of base64 text, so a character after the equals sign makes
    // it unreadable.
    auto bad = decode_clip_data("AB=C");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("動画を読めません: ")) << bad.error().text();
    // Text of exactly the limit is accepted. It decodes to zero bytes throughout, so decoding
    // alone does not ask for an MP4.
    EXPECT_TRUE(decode_clip_data(std::string(max_clip_base64_chars, 'A')));
}

TEST(CopyVideos, RefusalsWriteNothing)
{
    ShareFolder share;
    testing::LogCapture log;
    CommandFixture f;
    // Twelve bytes, the same length as the accepted sample, so it is the content that fails and
    // not the size.
    auto webm = std::vector<std::uint8_t> { 0x1A, 0x45, 0xDF, 0xA3, 0, 0, 0, 0, 0, 0, 0, 0 };
    struct Case {
        char const* command;
        std::string args;
        char const* refusal;
    };
    // A.mp4 and a.MP4 clash because names are compared without regard to case. Files may be given
    // as objects or as name and data pairs. Five files are refused for their number before their
    // data is looked at. In the row with bad base64 the first file is fine, so that row also shows
    // that nothing is written until the whole list has passed.
    Case const cases[] = {
        { "copy_videos_to_clipboard", fmt::format(R"({{"files":[{},{}]}})", clip_json("A.mp4", mp4_bytes()), clip_json("a.MP4", mp4_bytes())), "ファイル名が重なっています" },
        { "copy_videos_to_clipboard", R"({"files":[]})", "動画の本数が範囲外です" },
        { "copy_videos_to_clipboard", R"({"files":[["1.mp4","x"],["2.mp4","x"],["3.mp4","x"],["4.mp4","x"],["5.mp4","x"]]})", "動画の本数が範囲外です" },
        { "copy_videos_to_clipboard", fmt::format(R"({{"files":[{},["b.mp4","not base64"]]}})", clip_json("a.mp4", mp4_bytes())), "動画を読めません: " },
        { "copy_video_to_clipboard", clip_json("a.mp4", mp4_bytes(11)), "MP4 の動画ではありません" },
        { "copy_video_to_clipboard", clip_json("a.mp4", webm), "MP4 の動画ではありません" },
        { "copy_video_to_clipboard", R"({"name":"a.mp4","data":""})", "動画の大きさが範囲外です" },
        { "copy_video_to_clipboard", clip_json("x/y.mp4", mp4_bytes()), "ファイル名が正しくありません" },
    };
    for (auto const& c : cases) {
        auto answer = f.call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.args.substr(0, 80);
        EXPECT_TRUE(answer.text.starts_with(c.refusal)) << answer.text;
    }
    // The folder itself may have been created, as long as it is empty.
    EXPECT_FALSE(fs::exists(share.folder()) && !fs::is_empty(share.folder())) << "no refusal writes a file";
    EXPECT_EQ(log.count("[share] 動画をまとめてクリップボードに入れられません: ファイル名が重なっています"), 1u);
    // Two rows end in this message: the one with 11 bytes and the one with other content.
    EXPECT_EQ(log.count("[share] 動画をクリップボードに入れられません: MP4 の動画ではありません"), 2u);
}

TEST(CopyVideos, AClipOf64MiBIsTakenAndOneByteMoreIsNot)
{
    ShareFolder share;
    CommandFixture f;
    struct Case {
        std::size_t bytes;
        char const* refusal;
    };
    // Not MP4 files: a size within the limit gets as far as the MP4 check.
    Case const cases[] = {
        { 67'108'864, "MP4 の動画ではありません" },
        { 67'108'865, "動画の大きさが範囲外です" },
    };
    for (auto const& c : cases) {
        // Both sizes encode to the same length. 67 108 864 and 67 108 865 bytes each need 22 369
        // 622 groups of three, or 89 478 488 characters, so only the decoded size can tell them
        // apart.
        auto answer = f.call("copy_video_to_clipboard", clip_json("a.mp4", std::vector<std::uint8_t>(c.bytes, 0)));
        EXPECT_FALSE(answer.ok) << c.bytes;
        EXPECT_EQ(answer.text, c.refusal) << c.bytes;
    }
}

TEST(CopyVideos, AnotherProgramPastesTheFiles)
{
    ShareFolder share;
    testing::WebShell web;
    if (!web.ready())
        GTEST_SKIP() << "no display for the clipboard: " << web.why_not();
    testing::LogCapture log;
    CommandFixture f;

    auto answer = f.call("copy_video_to_clipboard", clip_json("a:b.MP4", mp4_bytes(2048)));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto const file = share.folder() / "a_b.MP4";
    EXPECT_TRUE(fs::exists(file));
    // The mask leaves out the special mode bits, so just the owner, group and other permissions
    // are compared.
    EXPECT_EQ(fs::status(share.folder()).permissions() & fs::perms::all, fs::perms::owner_all) << "a private folder";
    EXPECT_EQ(log.count("[share] 動画をクリップボードに入れました（2 KB）"), 1u);

    // Another X client reads the selection while this thread serves it.
    auto read_clipboard = [&](char const* target) {
        testing::TempDir out;
        testing::ChildProcess xclip({ "xclip", "-o", "-selection", "clipboard", "-t", target }, {}, out / "out");
        std::optional<int> status;
        // The wait is zero so that the loop keeps serving events. xclip gets its data from this
        // thread, and a blocking wait for its exit would leave both sides waiting for each other.
        testing::pump_until([&] { return (status = xclip.wait_exit(std::chrono::milliseconds(0))).has_value(); });
        EXPECT_EQ(status, 0) << "xclip " << target;
        return testing::read_text(out / "out");
    };
    // A URI list ends each line with CR LF, including the last. The GNOME target instead begins
    // with the word copy and has no newline after the path.
    EXPECT_EQ(read_clipboard("text/uri-list"), "file://" + file.string() + "\r\n");
    EXPECT_EQ(read_clipboard("x-special/gnome-copied-files"), "copy\nfile://" + file.string());

    // One file is an object and the other a pair, which also covers a mixed list. Their 12 + 3000
    // = 3012 bytes are logged as 2 KB because the size is rounded down.
    auto two = f.call("copy_videos_to_clipboard", fmt::format(R"({{"files":[{},["second.mp4","{}"]]}})", clip_json("first.mp4", mp4_bytes()), base64::encode(mp4_bytes(3000))));
    ASSERT_TRUE(two.ok) << two.text;
    EXPECT_EQ(read_clipboard("text/uri-list"), "file://" + (share.folder() / "first.mp4").string() + "\r\nfile://" + (share.folder() / "second.mp4").string() + "\r\n");
    EXPECT_EQ(log.count("[share] 動画 2 本をクリップボードに入れました（2 KB）"), 1u);
}

TEST(LastClip, ScreenSelfieAndLimits)
{
    set_current_lang(Lang::En);
    CommandFixture f;
    auto last = f.engine.engine->clips_dir / "last";
    fs::create_directories(last);
    // The folder already exists, but the capture flow has no clip noted, and that decides the
    // answer. An unknown part is refused for its type even though there is no clip.
    EXPECT_EQ(f.call("get_last_clip", R"({"part":"screen"})").text, "There is no clip to view");
    EXPECT_EQ(f.call("get_last_clip", R"({"part":"face"})").text, "Invalid clip type");

    lock_state(*f)->capture_flow.note_last_clip_kept(0, false, false, false, false);
    // The length is given because the text starts with a zero byte. 0xff cannot occur in UTF-8, so
    // these bytes would not survive as JSON text.
    testing::write_text(last / "last.mp4", std::string("\x00\x01\xff", 3));
    auto screen = f.call("get_last_clip", R"({"part":"screen"})");
    EXPECT_TRUE(screen.ok && screen.bytes) << "the bytes as they are, not JSON";
    EXPECT_EQ(screen.text, std::string("\x00\x01\xff", 3));
    auto missing = f.call("get_last_clip", R"({"part":"selfie"})");
    EXPECT_TRUE(missing.text.starts_with("Could not read the clip: ")) << missing.text;

    {
        std::ofstream big(last / "last.mp4", std::ios::binary | std::ios::trunc);
        // Seeking to the last byte and writing it gives a file of exactly 12 582 912 bytes without
        // filling the rest. The block closes the stream, so the full size is on disk before the
        // command reads it.
        big.seekp((12 << 20) - 1);
        big.put('\0');
    }
    auto limit = f.call("get_last_clip", R"({"part":"screen"})");
    EXPECT_TRUE(limit.ok) << "exactly 12 MiB is answered";
    EXPECT_EQ(limit.text.size(), 12u << 20);
    {
        std::ofstream big(last / "last.mp4", std::ios::binary | std::ios::app);
        big.put('\0');
    }
    EXPECT_EQ(f.call("get_last_clip", R"({"part":"screen"})").text, "Could not read the clip: 動画が大きすぎます");

    // Signed out with a clip kept from before login: that clip is the one shown.
    auto kept = f.engine.dir / "first_run";
    fs::create_directories(kept);
    testing::write_text(kept / "k.mp4", "k");
    // The flow has to forget its clip before the kept one is expected. The oversized last.mp4 is
    // still on disk, yet the answer is now the kept file's single byte.
    lock_state(*f)->capture_flow.forget_last_clip();
    lock_state(*f)->kept_clip = kept_clip(kept / "k.mp4", kept / "k.jpg");
    auto kept_screen = f.call("get_last_clip", R"({"part":"screen"})");
    EXPECT_TRUE(kept_screen.bytes);
    EXPECT_EQ(kept_screen.text, "k");
    EXPECT_EQ(f.call("get_last_clip", R"({"part":"selfie"})").text, "Could not read the clip: entity not found");

    // Noted again so that there is a last clip to dismiss. The dismissal clears the note and
    // removes the whole folder.
    lock_state(*f)->capture_flow.note_last_clip_kept(0, false, false, false, false);
    ASSERT_TRUE(f.call("dismiss_last_clip").ok);
    EXPECT_FALSE(lock_state(*f)->capture_flow.last_clip());
    EXPECT_FALSE(fs::exists(last));
}

}
}
