// SPDX-License-Identifier: MIT
// The cost of catalog lookups (drawn every VR frame) and of formatting, with the number of
// heap allocations each call makes.
#include "core/messages.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations { 0 };

}

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// The replaced operator new takes its blocks from malloc, so free is the right release;
// GCC cannot see that through the replacement and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#pragma GCC diagnostic pop

using namespace velmarin;

static void BM_MessageText(benchmark::State& state)
{
    MessageId id = 0;
    Lang lang = Lang::Ja;
    long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(message_text(lang, id));
        id = static_cast<MessageId>((id + 1) % kMessageCount);
        lang = static_cast<Lang>((static_cast<int>(lang) + 1) % 4);
    }
    state.counters["allocs_per_call"]
        = benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MessageText);

static void BM_FormatMessageTwoArguments(benchmark::State& state)
{
    long before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(format_message(Lang::En, 221, { "Head", "120" }));
    state.counters["allocs_per_call"]
        = benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FormatMessageTwoArguments);

static void BM_CapturePromptLines(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(capture_prompt_lines(Lang::Ja, 1, " F9 "));
}
BENCHMARK(BM_CapturePromptLines);
