// SPDX-License-Identifier: MIT
#include "core/timer.h"

#include "core/lock_order.h"
#include "core/thread.h"

#include <limits>
#include <map>
#include <mutex>
#include <stop_token>
#include <utility>

namespace velmarin {

namespace {

// How long the timer's thread sleeps with nothing to wait for; setting a job wakes it.
constexpr std::int64_t idle_wait_ms = 3'600'000;

// Stands for "no due time" in sleeping_until. Every smaller due time counts as sooner, so a job
// set during an idle sleep cuts it short.
constexpr std::int64_t no_sleep = std::numeric_limits<std::int64_t>::max();

struct TimerJob {
    std::string name;
    std::function<void()> body;
};

// Jobs by due time, then by the order in which they were set.
using JobKey = std::pair<std::int64_t, std::uint64_t>;

}

// The state shared by the timer, its thread and its handles. The thread holds it strongly, handles
// and the clock's watcher weakly. The lock guards the jobs, the id counter, the stop flag and the
// current sleep.
struct TimerHandle::Core {
    std::shared_ptr<TimeSource> time;
    std::shared_ptr<Tasks> tasks;
    mutable RankedMutex lock { LockRank::Leaf, "timer" };
    std::map<JobKey, TimerJob> jobs;
    std::uint64_t next_id { 1 };
    bool stopped { false };
    // The thread's current sleep: until when, and the source that cuts it short.
    std::stop_source wake;
    std::int64_t sleeping_until { no_sleep };

    // Hands every job that is due to the pool, soonest first.
    void fire_due()
    {
        // Due jobs are collected under the lock and spawned after it is released, so the pool is
        // never called with the timer locked.
        std::vector<TimerJob> due;
        {
            std::lock_guard guard(lock);
            if (stopped)
                return;
            auto const now = time->monotonic_ms();
            // The map is sorted by due time, so the first job that is not due ends the search.
            // With jobs at 100, 200 and 300 and now at 200, the first two go.
            while (!jobs.empty() && jobs.begin()->first.first <= now) {
                due.push_back(std::move(jobs.begin()->second));
                jobs.erase(jobs.begin());
            }
        }
        for (auto& job : due)
            tasks->spawn(std::move(job.name), std::move(job.body));
    }

    // The body of the thread "velmarin-timer": hand over what is due, then sleep until the
    // next due time or until a sooner job (or the stop) wakes it.
    void run()
    {
        for (;;) {
            fire_due();
            std::stop_token woken;
            std::int64_t wait_ms = 0;
            {
                std::lock_guard guard(lock);
                if (stopped)
                    return;
                auto const now = time->monotonic_ms();
                std::int64_t const until = jobs.empty() ? no_sleep : jobs.begin()->first.first;
                wait_ms = jobs.empty() ? idle_wait_ms : until - now;
                // A job came due after fire_due read the clock; go round again to hand it over
                // instead of sleeping.
                if (wait_ms <= 0)
                    continue;
                // A stop source cannot be reset, so each sleep gets a new one. It is published
                // under the lock together with its end time; a request made before sleep_ms starts
                // still counts, because the token is already stopped.
                wake = std::stop_source();
                woken = wake.get_token();
                sleeping_until = until;
            }
            (void)time->sleep_ms(wait_ms, woken);
        }
    }
};

TimerHandle::TimerHandle(std::weak_ptr<Core> core, std::int64_t due_ms, std::uint64_t id)
    : m_core(std::move(core))
    , m_due_ms(due_ms)
    , m_id(id)
{
}

bool TimerHandle::cancel() const
{
    auto core = m_core.lock();
    if (!core)
        return false;
    TimerJob job;
    {
        std::lock_guard guard(core->lock);
        // Ids are not reused within a timer, so a handle whose job has left the map cannot match a
        // later job with the same due time.
        auto it = core->jobs.find({ m_due_ms, m_id });
        if (it == core->jobs.end())
            return false;
        job = std::move(it->second);
        core->jobs.erase(it);
    }
    // The body (and whatever it holds) goes away outside the timer's lock.
    return true;
}

bool TimerHandle::pending() const
{
    auto core = m_core.lock();
    if (!core)
        return false;
    std::lock_guard guard(core->lock);
    return core->jobs.contains({ m_due_ms, m_id });
}

Timer::Timer(std::shared_ptr<TimeSource> time, std::shared_ptr<Tasks> tasks)
    : m_core(std::make_shared<TimerHandle::Core>())
{
    m_core->time = std::move(time);
    m_core->tasks = std::move(tasks);
    // The clock and the pool must be set before this, since a move may call fire_due at once. The
    // weak pointer avoids a cycle: the core owns the clock, and a manual clock owns this callback.
    m_watch = m_core->time->watch_moves([weak = std::weak_ptr(m_core)] {
        if (auto core = weak.lock())
            core->fire_due();
    });
    // An empty watch means nobody moves this clock by hand, so a thread has to do the waiting.
    if (!m_watch)
        m_thread = spawn_thread("velmarin-timer", [core = m_core] { core->run(); });
}

Timer::~Timer()
{
    stop();
}

TimerHandle Timer::at(std::int64_t due_ms, std::string name, std::function<void()> job)
{
    auto& core = *m_core;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(core.lock);
        if (core.stopped)
            return {};
        id = core.next_id++;
        // Compared under the lock that fire_due also takes: a move of a manual clock either finds
        // the job in the map or is already visible here.
        if (due_ms > core.time->monotonic_ms()) {
            core.jobs.emplace(JobKey { due_ms, id }, TimerJob { std::move(name), std::move(job) });
            // Only a job sooner than the current sleep's end needs to wake the thread; a later one
            // is found when that sleep ends.
            if (due_ms < core.sleeping_until)
                core.wake.request_stop();
            return TimerHandle(m_core, due_ms, id);
        }
    }
    core.tasks->spawn(std::move(name), std::move(job));
    // This job never entered the map, so its handle reports not pending and cannot cancel it.
    return TimerHandle(m_core, due_ms, id);
}

TimerHandle Timer::after(std::int64_t delay_ms, std::string name, std::function<void()> job)
{
    std::int64_t const now = m_core->time->monotonic_ms();
    // Clamps instead of overflowing: with now at 1'000'000, a delay of the largest value gives the
    // largest due time rather than a negative one.
    std::int64_t const due = delay_ms > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max() : now + delay_ms;
    return at(due, std::move(name), std::move(job));
}

void Timer::stop()
{
    std::map<JobKey, TimerJob> dropped;
    {
        std::lock_guard guard(m_core->lock);
        m_core->stopped = true;
        // The jobs are moved out so that their bodies are destroyed after the lock is released; a
        // body's destructor may then use a handle of this timer without deadlock.
        dropped = std::move(m_core->jobs);
        m_core->jobs.clear();
        m_core->wake.request_stop();
    }
    dropped.clear();
    m_watch = {};
    // The lock must be free here, because the thread takes it to see the stop flag before it ends.
    // A second stop finds nothing to join.
    if (m_thread.joinable())
        join_thread(m_thread);
}

std::vector<std::string> Timer::pending_names() const
{
    std::lock_guard guard(m_core->lock);
    std::vector<std::string> names;
    names.reserve(m_core->jobs.size());
    for (auto const& [key, job] : m_core->jobs)
        names.push_back(job.name);
    return names;
}

std::size_t Timer::pending() const
{
    std::lock_guard guard(m_core->lock);
    return m_core->jobs.size();
}

}
