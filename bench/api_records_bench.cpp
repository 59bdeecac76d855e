// SPDX-License-Identifier: MIT
// Reading service answers: a typical moment answer, and a day log of 200 clips.
#include "core/api/feed_records.h"
#include "core/api/records.h"
#include "core/json_strict.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace velmarin {
namespace {

// Times turning JSON text held in memory into typed records. Each benchmark builds its body before
// the timed loop, so only the reading is measured, and reports throughput from the body's size.
// The same day log goes through read_json_text into DayLog and through parse_json_strict alone, so
// the two rates can be compared.
std::string moment_answer()
{
    // The adjacent literals join into one line of JSON. Both null and filled times appear, and the
    // active slot's times agree: its window ends 300000 ms after the start, its deadline 3600000
    // ms after.
    return R"({"day":"2026-12-16","active":{"slot":"h-2026-12-16-14","kind":"hourly","state":"active","started_at":1765861200000,)"
           R"("window_ends_at":1765861500000,"deadline":1765864800000,"posted":false},"now":{"slot":"n-2026-12-16-3","kind":"now",)"
           R"("state":"waiting","started_at":null,"window_ends_at":null,"deadline":null,"posted":false},)"
           R"("posted_slots":["h-2026-12-16-09","h-2026-12-16-11","n-2026-12-16-1"],"server_now":1765861234567,)"
           R"("first_capture":null,"region":"jp","region_offset_min":540,"now_window":{"start":"21:00","end":"23:00","days":[5,6]},)"
           R"("locale":"ja","interval":{"minutes":60,"notify":true},"current":{"slot":"h-2026-12-16-14","start":1765861200000,)"
           R"("end":1765864800000,"deadline":1765864800000,"posted":false,"notify_at":1765861200000,"window_ends_at":1765861500000},)"
           R"("next_start":1765864800000,"now_starts_at":1765890000000})";
}

std::string day_log_answer(int clips)
{
    std::string out = R"({"clips":[)";
    for (int i = 0; i < clips; ++i) {
        // The comma goes before every clip but the first, so zero clips still give a valid empty
        // array.
        if (i != 0)
            out += ',';
        // Doubled braces come out as single ones. For i = 27 this gives clip_000027, user_7, slot
        // hour 03, 27 minutes after the first clip, heart 6 and laugh 0.
        out += fmt::format(
            R"({{"id":"clip_{0:06}","user":{{"id":"user_{1}","display_name":"プレイヤー{1}","vrc_display_name":"Player{1}","nickname":null}},)"
            R"("posted_at":{2},"slot":"h-2026-12-16-{3:02}","day":"2026-12-16","caption":"きょうの一枚 #{0}","utc_offset_min":540,)"
            R"("main":{{"url":"https://media.example/clips/clip_{0:06}/main.mp4?sig=0123456789abcdef"}},)"
            R"("sub":{{"url":"https://media.example/clips/clip_{0:06}/sub.jpg?sig=0123456789abcdef"}},)"
            R"("reactions":{{"counts":{{"heart":{4},"laugh":{5},"wow":1}},"mine":"heart"}}}})",
            i, i % 20, 1765861200000ull + static_cast<unsigned long long>(i) * 60000, i % 24, i % 7, i % 3);
    }
    out += "]}";
    return out;
}

void BM_ReadMoment(benchmark::State& state)
{
    std::string body = moment_answer();
    for (auto _ : state) {
        auto moment = read_json_text<Moment>(body);
        if (!moment)
            state.SkipWithError("moment did not read");
        // Keeps the compiler from dropping a result nothing else uses.
        benchmark::DoNotOptimize(moment);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadMoment);

void BM_ReadDayLog200(benchmark::State& state)
{
    std::string body = day_log_answer(200);
    for (auto _ : state) {
        auto log = read_json_text<DayLog>(body);
        // The count is checked too, so a log that reads but lacks clips is reported as an error.
        if (!log || log->clips.size() != 200)
            state.SkipWithError("day log did not read");
        benchmark::DoNotOptimize(log);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ReadDayLog200);

void BM_ParseDayLog200(benchmark::State& state)
{
    std::string body = day_log_answer(200);
    for (auto _ : state) {
        // Stops at the parsed value; no DayLog is filled.
        auto value = parse_json_strict(body);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseDayLog200);

}
}
