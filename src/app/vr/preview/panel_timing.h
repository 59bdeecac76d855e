// SPDX-License-Identifier: MIT
// How fast the spatial panel is drawn: timed draws of two alternating views on a fresh
// drawer, their figures (median, 95th percentile, maximum), and the timing report.
#pragma once

#include "app/vr/spatial/spatial_view.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::vr {

struct Duration {
    std::uint64_t seconds { 0 };
    std::uint32_t nanoseconds { 0 };
    auto operator<=>(Duration const&) const = default;
};

struct TimingRun {
    std::vector<Duration> durations; // in the order of the draws
    std::uint64_t kib { 0 };         // the most pixel bytes one draw handed over, / 1024
};

struct TimingStats {
    std::string name;
    std::uint64_t n { 0 };
    double median { 0 }; // milliseconds
    double p95 { 0 };
    double max { 0 };
    std::uint64_t kib { 0 };
};

/// A fresh drawer draws `view_a` once untimed, then `count` timed draws alternate `view_b`
/// (even draws) and `view_a` (odd draws). No durations when the drawer cannot be made.
TimingRun time_spatial_draws(std::uint64_t count, SpatialView const& view_a, SpatialView const& view_b);

/// The figures of `durations`: median the sample at n / 2, p95 at min(n - 1, 95 n / 100),
/// max the last, all after sorting; all 0 without samples.
TimingStats timing_stats(std::string name, std::vector<Duration> durations, std::uint64_t kib);

/// The repetitions `VELMARIN_VR_PERF_N` asks for: 30 when unset or not a plain decimal
/// number (an optional "+" first) of at most 100,000; 0 skips the timing.
std::uint64_t perf_repetitions(std::optional<std::string_view> value);

/// The report's text: the header with `n`, one BENCH line per figure, the total seconds.
std::string perf_report_text(std::uint64_t n, std::vector<TimingStats> const& stats, double total_seconds);

/// Times the panel `n` times per line and writes `perf.txt` into `folder`, printing it to
/// standard output. Errors go to standard error and skip the timing.
void write_perf_report(std::filesystem::path const& folder, std::uint64_t n);

}
