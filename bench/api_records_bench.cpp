// SPDX-License-Identifier: MIT
// Reading service answers: a typical moment answer, and a day log of 200 clips read with
// records of the feed's clip shape.
#include "core/api/records.h"
#include "core/json_strict.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>

namespace velmarin {
namespace {

// The feed's clip records, as the day log carries them.
struct BenchUser {
    std::string id;
    std::optional<std::string> display_name;
    std::optional<std::string> vrc_display_name;
    std::optional<std::string> nickname;
};
struct BenchMedia {
    std::string url;
};
// Reaction word to count; of a repeated word the later count wins.
struct BenchCounts {
    std::map<std::string, std::uint32_t> by_word;
};
struct BenchReactions {
    BenchCounts counts;
    std::optional<std::string> mine;
};
struct BenchClip {
    std::string id;
    BenchUser user;
    std::uint64_t posted_at { 0 };
    std::string slot;
    std::string day;
    std::optional<std::string> caption;
    std::int32_t utc_offset_min { 540 };
    BenchMedia main;
    std::optional<BenchMedia> sub;
    std::optional<BenchReactions> reactions;
};
struct BenchDayLog {
    std::vector<BenchClip> clips;
};

Result<void> read_json(JsonValue const& v, BenchUser& r)
{
    return json::read_record(v, "ApiUser", {
        json::required("id", r.id),
        json::defaulted("display_name", r.display_name),
        json::defaulted("vrc_display_name", r.vrc_display_name),
        json::defaulted("nickname", r.nickname),
    });
}
Result<void> read_json(JsonValue const& v, BenchMedia& r)
{
    return json::read_record(v, "ApiMedia", { json::required("url", r.url) });
}
Result<void> read_json(JsonValue const& v, BenchCounts& out)
{
    if (v.kind() != JsonKind::Object)
        return unexpected(json_invalid_type(v, "a map"));
    for (auto const& member : v.members()) {
        std::uint32_t count = 0;
        TRY(read_json(member.value, count));
        out.by_word[member.name] = count;
    }
    return {};
}
Result<void> read_json(JsonValue const& v, BenchReactions& r)
{
    return json::read_record(v, "ApiReactions", {
        json::defaulted("counts", r.counts),
        json::defaulted("mine", r.mine),
    });
}
Result<void> read_json(JsonValue const& v, BenchClip& r)
{
    return json::read_record(v, "ApiClip", {
        json::required("id", r.id),
        json::required("user", r.user),
        json::required("posted_at", r.posted_at),
        json::defaulted("slot", r.slot),
        json::defaulted("day", r.day),
        json::defaulted("caption", r.caption),
        json::defaulted("utc_offset_min", r.utc_offset_min),
        json::required("main", r.main),
        json::defaulted("sub", r.sub),
        json::defaulted("reactions", r.reactions),
    });
}
Result<void> read_json(JsonValue const& v, BenchDayLog& r)
{
    return json::read_record(v, "DayLog", { json::required("clips", r.clips) });
}

std::string moment_answer()
{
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
        if (i != 0)
            out += ',';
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
        benchmark::DoNotOptimize(moment);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadMoment);

void BM_ReadDayLog200(benchmark::State& state)
{
    std::string body = day_log_answer(200);
    for (auto _ : state) {
        auto log = read_json_text<BenchDayLog>(body);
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
        auto value = parse_json_strict(body);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseDayLog200);

}
}
