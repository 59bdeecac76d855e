// SPDX-License-Identifier: MIT
#include "app/vr/preview/panel_timing.h"
#include "app/vr/preview/preview_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

// Checks the timing side of the preview tool: the statistics over samples, the reading of a
// repetition count, the report text and the timed drawing loop. Samples pass from
// time_spatial_draws into timing_stats, and the resulting TimingStats rows are what
// perf_report_text prints. The arithmetic and text are checked exactly, while real draws are
// checked by sample count and hand-over size, since their durations vary from run to run.
std::vector<Duration> milliseconds_1_to(std::uint32_t n)
{
    std::vector<Duration> durations;
    // The second field counts nanoseconds, so the largest list here ends at 100'000'000, still
    // under one second and within 32 bits.
    for (std::uint32_t i = 1; i <= n; ++i)
        durations.push_back({ 0, i * 1'000'000U });
    return durations;
}

}

TEST(TimingStats, PicksMedianP95AndMaxByIndexAfterSorting)
{
    struct Case {
        std::uint32_t n;
        double median;
        double p95;
    };
    // Samples are 1 ms .. n ms, so a figure names its index + 1.
    Case const cases[] = {
        { 1, 1, 1 },
        { 2, 2, 2 },     // upper middle; p95 index 1
        { 20, 11, 20 },  // p95 index 19
        { 21, 11, 20 },  // p95 index 19
        { 100, 51, 96 }, // median index 50, p95 index 95
    };
    // A fixed seed keeps the sample order repeatable, and shuffling makes the index picks fail if
    // the samples are not sorted first.
    std::mt19937 shuffle_order(7);
    for (auto const& c : cases) {
        auto durations = milliseconds_1_to(c.n);
        std::shuffle(durations.begin(), durations.end(), shuffle_order);
        auto const stats = timing_stats("line", durations, 5);
        EXPECT_EQ(stats.name, "line");
        EXPECT_EQ(stats.n, c.n);
        EXPECT_DOUBLE_EQ(stats.median, c.median) << c.n;
        EXPECT_DOUBLE_EQ(stats.p95, c.p95) << c.n;
        EXPECT_DOUBLE_EQ(stats.max, c.n) << c.n;
        EXPECT_EQ(stats.kib, 5U);
    }
}

TEST(TimingStats, NoSamplesGiveZeroesAndSecondsCountInMilliseconds)
{
    auto const empty = timing_stats("none", {}, 0);
    EXPECT_EQ(empty.n, 0U);
    EXPECT_EQ(empty.median, 0.0);
    EXPECT_EQ(empty.p95, 0.0);
    EXPECT_EQ(empty.max, 0.0);
    // One second is 1000 ms and 500'000 ns is 0.5 ms, so both fields must be summed to reach
    // 1000.5.
    EXPECT_DOUBLE_EQ(timing_stats("one", { { 1, 500'000 } }, 0).max, 1000.5);
}

TEST(PerfRepetitions, ReadsPlainNumbersUpToOneHundredThousand)
{
    struct Case {
        std::optional<std::string_view> value;
        std::uint64_t n;
    };
    // Thirty is the fallback for an unset value and for text that is refused. Zero is accepted as
    // a real count, the cap of 100'000 is inclusive, and a number too long for 64 bits falls back
    // instead of wrapping.
    Case const cases[] = {
        { std::nullopt, 30 },
        { "3", 3 },
        { "+7", 7 },
        { "0", 0 },
        { "+0", 0 },
        { "00", 0 },
        { "100000", 100'000 },
        { "100001", 30 },
        { "99999999999999999999999", 30 },
        { "", 30 },
        { "+", 30 },
        { "-", 30 },
        { "-5", 30 },
        { "abc", 30 },
        { "3 ", 30 },
        { " 3", 30 },
        { "1e3", 30 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(perf_repetitions(c.value), c.n) << (c.value ? std::string(*c.value) : "unset");
}

TEST(PerfReport, HeaderBenchLinesAndTotal)
{
    std::vector<TimingStats> const stats { { "draw_hover", 3, 1.23456, 2.0, 10.5, 12 }, { "draw_grid", 0, 0, 0, 0, 0 } };
    std::string const text = perf_report_text(3, stats, 4.26);
    EXPECT_TRUE(text.starts_with("# 空間のパネルの速さ（n=3・")) << text;
    // The search starts at the closing bracket, so the header text between it and the n=3 prefix
    // is not pinned. The rows must follow each other directly, with 1.23456 rounded to 1.235 and
    // 4.26 to 4.3.
    EXPECT_NE(text.find("）。描く = 描くスレッド、upload = VR のスレッド、p1_style = P1 の形（どちらも VR のスレッド）\n"
                        "BENCH draw_hover median=1.235ms p95=2.000ms max=10.500ms n=3 kib=12\n"
                        "BENCH draw_grid median=0.000ms p95=0.000ms max=0.000ms n=0 kib=0\n"
                        "# 全体 4.3 秒\n"),
        std::string::npos)
        << text;
}

TEST(TimeSpatialDraws, TimesEachDrawAndKeepsTheLargestHandOver)
{
    SpatialView const a = home_sample_view(Lang::Ja, 4, 2);
    SpatialView b = a;
    // Only the status line differs between the two views, which keeps the expected hand-over
    // small.
    b.status_text = "21:30";
    auto const none = time_spatial_draws(0, a, b);
    EXPECT_TRUE(none.durations.empty());
    EXPECT_EQ(none.kib, 0U);
    EXPECT_EQ(timing_stats("x", none.durations, none.kib).n, 0U);

    auto const run = time_spatial_draws(3, a, b);
    EXPECT_EQ(run.durations.size(), 3U);
    EXPECT_GT(run.kib, 0U) << "a changed status line hands over its part";
    EXPECT_LT(run.kib, 5062U) << "and not the whole picture";

    SpatialView other_language = a;
    other_language.lang = Lang::En;
    EXPECT_GT(time_spatial_draws(2, a, other_language).kib, run.kib) << "a new language redraws more";
}
