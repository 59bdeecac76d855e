// SPDX-License-Identifier: MIT
// Redacting and building a diagnostic report of 300 KB, and the faster forms of two
// redaction patterns against the plain patterns on the same text.
#include "core/report/diag_report.h"
#include "core/report/redaction.h"
#include "core/report/regex.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

using namespace velmarin;

namespace {

// About 300 KB of diagnostic-log lines of the kinds the log holds, some with the texts the
// redaction hides.
std::string sample_log()
{
    // The size is tested before each pass and a pass appends four whole lines, so the text ends a
    // little above 307,200 bytes and no line is cut. Nothing here is random, which gives every
    // benchmark that calls this the same input.
    std::string text;
    for (int i = 0; text.size() < 300 * 1024; ++i) {
        // Only the seconds field follows i, and it wraps: at i = 61 the leading number is
        // 1700000061 while the stamp reads 07:13:01.
        text += fmt::format("{} 2023-11-15T07:13:{:02}.000+09:00 [vrc] ワールドに入ります: wrld_0123456789abcdef-{} 人数 {}\n",
            1'700'000'000 + i, i % 60, i, i % 40);
        text += fmt::format("{} 2023-11-15T07:13:{:02}.000+09:00 [api] GET https://velmarin.halvorsett.jp/api/day?day=2023-11-15&g={} "
                            "→ 200 (Bearer eyJhbGciOiJIUzI1NiJ9.{})\n",
            1'700'000'000 + i, i % 60, i, i);
        // The port and the last address part wrap at different periods: i = 250 gives port 9050
        // and address 192.168.1.0.
        text += fmt::format("{} 2023-11-15T07:13:{:02}.000+09:00 [oscq] OSCQuery 127.0.0.1:{} から 192.168.1.{} へ、"
                            "C:\\Users\\Player\\AppData\\LocalLow\\VRChat の output_log を見ています\n",
            1'700'000'000 + i, i % 60, 9000 + i % 100, i % 250);
        text += fmt::format("{} 2023-11-15T07:13:{:02}.000+09:00 [up] clip_{}_aBcDeFgHiJkLmNoPqRsTuVwXyZ012345 を送りました "
                            "player{}@example.com apple banana grape\n",
            1'700'000'000 + i, i % 60, i, i);
    }
    return text;
}

// The terms are handed through each call by move, so the set grows without a copy per step. The
// second path lies inside the first, so text under .local/share matches both. The sample log
// contains neither path nor Pudding7; those terms are looked for without being found there.
RedactionTerms sample_terms()
{
    RedactionTerms terms = add_redaction_path({}, "/home/player", "%USERPROFILE%");
    terms = add_redaction_path(std::move(terms), "/home/player/.local/share", "%APPDATA%");
    terms = add_redaction_name(std::move(terms), "player", "<user>");
    terms = add_redaction_name(std::move(terms), "Pudding7", "<自分>");
    return terms;
}

}

static void BM_RedactReport300KB(benchmark::State& state)
{
    // Text and terms are built before the loop, so only the redaction is timed.
    auto const text = sample_log();
    auto const terms = sample_terms();
    for (auto _ : state)
        benchmark::DoNotOptimize(redact_report_text(text, terms));
    // Throughput counts input bytes, not the length of the redacted result.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactReport300KB)->Unit(benchmark::kMillisecond);

static void BM_BuildReport300KB(benchmark::State& state)
{
    auto const tail = sample_log();
    // Apart from the language, snapshot and facts keep their defaults, so the log tail makes up
    // nearly all of the input.
    DiagSnapshot snapshot;
    snapshot.lang = "ja";
    DiagFacts facts;
    ReportEnvironment environment;
    environment.folders = { { "/home/player", "%USERPROFILE%" } };
    environment.user_name = "player";
    for (auto _ : state)
        benchmark::DoNotOptimize(build_diag_report_text(snapshot, facts, tail, 1'700'000'000, "t", environment));
}
BENCHMARK(BM_BuildReport300KB)->Unit(benchmark::kMillisecond);

static void BM_WordPassphrasePlain(benchmark::State& state)
{
    auto const text = sample_log();
    // Compiling happens once, outside the loop; the figure is matching time alone.
    auto const pattern = std::move(Regex::compile(redaction_detail::word_passphrase_pattern(false))).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern.find_all(text).size());
}
BENCHMARK(BM_WordPassphrasePlain)->Unit(benchmark::kMillisecond);

// Differs from the plain benchmark only in the flag given to word_passphrase_pattern, so the two
// times compare directly.
static void BM_WordPassphraseFactored(benchmark::State& state)
{
    auto const text = sample_log();
    auto const pattern = std::move(Regex::compile(redaction_detail::word_passphrase_pattern(true))).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern.find_all(text).size());
}
BENCHMARK(BM_WordPassphraseFactored)->Unit(benchmark::kMillisecond);

// One long line of address characters without a domain: the worst case for a pattern
// that retries every start of the run.
static std::string long_local_part(std::size_t length) { return std::string(length, 'a') + "@!\n"; }

static void BM_MailPattern(benchmark::State& state)
{
    // An argument of 2,000 gives 2,003 bytes: the run of letters, then @, ! and the line break.
    auto const text = long_local_part(static_cast<std::size_t>(state.range(0)));
    auto const pattern = std::move(Regex::compile(redaction_detail::mail_pattern)).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern.find_all(text).size());
}
// The lengths differ tenfold, so linear work grows about 10 times and quadratic work about 100
// times.
BENCHMARK(BM_MailPattern)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

static void BM_MailScan(benchmark::State& state)
{
    auto const text = long_local_part(static_cast<std::size_t>(state.range(0)));
    // A single call is set against find_all, because this text has no address after which a search
    // would go on.
    for (auto _ : state)
        benchmark::DoNotOptimize(redaction_detail::find_mail_address(text, 0));
}
BENCHMARK(BM_MailScan)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
