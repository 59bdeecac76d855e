// SPDX-License-Identifier: MIT
#include "core/diag.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
// g++ 12 warns falsely inside <regex>'s std::function members when sanitizers are on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <thread>
#include <vector>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::set_env;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// The marker that stands for one line break in a folded message, spelt as UTF-8 bytes: a space,
// three bytes for the sign, a space. It is five bytes long in a length count.
std::string const mark = " \xE2\x8F\x8E "; // " ⏎ "

// Gives each test an unset USERPROFILE, a known HOME and no log path. The environment, the home
// folder and the log path belong to the whole process, so a value left by one test would otherwise
// reach the next.
class DiagLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_env("USERPROFILE", nullptr);
        set_env("HOME", "/home/player");
        // Has to follow the environment changes, so that the next look-up of the home folder works
        // from the new values.
        testing_hooks::reset_user_home_dir();
        testing_hooks::clear_diag_log_path();
    }
    // Runs before dir is destroyed, so the log path never outlives the folder it points into.
    void TearDown() override { testing_hooks::clear_diag_log_path(); }
    // Splits at line feeds and drops them: "a\nb\n" gives two entries and no empty third. The last
    // line must end in a line feed too, because the loop moves on from the one it found.
    std::vector<std::string> lines(std::filesystem::path const& path)
    {
        std::vector<std::string> out;
        std::string text = read_text(path);
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    // The message part of a stamped line.
    static std::string message_of(std::string const& line)
    {
        // A stamped line is a number, a space, a time, a space and the message. Only the first two
        // spaces count, so those inside the message survive. With an empty message the second
        // space is the last character, and substr at the end gives an empty string.
        auto first = line.find(' ');
        auto second = line.find(' ', first + 1);
        return line.substr(second + 1);
    }
    TempDir dir;
};

}

TEST(LocalOffset, IsRoundedToAQuarterHour)
{
    struct Case {
        char const* zone; // POSIX: local time is UTC minus the offset written
        std::int32_t minutes;
    };
    // Each pair lies on both sides of a rounding point. 9:07 is 547 minutes, nearer to 540, and
    // 9:08 is 548, nearer to 555. Offsets west of UTC mirror this: 0:08 behind becomes -15, not 0.
    Case const cases[] = {
        { "VLM-9:07", 540 },
        { "VLM-9:08", 555 },
        { "VLM-5:37", 330 },
        { "VLM-5:38", 345 },
        { "VLM-0:07", 0 },
        { "VLM-0:08", 15 },
        { "VLM+0:07", 0 },
        { "VLM+0:08", -15 },
        { "VLM+3:30", -210 },
    };
    for (auto const& c : cases) {
        // A changed TZ is only sure to take effect once tzset has run, so the two calls stay
        // together and in this order.
        set_env("TZ", c.zone);
        ::tzset();
        EXPECT_EQ(local_offset_minutes(), c.minutes) << c.zone;
    }
    // TZ is process-wide; unsetting it returns later tests to the system's default zone.
    set_env("TZ", nullptr);
    ::tzset();
}

TEST(FoldLogText, FoldsLineBreaksAndCutsLongText)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // 2048 bytes is the longest text left whole. One byte more is cut and reported as 1 byte left
    // out, and 5000 bytes leave 2952 out.
    std::string const a2048(2048, 'a');
    // CR LF counts as one break, while a lone CR or a lone LF is one each, so two line feeds in a
    // row give two markers.
    std::vector<Case> const cases {
        { "a\r\nb\rc\nd", "a" + mark + "b" + mark + "c" + mark + "d" },
        { "a\n\nb", "a" + mark + mark + "b" },
        { "plain", "plain" },
        { a2048, a2048 },
        { a2048 + "b", a2048 + "…（1 バイト省略）" },
        { std::string(5000, 'x'), std::string(2048, 'x') + "…（2952 バイト省略）" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(fold_log_text(c.input), c.expected) << c.input.substr(0, 40);
}

TEST(FoldLogText, CutStepsBackToACharacterBoundary)
{
    // "あ" is three bytes; put one across byte 2048 in either position.
    for (std::size_t prefix : { 2046u, 2047u }) {
        // With 2046 bytes in front, a cut at 2048 would fall after two of the character's three
        // bytes; with 2047, after one. Both times the cut must move back to the prefix, or the log
        // would hold broken UTF-8.
        std::string text(prefix, 'x');
        text += "あ";
        text += std::string(10, 'y');
        std::string folded = fold_log_text(text);
        EXPECT_EQ(folded.substr(0, prefix), std::string(prefix, 'x'));
        // The count covers the whole character given up by stepping back: 3 + 10 = 13 bytes for
        // either prefix.
        EXPECT_EQ(folded.substr(prefix), "…（" + std::to_string(text.size() - prefix) + " バイト省略）") << prefix;
    }
}

TEST(ReplacePathText, MatchesSeparatorsCaseAndBoundaries)
{
    struct Case {
        std::string text;
        std::string expected;
        std::size_t count;
    };
    std::string const home = "C:\\Users\\player";
    // Either slash, a doubled backslash and another letter case all match, and the separators
    // after the folder stay as written. A match must end at a boundary: a letter, digit, dot,
    // underscore, hyphen or kana right after the folder means another folder's name, while a
    // space, a full-width bracket or the end of the text does not.
    std::vector<Case> const cases {
        { "C:\\Users\\player\\AppData", "%USERPROFILE%\\AppData", 1 },
        { "c:/users/PLAYER/x", "%USERPROFILE%/x", 1 },
        { "C:\\\\Users\\\\player\\\\x", "%USERPROFILE%\\\\x", 1 },
        { "C:\\Users\\player2\\x", "C:\\Users\\player2\\x", 0 },
        { "C:\\Users\\player.old", "C:\\Users\\player.old", 0 },
        { "C:\\Users\\player_x C:\\Users\\player-x", "C:\\Users\\player_x C:\\Users\\player-x", 0 },
        { "at C:\\Users\\player", "at %USERPROFILE%", 1 },
        { "C:\\Users\\player C:\\Users\\player\\b", "%USERPROFILE% %USERPROFILE%\\b", 2 },
        { "C:\\Users\\playerあ", "C:\\Users\\playerあ", 0 },
        { "C:\\Users\\player（x）", "%USERPROFILE%（x）", 1 },
    };
    for (auto const& c : cases) {
        auto [out, count] = replace_path_text(c.text, home, "%USERPROFILE%");
        EXPECT_EQ(out, c.expected) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
    // Replacing a bare drive would rewrite nearly every path on it.
    EXPECT_EQ(replace_path_text("C:\\x", "C:\\", "%P%").second, 0u) << "short folders replace nothing";
    EXPECT_EQ(replace_path_text("/home/u/x", "/home/u///", "~").first, "~/x") << "trailing separators are stripped";
}

TEST_F(DiagLogFile, RedactsTheHomeFolderFromUserprofile)
{
    // The trailing backslash must not hinder the match, nor end up in the replaced text.
    set_env("USERPROFILE", "C:\\Users\\player\\");
    testing_hooks::reset_user_home_dir();
    EXPECT_EQ(redact_user_paths("C:\\USERS\\PLAYER\\x"), "%USERPROFILE%\\x");
    EXPECT_EQ(redact_user_paths("C:\\Users\\player2\\x"), "C:\\Users\\player2\\x");

    // A drive alone is too short to count as a home folder, so the path comes through unchanged.
    set_env("USERPROFILE", "C:");
    testing_hooks::reset_user_home_dir();
    EXPECT_EQ(redact_user_paths("C:\\x"), "C:\\x");

    // Set but blank differs from unset: no home folder is known at all, and even a path under HOME
    // stays readable.
    set_env("USERPROFILE", "   ");
    testing_hooks::reset_user_home_dir();
    EXPECT_EQ(user_home_dir(), std::nullopt) << "a blank USERPROFILE does not fall back to HOME";
    EXPECT_EQ(redact_user_paths("/home/player/x"), "/home/player/x");

    // Once the variable is really unset, HOME from SetUp takes over. The replacement text is
    // %USERPROFILE% in this case too.
    set_env("USERPROFILE", nullptr);
    testing_hooks::reset_user_home_dir();
    EXPECT_EQ(redact_user_paths("/home/player/x"), "%USERPROFILE%/x");
}

// SetUp has cleared the path, so the message has nowhere to go; it must neither fail nor create a
// file.
TEST_F(DiagLogFile, WritesNothingBeforeAPathIsSet)
{
    diag_log("[boot] early");
    EXPECT_EQ(diag_log_path(), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DiagLogFile, StampsRedactsAndFoldsEachLine)
{
    // The logs folder does not exist yet, so reading the file back also shows that it gets created
    // on the way.
    auto path = dir / "logs" / "dual-recording.log";
    set_diag_log_path(path);
    EXPECT_EQ(diag_log_path(), path);
    diag_log("[boot] start /home/player/x\r\nnext");
    diag_log("");
    diag_log(std::string(2049, 'z'));
    auto got = lines(path);
    // Three calls make three lines, although the first message holds a line break and the second
    // is empty.
    ASSERT_EQ(got.size(), 3u);
    // Group 1 is the message. The dot matches neither CR nor LF, so a break that escaped folding
    // would make the whole match fail.
    std::regex const stamp(R"(^\d+ \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[0], m, stamp)) << got[0];
    EXPECT_EQ(m[1].str(), "[boot] start %USERPROFILE%/x" + mark + "next");
    ASSERT_TRUE(std::regex_match(got[1], m, stamp)) << "an empty message keeps both spaces: " << got[1];
    EXPECT_EQ(m[1].str(), "");
    EXPECT_EQ(message_of(got[2]), std::string(2048, 'z') + "…（1 バイト省略）");
}

TEST_F(DiagLogFile, RotatesWhenTheNextLineWouldPassTwoMebibytes)
{
    auto path = dir / "dual-recording.log";
    write_text(path, std::string(2'097'100, 'a'));
    // 2,097,100 bytes leave 52 free below the limit of 2,097,152. Setting the path therefore
    // rotates nothing, but the 60-byte line below does not fit.
    set_diag_log_path(path);
    EXPECT_FALSE(std::filesystem::exists(numbered_log_path(path, 1))) << "not above the limit at set time";
    std::string line(60, 'b');
    // Overwrites the last byte, so the line stays 60 bytes long. append_log_file gets a finished
    // line and adds nothing to it.
    line.back() = '\n';
    append_log_file(path, line);
    EXPECT_EQ(std::filesystem::file_size(numbered_log_path(path, 1)), 2'097'100u);
    // Rotation comes before the write: the old file moves away whole and the new one holds just
    // this line.
    EXPECT_EQ(read_text(path), line);
}

TEST_F(DiagLogFile, EmptyFileNeverRotates)
{
    auto path = dir / "dual-recording.log";
    write_text(path, "");
    // The text alone is above the limit, yet moving an empty file away would gain no room and only
    // push older generations out.
    append_log_file(path, std::string(3'000'000, 'c'));
    EXPECT_FALSE(std::filesystem::exists(numbered_log_path(path, 1)));
}

TEST_F(DiagLogFile, SettingThePathRotatesOnlyAboveTheLimit)
{
    auto big = dir / "big.log";
    auto exact = dir / "exact.log";
    // One byte above the limit and exactly at it: only the first rotates.
    write_text(big, std::string(2'097'153, 'a'));
    write_text(exact, std::string(2'097'152, 'a'));
    set_diag_log_path(big);
    EXPECT_TRUE(std::filesystem::exists(numbered_log_path(big, 1)));
    // Setting the path moves the large file away but creates no new one.
    EXPECT_FALSE(std::filesystem::exists(big));
    set_diag_log_path(exact);
    EXPECT_FALSE(std::filesystem::exists(numbered_log_path(exact, 1)));
    EXPECT_EQ(std::filesystem::file_size(exact), 2'097'152u);
}

TEST_F(DiagLogFile, RotationShiftsGenerationsAndKeepsThree)
{
    auto path = dir / "dual-recording.log";
    write_text(path, "zero");
    write_text(numbered_log_path(path, 1), "one");
    write_text(numbered_log_path(path, 2), "two");
    // The current file and two numbered ones are kept, so "two" drops out. The oldest has to move
    // first, or each rename would land on a file not yet shifted.
    rotate_log_files(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(read_text(numbered_log_path(path, 1)), "zero");
    EXPECT_EQ(read_text(numbered_log_path(path, 2)), "one");
    EXPECT_FALSE(std::filesystem::exists(numbered_log_path(path, 3)));
}

TEST_F(DiagLogFile, FailedRenameOfTheLogEmptiesIt)
{
    auto path = dir / "dual-recording.log";
    write_text(path, "old lines");
    // Non-empty folders named P.1 and P.2 make every step fail, the rename of P to P.1 too.
    std::filesystem::create_directories(numbered_log_path(path, 1) / "one");
    std::filesystem::create_directories(numbered_log_path(path, 2) / "two");
    // With no way to move the log aside, its old lines are given up so that it cannot keep
    // growing.
    rotate_log_files(path);
    EXPECT_EQ(read_text(path), "");
    EXPECT_TRUE(std::filesystem::is_directory(numbered_log_path(path, 1) / "one"));
    EXPECT_TRUE(std::filesystem::is_directory(numbered_log_path(path, 2) / "two"));
    append_log_file(path, "next\n");
    EXPECT_EQ(read_text(path), "next\n") << "writing continues in the emptied file";
}

TEST_F(DiagLogFile, LinesFromManyThreadsNeverInterleave)
{
    auto path = dir / "dual-recording.log";
    set_diag_log_path(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                diag_log("[test] " + std::string(300, static_cast<char>('a' + t)));
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto got = lines(path);
    // 8 × 200 lines of some 350 bytes come to well under 2 MiB, so no rotation can split them over
    // several files.
    ASSERT_EQ(got.size(), 1600u);
    for (auto const& line : got) {
        std::string message = message_of(line);
        // The tag "[test] " takes 7 bytes and the letters 300. From index 7 on, one letter must
        // fill the rest, or two threads' lines were mixed.
        ASSERT_EQ(message.size(), 307u);
        EXPECT_EQ(message.find_first_not_of(message[7], 7), std::string::npos) << line;
    }
}

TEST(LocalTimeIso, FormatsOffsetsAndUtc)
{
    // The clock fields are printed as given, zero-padded, and the offset is only appended, not
    // applied. A known offset of 0 reads +00:00, while a missing one reads Z.
    EXPECT_EQ(local_time_iso(2025, 7, 4, 9, 5, 3, 7, 330), "2025-07-04T09:05:03.007+05:30");
    EXPECT_EQ(local_time_iso(2025, 7, 4, 9, 5, 3, 7, 0), "2025-07-04T09:05:03.007+00:00");
    EXPECT_EQ(local_time_iso(2025, 7, 4, 9, 5, 3, 7, -180), "2025-07-04T09:05:03.007-03:00");
    EXPECT_EQ(local_time_iso(2025, 7, 4, 9, 5, 3, 7, std::nullopt), "2025-07-04T09:05:03.007Z");
}

TEST(LocalTimeText, FollowsTheTimeZone)
{
    // Demands a numeric offset, so a text ending in Z fails here.
    std::regex const form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d)$)");
    struct Case {
        char const* tz;
        char const* offset;
    };
    // POSIX writes the sign the other way round: "IST-5:30" is ahead of UTC and reads +05:30.
    for (auto const& c : { Case { "UTC0", "+00:00" }, Case { "IST-5:30", "+05:30" }, Case { "BRT3", "-03:00" } }) {
        set_env("TZ", c.tz);
        ::tzset();
        std::smatch m;
        std::string text = local_time_text();
        ASSERT_TRUE(std::regex_match(text, m, form)) << text;
        EXPECT_EQ(m[1].str(), c.offset) << c.tz;
    }
    set_env("TZ", nullptr);
    ::tzset();
}

TEST(DaysFromCivil, CountsFromTheEpoch)
{
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // 30 years of 365 days plus 7 leap days make 10957 for 1 January 2000; January and a 29-day
    // February add 60. The 1600 case lies one 400-year cycle of 146097 days before that January:
    // 10957 - 146097 = -135140.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(2024, 2, 29), 19782);
    EXPECT_EQ(days_from_civil(1600, 1, 1), -135140);
}

TEST(ByteSizeText, UsesKilobytesUpToAMebibyte)
{
    struct Case {
        std::uint64_t bytes;
        char const* text;
    };
    // Kilobytes round up, so 1 byte is 1KB and 1025 bytes are 2KB. One byte below a mebibyte
    // therefore still reads 1024KB, and from 1,048,576 on the text has megabytes with one decimal.
    for (auto const& c : { Case { 0, "0KB" }, Case { 1, "1KB" }, Case { 1024, "1KB" }, Case { 1025, "2KB" },
             Case { 1'048'575, "1024KB" }, Case { 1'048'576, "1.0MB" }, Case { 12'582'912, "12.0MB" },
             Case { 1'572'864, "1.5MB" } })
        EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

TEST_F(DiagLogFile, FileSizeTextSaysNoneForAMissingFile)
{
    // A missing file gets a word of its own, so it can't be mistaken for an empty one, whose size
    // would read 0KB.
    EXPECT_EQ(file_size_text(dir / "missing"), "なし");
    write_text(dir / "five", "12345");
    EXPECT_EQ(file_size_text(dir / "five"), "1KB");
}

TEST(ErrorTextForReport, NamesTimeoutsAndJoinsCauses)
{
    // A timeout is reported by that word alone; both its message and the added context are
    // dropped.
    auto timeout = Error::transport(TransportKind::Timeout, "operation timed out").context("POST /api/diag");
    EXPECT_EQ(error_text_for_report(timeout), "timeout");
    // The context goes in front of the cause, and line breaks are folded as in log lines, so the
    // report stays on one line.
    auto chained = Error::message("inner\nline").context("outer");
    EXPECT_EQ(error_text_for_report(chained), "outer: inner" + mark + "line");
    // Other transport failures keep their message.
    auto connect = Error::transport(TransportKind::Connect, "refused");
    EXPECT_EQ(error_text_for_report(connect), "refused");
}
