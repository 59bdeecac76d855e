// SPDX-License-Identifier: MIT
// The cost of the engine's timer: setting 10,000 jobs and handing them to the pool when
// they are due. Three ways over the same 10,000 jobs (delays spread over an hour):
// - the timer alone, on a clock moved by hand, with a pool that runs each job inline;
// - the timer on the same clock feeding a real `TaskPool`, until every job has run;
// - the same jobs spawned straight onto a `TaskPool` (what the timer adds is the ratio).
#include "core/tasks.h"
#include "core/timer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace velmarin;

namespace {

constexpr int job_count = 10'000;
constexpr std::int64_t hour_ms = 3'600'000;

// Runs each job on the spawning thread: only the timer's own work is measured.
class InlineTasks final : public Tasks {
public:
    void spawn(std::string name, std::function<void()> body) override { run_task_body(name, body); }
    std::stop_token close() override { return {}; }
};

// Counts finished jobs and lets the benchmark wait for the last one.
struct Done {
    std::mutex lock;
    std::condition_variable all;
    int count { 0 };

    void one()
    {
        std::lock_guard guard(lock);
        if (++count == job_count)
            all.notify_all();
    }
    void wait()
    {
        std::unique_lock guard(lock);
        all.wait(guard, [&] { return count == job_count; });
        count = 0;
    }
};

// A delay spread over the hour, the same sequence on every run.
std::int64_t delay_of(int i)
{
    return 1 + (static_cast<std::int64_t>(i) * 7'919) % hour_ms;
}

}

static void BM_TimerSetAndFire(benchmark::State& state)
{
    auto clock = std::make_shared<ManualTimeSource>();
    Timer timer(clock, std::make_shared<InlineTasks>());
    std::int64_t ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < job_count; ++i)
            timer.after(delay_of(i), "bench", [&ran] { ++ran; });
        clock->advance(hour_ms);
    }
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * job_count);
}
BENCHMARK(BM_TimerSetAndFire)->Unit(benchmark::kMillisecond);

static void BM_TimerIntoPool(benchmark::State& state)
{
    auto clock = std::make_shared<ManualTimeSource>();
    auto pool = std::make_shared<TaskPool>();
    Timer timer(clock, pool);
    Done done;
    for (auto _ : state) {
        for (int i = 0; i < job_count; ++i)
            timer.after(delay_of(i), "bench", [&done] { done.one(); });
        clock->advance(hour_ms);
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * job_count);
}
BENCHMARK(BM_TimerIntoPool)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PoolAlone(benchmark::State& state)
{
    auto pool = std::make_shared<TaskPool>();
    Done done;
    for (auto _ : state) {
        for (int i = 0; i < job_count; ++i)
            pool->spawn("bench", [&done] { done.one(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * job_count);
}
BENCHMARK(BM_PoolAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
