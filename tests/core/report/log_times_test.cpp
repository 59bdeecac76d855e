// SPDX-License-Identifier: MIT
#include "core/report/log_times.h"

#include "core/report/diag_tail.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

TEST(LogTimes, LocalTimesGoAfterTheSeconds)
{
    struct Case {
        std::string line;
        std::optional<std::int32_t> offset;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             { "1700000000 x\n", 540, "1700000000 2023-11-15T07:13:20.000+09:00 x\n" },
             { "+01700000000 x", 540, "1700000000 2023-11-15T07:13:20.000+09:00 x" },
             { "1700000000 x", -90, "1700000000 2023-11-14T20:43:20.000-01:30 x" },
             { "1700000000 x", std::nullopt, "1700000000 2023-11-14T22:13:20.000Z x" },
             { "1700000000 2023-11-15T07:13:20.000+09:00 x", 540, "1700000000 2023-11-15T07:13:20.000+09:00 x" },
             { "999999999 x", 540, "999999999 x" },
             { "10000000000 x", 540, "10000000000 x" },
             { "12ab x", 540, "12ab x" },
             { "-1700000000 x", 540, "-1700000000 x" },
             { "+ x", 540, "+ x" },
             { " x", 540, " x" },
             { "1700000000", 540, "1700000000" },
             { "99999999999999999999999 x", 540, "99999999999999999999999 x" },
         })
        EXPECT_EQ(add_local_time_to_log_line(c.line, c.offset), c.expected) << c.line;
    EXPECT_EQ(add_local_times("1700000000 a\nplain\n1700000001 b", 0),
        "1700000000 2023-11-14T22:13:20.000+00:00 a\nplain\n1700000001 2023-11-14T22:13:21.000+00:00 b");
}

TEST(DiagTail, NewestFileFirstWithinTheBudget)
{
    TempDir dir;
    auto const log = dir / "dual-recording.log";
    auto lines = [](char c, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i)
            out += std::string(99, c) + "\n";
        return out;
    };
    // 100,000 B current and 200,000 B ".1": the last lines of ".1" within 162,144 B, then
    // the whole current file; ".2" is not reached.
    write_text(log, lines('c', 1000));
    write_text(dir / "dual-recording.log.1", lines('b', 2000));
    write_text(dir / "dual-recording.log.2", lines('a', 10));
    auto tail = diag_log_tail_of(log, 262'144);
    EXPECT_EQ(tail, lines('b', 1621) + lines('c', 1000));

    // 300,000 B current with an empty ".1": only the current file's last lines.
    write_text(log, lines('d', 3000));
    write_text(dir / "dual-recording.log.1", "");
    EXPECT_EQ(diag_log_tail_of(log, 262'144), lines('d', 2621));

    // A missing current file is skipped; invalid bytes are replaced.
    std::filesystem::remove(log);
    write_text(dir / "dual-recording.log.1", "ok \xFF\n");
    EXPECT_EQ(diag_log_tail_of(log, 262'144), lines('a', 10) + "ok \xEF\xBF\xBD\n") << "oldest generation first";
    EXPECT_EQ(diag_log_tail_of(dir / "none.log", 262'144), "");
}

TEST(DiagTail, TheBudgetsEdges)
{
    TempDir dir;
    auto const log = dir / "dual-recording.log";
    auto const older = dir / "dual-recording.log.1";
    // 2,621 lines of 100 bytes and one of 44: 262,144 bytes.
    std::string exact;
    for (int i = 0; i < 2621; ++i)
        exact += std::string(99, 'e') + "\n";
    exact += std::string(43, 'f') + "\n";
    ASSERT_EQ(exact.size(), 262'144u);

    // Exactly the budget: read whole, and nothing is left for the older file.
    write_text(log, exact);
    write_text(older, "older\n");
    EXPECT_EQ(diag_log_tail_of(log, 262'144), exact);

    // One byte more, a line feed before them: the whole budget from a line start.
    write_text(log, "\n" + exact);
    EXPECT_EQ(diag_log_tail_of(log, 262'144), exact);

    // Two bytes more: the first line is cut, so it goes.
    write_text(log, "x\n" + exact);
    EXPECT_EQ(diag_log_tail_of(log, 262'144), exact);
    write_text(log, "\nx" + exact);
    EXPECT_EQ(diag_log_tail_of(log, 262'144), exact.substr(100));
}
