// SPDX-License-Identifier: MIT
// The cost of catalog lookups (drawn every VR frame) and of formatting, with the number of
// heap allocations each call makes.
#include "core/messages.h"

#include "counted_new.h"

#include <benchmark/benchmark.h>

using namespace velmarin;

static void BM_MessageText(benchmark::State& state)
{
    MessageId id = 0;
    Lang lang = Lang::Ja;
    // The counter is a running total, so only its growth from here on belongs to the loop.
    std::uint64_t const before = bench::new_calls.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(message_text(lang, id));
        // Message and language both move on each time, so the look-ups do not keep hitting one
        // entry.
        id = static_cast<MessageId>((id + 1) % kMessageCount);
        lang = static_cast<Lang>((static_cast<int>(lang) + 1) % 4);
    }
    // Averaged over the iterations: 500 allocations in 1,000 calls show as 0.5.
    state.counters["allocs_per_call"]
        = benchmark::Counter(static_cast<double>(bench::new_calls.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MessageText);

// The argument list is built inside the timed call, so any allocation it makes is counted too.
static void BM_FormatMessageTwoArguments(benchmark::State& state)
{
    std::uint64_t const before = bench::new_calls.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(format_message(Lang::En, 221, { "Head", "120" }));
    state.counters["allocs_per_call"]
        = benchmark::Counter(static_cast<double>(bench::new_calls.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FormatMessageTwoArguments);

// Measures time only; allocations are not counted here.
static void BM_CapturePromptLines(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(capture_prompt_lines(Lang::Ja, 1, " F9 "));
}
BENCHMARK(BM_CapturePromptLines);
