// SPDX-License-Identifier: MIT
#include "core/report/report_text.h"

#include <gtest/gtest.h>

using namespace velmarin;

// Checks the helpers that shorten text for a report: cutting by characters with a count of what
// was left out, picking the OSC lines, and keeping the head or tail of a text at line borders.
// Truncation counts characters, whereas keep_head and keep_tail are given a budget in bytes, so
// the expected values are worked out differently.
TEST(ReportText, TruncationCountsCharactersNotBytes)
{
    struct Case {
        std::string text;
        std::size_t n;
        std::string expected;
    };
    // The kana text is 15 bytes but 5 characters: a limit of 2 keeps two and reports three. A text
    // exactly at its limit gets no suffix.
    for (auto const& c : std::vector<Case> {
             { "", 3, "" },
             { "abc", 3, "abc" },
             { "abcd", 3, "abc…(+1)" },
             { "あいうえお", 2, "あい…(+3)" },
             { std::string(1500, 'x'), 1000, std::string(1000, 'x') + "…(+500)" },
         })
        EXPECT_EQ(truncate_chars_with_count(c.text, c.n), c.expected) << c.text;
}

TEST(ReportText, OscLinesAreTheOnesThatNameOsc)
{
    struct Case {
        char const* line;
        bool osc;
    };
    // "OSC" must stand alone or begin "OSCQuery" or "OSC_PORT"; a failed "OSCar" does not end the
    // search in its line. The last four lines name OSC properly but are refused for their other
    // content.
    for (auto const& c : std::vector<Case> {
             { "OSC", true },
             { "[OSC] started", true },
             { "OSCQuery service at 9001", true },
             { "Could not Start OSC: in use", true },
             { "OSC_PORT", true },
             { "OSCar", false },
             { "xOSC", false },
             { "no mention", false },
             { "OSCar then OSC", true },
             { "[Behaviour] OSC", false },
             { "Joining wrld_x OSC", false },
             { "OnPlayerJoined OSC", false },
             { "Udon OSC", false },
         })
        EXPECT_EQ(is_osc_line(c.line), c.osc) << c.line;

    std::vector<std::string> const lines { "a", "[OSC] " + std::string(1200, 'y'), "OSC" };
    // "[OSC] " is 6 characters, so the line has 1,206: 994 y's fill the limit of 1,000 and 206 are
    // left over.
    EXPECT_EQ(keep_osc_lines(lines), (std::vector<std::string> { "[OSC] " + std::string(994, 'y') + "…(+206)", "OSC" }));
}

TEST(ReportText, LongLinesAreCutEachOnItsOwn)
{
    std::string const long_line(1001, 'z');
    EXPECT_EQ(cut_long_lines("a\n" + long_line + "\n\nb\n"), "a\n" + std::string(1000, 'z') + "…(+1)\n\nb\n");
    EXPECT_EQ(cut_long_lines(""), "");
}

TEST(ReportText, HeadKeepsWholeLinesAndMarksTheCut)
{
    // The mark's size counts against the budget, so the cut points below depend on it: 40 - 22 =
    // 18 and 39 - 22 = 17.
    EXPECT_EQ(report_cut_mark.size(), 22u);
    EXPECT_EQ(keep_head("short\n", 6), "short\n");
    // max 40: the cut point is byte 18; the last LF before it ends the head.
    std::string const text = "line one\nline two\nline three\nline four\nline five\n";
    EXPECT_EQ(keep_head(text, 40), "line one\nline two\n" + std::string(report_cut_mark));
    EXPECT_EQ(keep_head(text, 39), "line one\n" + std::string(report_cut_mark)) << "an LF at the cut point is not before it";
    EXPECT_EQ(keep_head(std::string(100, 'q'), 50), std::string(report_cut_mark)) << "no LF: nothing kept";
    // The cut point moves back to a character start.
    std::string const wide = "\nあいうえおかきくけこ";
    // 24 - 22 puts the cut at byte 2, inside the first kana (bytes 1 to 3). It moves back to byte
    // 1, and the LF at byte 0 is kept.
    EXPECT_EQ(keep_head(wide, 24), "\n" + std::string(report_cut_mark));
}

TEST(ReportText, TailStartsAtALineStart)
{
    EXPECT_EQ(keep_tail("abc", 3), "abc");
    // The text has 14 bytes. A budget of 9 starts at byte 5, inside "two", so that line goes; 10
    // starts at byte 4, right after an LF.
    EXPECT_EQ(keep_tail("one\ntwo\nthree\n", 9), "three\n");
    EXPECT_EQ(keep_tail("one\ntwo\nthree\n", 10), "two\nthree\n") << "an LF at s-1 counts";
    EXPECT_EQ(keep_tail("no line feed here", 5), "");
    EXPECT_EQ(keep_tail("x\n", 0), "");
    EXPECT_EQ(end_with_newline(""), "");
    EXPECT_EQ(end_with_newline("a"), "a\n");
    EXPECT_EQ(end_with_newline("a\n"), "a\n");
}
