// SPDX-License-Identifier: MIT
#include "app/engine/log_errors.h"

#include <gtest/gtest.h>

using namespace velmarin;

// Checks how the level word is read from a stamped log line and how a log holding nothing but
// errors is detected. The first test feeds single lines to log_level_word; the second drives one
// ErrorOnlyDetector through count_line and report_due, with reset between scenarios because its
// counts and its reported state carry over.
TEST(LogLevelWord, FirstWordAfterTheStamp)
{
    struct Case {
        char const* line;
        std::optional<std::string_view> word;
    };
    Case const cases[] = {
        { "2026.12.16 03:30:00 Error      -  boom", "Error" },
        { "2026.12.16 03:30:00 Log        -  fine", "Log" },
        { "2026.12.16 03:30:00 \xE3\x80\x80Warning\xC2\xA0-", "Warning" }, // ideographic and no-break spaces
        { "2026.12.16 03:30:00    ", std::nullopt },
        { "not stamped Error", std::nullopt },
        { "2026.12.16 03:30:00 Err\xFFor x", "Err\xFFor" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(log_level_word(c.line), c.word) << c.line;
}

TEST(ErrorOnlyDetector, ReportsAnErrorOnlyLogOnce)
{
    ErrorOnlyDetector d;
    for (int i = 0; i < 199; ++i)
        ASSERT_FALSE(d.count_line("2026.12.16 03:30:00 ERROR - x", 0));
    // The 200th error line triggers the report, and the level word matches in upper, lower and
    // mixed case.
    EXPECT_TRUE(d.count_line("2026.12.16 03:30:00 error - x", 0));
    EXPECT_EQ(d.error_lines(), 200u);
    EXPECT_FALSE(d.count_line("2026.12.16 03:30:00 Error - x", 0)) << "reported once";

    d.reset();
    for (int i = 0; i < 5; ++i)
        d.count_line("2026.12.16 03:30:00 Error - x", 1000);
    // Lines counted at 1,000 ms become due at 1,000 + 300,000 = 301,000 ms, even with five of
    // them.
    EXPECT_FALSE(d.report_due(300'999));
    EXPECT_TRUE(d.report_due(301'000));

    // One line of another level in the file prevents the report.
    d.reset();
    d.count_line("2026.12.16 03:30:00 Log - x", 0);
    for (int i = 0; i < 300; ++i)
        EXPECT_FALSE(d.count_line("2026.12.16 03:30:00 Error - x", 0));
    // Unstamped lines count as neither.
    d.reset();
    for (int i = 0; i < 300; ++i)
        d.count_line("Error - continuation", 0);
    EXPECT_EQ(d.error_lines() + d.other_lines(), 0u);
    // "Errors" is not "Error".
    d.count_line("2026.12.16 03:30:00 Errors - x", 0);
    EXPECT_EQ(d.other_lines(), 1u);
}
