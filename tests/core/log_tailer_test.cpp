// SPDX-License-Identifier: MIT
#include "core/log_tailer.h"

#include "fakes/fake_vrchat_log.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace velmarin;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmarin::fakes::fake_user_id;
using velmarin::fakes::FakeVrchatLog;
using velmarin::testing::read_text;
using velmarin::testing::set_env;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// Unsigned and 64 bits wide, so products such as 300 * MiB are computed in that width and compare
// with file sizes without a sign change.
constexpr std::uint64_t MiB = 1024 * 1024;

// Lines "line 000000" ... of a fixed width, until the file holds `bytes`.
void write_numbered(std::filesystem::path const& path, std::uint64_t bytes)
{
    // Binary mode keeps each "\n" one byte on every platform. In text mode Windows would write
    // two, and the file would grow past the sizes counted below.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    // The file ends on a whole line, so it may run past `bytes`. A line is 49 bytes: for 100 MiB
    // (104,857,600) the loop stops after 2,139,952 lines, at 104,857,648 bytes. Tests therefore
    // take the size from the file and not from the number they asked for.
    for (std::uint64_t n = 0, size = 0; size < bytes; ++n) {
        auto line = fmt::format("2026.12.16 03:30:00 Log        -  line {:09}\n", n);
        block += line;
        size += line.size();
        // Written out about every MiB, so a 100 MiB file is neither built up in memory nor written
        // line by line.
        if (block.size() > MiB) {
            out << block;
            block.clear();
        }
    }
    // What gathered since the last full block; without this write the file would end short.
    out << block;
}

// The non-empty lines of `bytes` after its first line feed at or after `start`.
std::vector<std::string> complete_lines_after(std::string const& bytes, std::size_t start)
{
    std::vector<std::string> out;
    // The line holding `start` is dropped even when `start` is its first byte, because the search
    // is for the line's end. The bytes must hold a line feed at or after `start`: otherwise find
    // gives npos, the addition wraps to 0 and the lines are taken from the beginning.
    std::size_t at = bytes.find('\n', start) + 1;
    while (at < bytes.size()) {
        auto end = bytes.find('\n', at);
        if (end == std::string::npos)
            break;
        // Two line feeds in a row give end == at, an empty line, which the tail does not hand out
        // either.
        if (end > at)
            out.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The same splitting from the first byte, with nothing dropped at the front. An end without a line
// feed is left out, and carriage returns stay in, so it serves as the expected value just for text
// with plain "\n" breaks.
std::vector<std::string> lines_of(std::string const& bytes)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto end = bytes.find('\n', at);
        if (end == std::string::npos)
            break;
        if (end > at)
            out.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Runs one step and puts the state it returns back into `tail`, so consecutive calls behave like
// consecutive steps of one running tail. The state goes in by move and comes out as a new value; a
// test that kept the old one would work on a moved-from object.
TailStep step(LogTail& tail)
{
    auto [next, result] = tail_vrchat_log(std::move(tail));
    tail = std::move(next);
    // A structured binding is not moved implicitly on return, so without std::move the whole step,
    // with its lists of lines, would be copied.
    return std::move(result);
}

// Googletest builds a new fixture for each test, so each one starts with its own empty log folder
// and no logs from a test before it.
class LogTailFolder : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return dir / "logs"; }
    // The name follows the pattern the tail looks for, and the stamp runs from year to second, so
    // a later stamp also sorts later as text. Tests with a single log use the default.
    std::filesystem::path file(std::string_view stamp = "2026-12-16_03-30-00") const
    {
        return folder() / fmt::format("output_log_{}.txt", stamp);
    }
    void SetUp() override { std::filesystem::create_directories(folder()); }
    TempDir dir;
};

}

// The first step over a log too large to read whole splits it in three: the lines of the last 8
// MiB, the lines at the very start, and the range between them, which is handed out for a later
// scan instead of being read.
TEST_F(LogTailFolder, LargeLogAtStartUpGivesBacklogHeadAndMiddle)
{
    auto const path = file();
    write_numbered(path, 100 * MiB);
    std::string const bytes = read_text(path);
    std::uint64_t const size = bytes.size();

    LogTail tail(folder());
    auto first = step(tail);
    ASSERT_TRUE(first.lines.has_value()) << first.lines.error().full_text();
    EXPECT_EQ(first.lines->backlog, complete_lines_after(bytes, size - 8 * MiB)) << "the partial first line is dropped";
    EXPECT_THAT(first.lines->fresh, IsEmpty());
    ASSERT_TRUE(first.head.has_value());
    // The head is cut back to the last line feed within the first 65,536 bytes. With 49-byte lines
    // that is 1,337 lines, ending at byte 65,513.
    std::string const head_bytes = bytes.substr(0, bytes.rfind('\n', 65535) + 1);
    EXPECT_EQ(*first.head, lines_of(head_bytes));
    // The middle starts 1 KiB before the 64 KiB mark, so it overlaps the head. The line cut off at
    // 65,513 starts after 64,512 and so falls inside the range; starting at 65,536 would lose it.
    EXPECT_EQ(first.middle, (LogRange { path, 64512, size - 8 * MiB }));
    // The offset is at the end of the file although the middle was not read, so the next step
    // takes just what was appended.
    EXPECT_EQ(tail.offset, size);

    std::ofstream(path, std::ios::binary | std::ios::app) << "next\n";
    auto second = step(tail);
    ASSERT_TRUE(second.lines.has_value());
    EXPECT_THAT(second.lines->fresh, ElementsAre("next"));
    EXPECT_THAT(second.lines->backlog, IsEmpty());
    EXPECT_FALSE(second.head.has_value()) << "the head comes once per file";
    EXPECT_FALSE(second.middle.has_value()) << "the middle comes once";
}

TEST_F(LogTailFolder, MiddleScanIsLimitedToTheLast256MiBBeforeTheStart)
{
    // A sparse file: only the sizes matter for the range handed out.
    auto const path = file();
    {
        std::ofstream out(path, std::ios::binary);
        out << "first line\n";
    }
    // The file grows by zero bytes without a line feed, so everything between the two texts is one
    // enormous line.
    std::filesystem::resize_file(path, 300 * MiB);
    // The leading line feed ends the run of zeros. Without it "last line" would belong to the
    // partial line the catch-up drops, and the backlog would be empty.
    std::ofstream(path, std::ios::binary | std::ios::app) << "\nlast line\n";
    auto const size = std::filesystem::file_size(path);

    LogTail tail(folder());
    auto first = step(tail);
    // The size is 300 MiB + 11, so the backlog starts at 292 MiB + 11 and the middle at 36 MiB +
    // 11, far beyond the 64,512 at which it starts in a smaller log.
    EXPECT_EQ(first.middle, (LogRange { path, size - 8 * MiB - 256 * MiB, size - 8 * MiB }));
    ASSERT_TRUE(first.lines.has_value());
    EXPECT_THAT(first.lines->backlog, ElementsAre("last line"));
}

TEST_F(LogTailFolder, LogJustOverTheBacklogStartsInsideTheHeadWithoutMiddle)
{
    // The file comes to 8,398,894 bytes, so the backlog starts at byte 10,286. That is inside the
    // first 64 KiB, which the head covers, so no bytes lie between the two and no range is given.
    auto const path = file();
    write_numbered(path, 8 * MiB + 10 * 1024);
    std::string const bytes = read_text(path);
    LogTail tail(folder());
    auto first = step(tail);
    ASSERT_TRUE(first.lines.has_value());
    EXPECT_EQ(first.lines->backlog, complete_lines_after(bytes, bytes.size() - 8 * MiB));
    EXPECT_TRUE(first.head.has_value());
    EXPECT_FALSE(first.middle.has_value());
}

TEST_F(LogTailFolder, LargeLogFoundAfterStartUpIsReadWhole)
{
    // The step over the empty folder uses up the start-up catch-up. From then on a log is new, and
    // its lines count as fresh.
    LogTail tail(folder());
    auto empty = step(tail);
    ASSERT_TRUE(empty.lines.has_value());
    EXPECT_THAT(empty.lines->backlog, IsEmpty());
    EXPECT_FALSE(empty.head.has_value());

    // Larger than the 8 MiB backlog on purpose: if the step treated this log as a start-up
    // catch-up, the first MiB would be missing from the lines and a middle could appear.
    auto const path = file();
    write_numbered(path, 9 * MiB);
    std::string const bytes = read_text(path);
    auto found = step(tail);
    ASSERT_TRUE(found.lines.has_value());
    EXPECT_EQ(found.lines->fresh, lines_of(bytes));
    EXPECT_THAT(found.lines->backlog, IsEmpty());
    EXPECT_TRUE(found.head.has_value());
    EXPECT_FALSE(found.middle.has_value());
}

// The tail reads a step's bytes a piece at a time: whatever the piece's size, the same
// lines come out, also where a piece ends inside a line, a line break or a character.
TEST_F(LogTailFolder, ReadingInPiecesGivesTheSameLines)
{
    auto const path = file();
    std::string const long_line(10'000, 'w');
    // The first break is "\r\n", then come two empty lines, one with and one without a carriage
    // return. \xE3\x81 is a three-byte character that lacks its last byte, and "four" ends in two
    // carriage returns.
    std::string const text = "one\r\n\r\n\n" + long_line + "\n\xE3\x81\x82 three \xE3\x81\nfour\r\r\nunfinished";
    // Empty lines are gone, all trailing carriage returns are stripped, and the cut-off character
    // becomes one U+FFFD, not one for each of its two bytes. The complete character before "three"
    // must survive even when each piece is one byte, so text cannot be repaired piece by piece.
    std::vector<std::string> const lines { "one", long_line, "\xE3\x81\x82 three \xEF\xBF\xBD", "four" };
    for (std::size_t chunk : { std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(4096), log_read_chunk_bytes }) {
        SCOPED_TRACE(chunk);
        // The log of the round before must be gone before the new tail's first step, or that step
        // would return it as backlog and the step under test would find nothing fresh.
        std::filesystem::remove(path);
        LogTail tail(folder());
        auto empty = step(tail);
        ASSERT_TRUE(empty.lines.has_value());
        // Found after the first step: read from its first byte.
        write_text(path, text);
        auto [next, found] = tail_vrchat_log_in_pieces(std::move(tail), chunk);
        tail = std::move(next);
        ASSERT_TRUE(found.lines.has_value()) << found.lines.error().full_text();
        EXPECT_EQ(found.lines->fresh, lines);
        EXPECT_EQ(tail.partial, "unfinished");
        // The offset counts the unfinished bytes as read, and `partial` keeps them. The next step
        // then reads just " line\n" and joins it to the kept "unfinished"; an offset set back to
        // the line's start would give those bytes twice.
        EXPECT_EQ(tail.offset, text.size());
        std::ofstream(path, std::ios::binary | std::ios::app) << " line\n";
        auto [after, rest] = tail_vrchat_log_in_pieces(std::move(tail), chunk);
        ASSERT_TRUE(rest.lines.has_value());
        EXPECT_EQ(rest.lines->fresh, std::vector<std::string> { "unfinished line" });
    }

    // The start-up catch-up drops the partial first line however the pieces fall.
    write_numbered(path, 8 * MiB + 10 * 1024);
    std::string const bytes = read_text(path);
    // Neither 4,096 nor 100,003 is a multiple of the 49-byte line, so the pieces end at a
    // different place in the line from one to the next.
    for (std::size_t chunk : { std::size_t(4096), std::size_t(100'003), log_read_chunk_bytes }) {
        SCOPED_TRACE(chunk);
        // A new tail in each round, since the catch-up belongs to a tail's first step.
        auto [caught_up, first] = tail_vrchat_log_in_pieces(LogTail(folder()), chunk);
        ASSERT_TRUE(first.lines.has_value());
        EXPECT_EQ(first.lines->backlog, complete_lines_after(bytes, bytes.size() - 8 * MiB));
        EXPECT_EQ(caught_up.offset, bytes.size());
    }
}

TEST_F(LogTailFolder, SplitsLinesAcrossStepsAndDropsBreaks)
{
    auto const path = file();
    // "tw" has no line feed yet, so it is missing from both the backlog and the head; the tail
    // holds it until the rest arrives.
    write_text(path, "one\r\n\r\n\ntw");
    LogTail tail(folder());
    auto first = step(tail);
    EXPECT_THAT(first.lines->backlog, ElementsAre("one"));
    EXPECT_THAT(*first.head, ElementsAre("one"));

    std::ofstream(path, std::ios::binary | std::ios::app) << "o";
    auto second = step(tail);
    EXPECT_THAT(second.lines->fresh, IsEmpty()) << "an unfinished line waits for its line feed";

    // Completes the line begun two steps earlier: "tw", "o" and the break give "two", without
    // either carriage return. The byte \xFF cannot occur in UTF-8, so it comes out as U+FFFD.
    std::ofstream(path, std::ios::binary | std::ios::app) << "\r\r\nthree\xFF\n";
    auto third = step(tail);
    EXPECT_THAT(third.lines->fresh, ElementsAre("two", "three\xEF\xBF\xBD"));
}

TEST_F(LogTailFolder, ReplacedShorterFileRestartsWithoutNewHead)
{
    auto const path = file();
    write_text(path, "first line of the old file\nsecond line\n");
    LogTail tail(folder());
    (void)step(tail);
    // The same name now holds 4 bytes while the offset stands at 39. A file shorter than the
    // offset cannot be a continuation, so reading starts again at 0. The head goes with the file's
    // name and has been given already.
    write_text(path, "new\n");
    auto replaced = step(tail);
    ASSERT_TRUE(replaced.lines.has_value());
    EXPECT_THAT(replaced.lines->fresh, ElementsAre("new"));
    EXPECT_FALSE(replaced.head.has_value());
    EXPECT_EQ(tail.offset, 4u);
}

TEST_F(LogTailFolder, FollowsTheNewestNameAndIgnoresOtherFiles)
{
    write_text(file("2026-12-16_03-30-00"), "old\n");
    write_text(file("2026-12-16_09-00-00"), "new\n");
    // None of these three may be followed. The last two carry a later date and sort after both
    // real logs, so a looser check of the prefix or the extension would change which file is the
    // newest.
    write_text(folder() / "output_log.txt", "no underscore\n");
    write_text(folder() / "outputlog_2026-12-17_00-00-00.txt", "wrong prefix\n");
    write_text(folder() / "output_log_2026-12-17_00-00-00.log", "wrong extension\n");
    auto newest = newest_vrchat_log(folder());
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(*newest, file("2026-12-16_09-00-00"));

    LogTail tail(folder());
    auto first = step(tail);
    EXPECT_THAT(first.lines->backlog, ElementsAre("new"));

    // VRChat starts again: the next step switches, reads the head and the file from 0.
    write_text(file("2026-12-17_10-00-00"), "again\n");
    auto switched = step(tail);
    EXPECT_THAT(switched.lines->fresh, ElementsAre("again"));
    EXPECT_THAT(*switched.head, ElementsAre("again"));

    // The folder emptied: no file, no lines, no error.
    std::filesystem::remove_all(folder());
    // The state still names the log followed before, so the step has to notice that it is gone and
    // clear `current`.
    auto gone = step(tail);
    ASSERT_TRUE(gone.lines.has_value());
    EXPECT_FALSE(tail.current.has_value());
}

// The folder is listed again only when its time of change moved since a listing that came
// well after that time; each way, a log VRChat starts is followed on the next step.
TEST_F(LogTailFolder, ANewLogIsFollowedOnTheNextStepWhateverTheFoldersTime)
{
    struct Case {
        char const* what;
        // The folder's time of change set back this far before the first step.
        std::chrono::seconds set_back;
    };
    for (auto const& c : { Case { "the folder changed just now", std::chrono::seconds(0) },
             Case { "the folder unchanged for an hour", std::chrono::hours(1) } }) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        write_text(file("2026-12-16_03-30-00"), "first\n");
        // Set after the log is written, because creating a file in a folder moves the folder's
        // time to now and would undo the setting back. An hour back lets the first listing count
        // as settled; with no setting back a later change could carry the same time as the
        // listing.
        std::filesystem::last_write_time(folder(), std::filesystem::file_time_type::clock::now() - c.set_back);
        LogTail tail(folder());
        EXPECT_THAT(step(tail).lines->backlog, ElementsAre("first"));
        // Lines appended to the followed log come whether or not the folder was listed.
        std::ofstream(file("2026-12-16_03-30-00"), std::ios::app) << "more\n";
        // Appending to a file leaves its folder's time alone, so new lines cannot depend on the
        // folder being listed again.
        EXPECT_THAT(step(tail).lines->fresh, ElementsAre("more"));
        write_text(file("2026-12-16_04-00-00"), "second\n");
        auto switched = step(tail);
        EXPECT_EQ(tail.current, file("2026-12-16_04-00-00"));
        EXPECT_THAT(switched.lines->fresh, ElementsAre("second"));
        // Removing a file changes the folder's time as creating one does, so the next step lists
        // again and falls back to the older log.
        std::filesystem::remove(file("2026-12-16_04-00-00"));
        step(tail);
        EXPECT_EQ(tail.current, file("2026-12-16_03-30-00")) << "a removed log is no longer followed";
    }
}

TEST(IsVrchatLogName, TableOfNames)
{
    // Prefix and extension are matched with their case, the underscore belongs to the prefix, and
    // the extension must end the name. What stands between them is not checked, so even an empty
    // stamp passes.
    struct Case {
        std::string_view name;
        bool expected;
    };
    Case const cases[] = {
        { "output_log_2026-12-16_03-30-00.txt", true },
        { "output_log_.txt", true },
        { "output_log.txt", false },
        { "output_log_x.TXT", false },
        { "Output_log_x.txt", false },
        { "output_log_x.txt.bak", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_vrchat_log_name(c.name), c.expected) << c.name;
}

TEST_F(LogTailFolder, MissingFolderIsNoErrorAndListingFailuresAre)
{
    LogTail missing(dir / "absent");
    auto none = step(missing);
    ASSERT_TRUE(none.lines.has_value());
    EXPECT_TRUE(none.lines->backlog.empty() && none.lines->fresh.empty());
    // A step without a folder still counts as the first one, so a log that appears later is read
    // from its first byte as fresh lines.
    EXPECT_TRUE(missing.primed);

    write_text(dir / "plain-file", "x");
    LogTail not_a_folder(dir / "plain-file");
    auto also_none = step(not_a_folder);
    EXPECT_TRUE(also_none.lines.has_value()) << "a file where the folder should be counts as no folder";
}

TEST_F(LogTailFolder, OverlongUnfinishedLineIsAbandoned)
{
    auto const path = file();
    write_text(path, "start\n");
    LogTail tail(folder());
    (void)step(tail);
    // One byte over the limit and without a line feed. The tail gives up the text it holds, so a
    // log that stops writing breaks cannot make it grow without end.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(log_partial_max_bytes + 1, 'x');
    auto long_step = step(tail);
    EXPECT_THAT(long_step.lines->fresh, IsEmpty());
    EXPECT_TRUE(tail.partial.empty());
    std::ofstream(path, std::ios::binary | std::ios::app) << "tail end\nnext\n";
    auto after = step(tail);
    EXPECT_THAT(after.lines->fresh, ElementsAre("tail end", "next")) << "the rest of the abandoned line comes out alone";
}

TEST_F(LogTailFolder, GrepSelectsLinesInTheRange)
{
    auto const path = file();
    std::string const text = "alpha needle\n"         // 0..12
                             "beta\n"                 // 13..17
                             "gamma needle other\r\n" // 18..37
                             "delta\n"                // 38..43
                             "needle epsilon\n";      // 44..58
    write_text(path, text);
    std::string_view const needle[] = { "needle" };
    std::string_view const two[] = { "needle", "other" };

    auto all = grep_log_lines(path, 0, text.size(), needle, 10, GrepKeep::First);
    ASSERT_TRUE(all.has_value());
    EXPECT_THAT(*all, ElementsAre("alpha needle", "gamma needle other", "needle epsilon"));

    auto once = grep_log_lines(path, 0, text.size(), two, 10, GrepKeep::First);
    EXPECT_THAT(*once, ElementsAre("alpha needle", "gamma needle other", "needle epsilon")) << "a line hit twice is taken once";

    // From 0 the first line counts; from any later offset reading begins after the next line feed.
    // At 18 the whole of "gamma needle other" is passed over and matching starts at 38.
    auto from_line_start = grep_log_lines(path, 18, text.size(), needle, 10, GrepKeep::First);
    EXPECT_THAT(*from_line_start, ElementsAre("needle epsilon")) << "a line starting exactly at from is skipped";

    // Byte 20 lies in the line of bytes 18 to 37, which is read to its end. "needle epsilon"
    // starts at 44, beyond `to`, and is left out.
    auto to_inside = grep_log_lines(path, 0, 20, needle, 10, GrepKeep::First);
    EXPECT_THAT(*to_inside, ElementsAre("alpha needle", "gamma needle other")) << "the line holding `to` is completed";

    auto first_two = grep_log_lines(path, 0, text.size(), needle, 2, GrepKeep::First);
    EXPECT_THAT(*first_two, ElementsAre("alpha needle", "gamma needle other"));
    // Last keeps the newest two of the three matches but still returns them in file order, not
    // newest first.
    auto last_two = grep_log_lines(path, 0, text.size(), needle, 2, GrepKeep::Last);
    EXPECT_THAT(*last_two, ElementsAre("gamma needle other", "needle epsilon"));

    // Byte 30 is inside the third line, so its rest is skipped up to 38. That is already past 10,
    // and no line is matched.
    auto reversed = grep_log_lines(path, 30, 10, needle, 10, GrepKeep::First);
    EXPECT_THAT(*reversed, IsEmpty()) << "to < from reads only the rest of a line";

    // A file that cannot be opened is an error, so a caller can tell it from a range without
    // matches.
    EXPECT_FALSE(grep_log_lines(dir / "absent.txt", 0, 10, needle, 10, GrepKeep::First).has_value());
}

TEST_F(LogTailFolder, GrepSkipsOverlongLinesAndUnterminatedEnds)
{
    auto const path = file();
    std::string text = "needle short\n";
    text += "needle " + std::string(4089, 'x') + "\n";            // 4,096 bytes: taken
    text += "needle " + std::string(4090, 'y') + "\r\n";          // 4,097 bytes plus CR: not taken
    text += "needle " + std::string(3 * 1024 * 1024, 'z') + "\n"; // longer than a chunk
    text += "needle after\n";
    text += "needle unterminated";
    write_text(path, text);
    std::string_view const needle[] = { "needle" };
    // The limit of 10 is above the number of matches, so what is missing was refused for its
    // length or its missing line feed. "needle after" shows that matching resumes behind a line
    // longer than a chunk.
    auto lines = grep_log_lines(path, 0, text.size(), needle, 10, GrepKeep::Last);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[0], "needle short");
    EXPECT_EQ((*lines)[1].size(), 4096u);
    EXPECT_EQ((*lines)[2], "needle after");
}

TEST_F(LogTailFolder, ScanOfSkippedMiddleFindsOscLines)
{
    FakeVrchatLog log(dir.path());
    // Pads the log past 64,512, the start of the scan, so the entries that follow lie inside the
    // scanned range. The later filling to 300 KiB puts the end of the range, 250 KiB, inside the
    // padding.
    log.fill_to(100 * 1024);
    log.oscquery_advertised(9001);
    log.osc_start_failed();
    log.entry("Log", "nothing not start OSC here"); // the lower-case needle
    log.fill_to(300 * 1024);
    auto lines = scan_skipped_osc_lines(log.file(), 64512, 250 * 1024);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_THAT((*lines)[0], ::testing::EndsWith("of type OSCQuery on 9001"));
    EXPECT_FALSE(scan_skipped_osc_lines(dir / "absent.txt", 0, 100).has_value());
}

TEST(FindVrchatUser, ReadsAtMostTheTenNewestLogs)
{
    TempDir dir;
    FakeVrchatLog log(dir.path(), "2026-12-01_00-00-00");
    log.sign_in(fake_user_id(1), "Oldest");
    for (int day = 2; day <= 12; ++day) {
        log.start_new_file(fmt::format("2026-12-{:02}_00-00-00", day));
        log.entry("Log", "no sign-in here");
    }
    // The ten newest are the logs of the 3rd to the 12th, so the sign-in of the 1st is out of
    // reach although no newer log holds one.
    EXPECT_EQ(find_vrchat_user(log.folder()), std::nullopt) << "12 files: the oldest is the 12th";

    // With the sign-in in the tenth newest file it is found, and a newer sign-in wins.
    std::filesystem::remove(log.folder() / "output_log_2026-12-01_00-00-00.txt");
    // Ten files remain, which makes the log of the 3rd the tenth newest and the last one still
    // read.
    std::filesystem::remove(log.folder() / "output_log_2026-12-02_00-00-00.txt");
    log.start_new_file("2026-12-03_00-00-00");
    log.sign_in(fake_user_id(3), "Third");
    EXPECT_EQ(find_vrchat_user(log.folder()), (VrcUser { fake_user_id(3), "Third" }));
    log.start_new_file("2026-12-10_00-00-00");
    log.sign_in(fake_user_id(10), "Tenth");
    log.sign_in(fake_user_id(11), "Later");
    // Two rules at once: the log of the 10th comes before that of the 3rd, and within one log the
    // last sign-in counts, not the first.
    EXPECT_EQ(find_vrchat_user(log.folder()), (VrcUser { fake_user_id(11), "Later" }));
    EXPECT_EQ(find_vrchat_user(dir / "absent"), std::nullopt);
}

TEST(VrchatDataDir, ProfileThenHomeThenSteamCompatProfile)
{
    TempDir dir;
    set_env("USERPROFILE", (dir / "profile").c_str());
    set_env("HOME", (dir / "home").c_str());
    EXPECT_EQ(vrchat_data_dir(), dir / "profile/AppData/LocalLow/VRChat/VRChat");
    set_env("USERPROFILE", "");
    EXPECT_EQ(vrchat_data_dir(), dir / "home/AppData/LocalLow/VRChat/VRChat") << "an empty profile would be a relative folder";
    set_env("USERPROFILE", nullptr);
    EXPECT_EQ(vrchat_data_dir(), dir / "home/AppData/LocalLow/VRChat/VRChat") << "nothing exists: the standard place";

    // VRChat under Steam's compatibility layer, in a library listed by Steam.
    auto const library = dir / "games";
    auto const compat = library / "steamapps/compatdata/438100/pfx/drive_c/users/steamuser/AppData/LocalLow/VRChat/VRChat";
    std::filesystem::create_directories(compat);
    std::filesystem::create_directories(dir / "home/.local/share/Steam/steamapps");
    // Without this variable the data folder defaults to .local/share under HOME, which is where
    // the test puts Steam's list. A value inherited from the machine could lead the search
    // elsewhere.
    set_env("XDG_DATA_HOME", nullptr);
    write_text(dir / "home/.local/share/Steam/steamapps/libraryfolders.vdf",
        fmt::format("\"libraryfolders\"\n{{\n\t\"0\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t}}\n}}\n", library.string()));
    // Both sides are resolved first, since the path read from Steam's list may be spelled
    // differently from the test's own, for instance through a linked temporary folder.
    EXPECT_EQ(std::filesystem::weakly_canonical(*vrchat_data_dir()), std::filesystem::weakly_canonical(compat));

    std::filesystem::create_directories(dir / "home/AppData/LocalLow/VRChat/VRChat");
    EXPECT_EQ(vrchat_data_dir(), dir / "home/AppData/LocalLow/VRChat/VRChat") << "the standard place wins when it exists";

    // The folder "custom" does not exist: a set folder is returned as it is, without a look at the
    // disk.
    EXPECT_EQ(vrchat_log_folder(dir / "custom"), dir / "custom") << "the setting wins";
    // With neither variable there is no base to build a path on, so the answer is empty and not a
    // relative path.
    set_env("HOME", nullptr);
    EXPECT_EQ(vrchat_data_dir(), std::nullopt);
    EXPECT_EQ(vrchat_log_folder(std::nullopt), std::nullopt);
}

// The pictures scan asks for both of its roots at once: each is found on its own, in the
// profile or in the compatibility profile, and a missing one stays the profile's.
TEST(VrchatDataDir, EachSubfolderIsFoundOnItsOwnWhenAskedForTogether)
{
    TempDir dir;
    // The environment belongs to the process and not to the test, so the variables the search
    // depends on are set here instead of being taken as they are found.
    set_env("USERPROFILE", nullptr);
    set_env("XDG_DATA_HOME", nullptr);
    set_env("HOME", (dir / "home").c_str());
    auto const library = dir / "games";
    auto const steamuser = library / "steamapps/compatdata/438100/pfx/drive_c/users/steamuser";
    std::filesystem::create_directories(dir / "home/.local/share/Steam/steamapps");
    write_text(dir / "home/.local/share/Steam/steamapps/libraryfolders.vdf",
        fmt::format("\"libraryfolders\"\n{{\n\t\"0\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t}}\n}}\n", library.string()));
    // One path for each case: the first exists just in the compatibility profile, the second in
    // both places, the third in neither. The results must come back in this order.
    std::filesystem::path const relatives[] = { "Pictures/VRChat", "OneDrive/Pictures/VRChat", "Documents/VRChat" };
    std::filesystem::create_directories(steamuser / "Pictures/VRChat");
    std::filesystem::create_directories(dir / "home/OneDrive/Pictures/VRChat");
    std::filesystem::create_directories(steamuser / "OneDrive/Pictures/VRChat");

    auto const found = vrchat_profile_subdirs(relatives);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(std::filesystem::weakly_canonical(found[0]), std::filesystem::weakly_canonical(steamuser / "Pictures/VRChat"));
    EXPECT_EQ(found[1], dir / "home/OneDrive/Pictures/VRChat") << "the profile's own folder wins";
    EXPECT_EQ(found[2], dir / "home/Documents/VRChat") << "missing everywhere: the profile's";
    // Asking for several at once must give the same answers as asking one by one, so callers can
    // use either.
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], vrchat_profile_subdir(relatives[i])) << relatives[i];

    set_env("HOME", nullptr);
    // Without a home the list is empty, not three empty paths, so a caller must check its size
    // before indexing.
    EXPECT_TRUE(vrchat_profile_subdirs(relatives).empty());
}
