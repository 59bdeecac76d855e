// SPDX-License-Identifier: MIT
#include "core/tasks.h"

#include "core/crash_hook.h"
#include "core/lock_order.h"
#include "core/thread.h"

#include <fmt/format.h>

#include <map>
#include <system_error>
#include <thread>

namespace velmarin {

void run_task_body(std::string const& name, std::function<void()> const& body)
{
    try {
        body();
    } catch (...) {
        auto report = panic_report_from_exception(std::current_exception());
        report.message = fmt::format("{}: {}", name, report.message.value_or("?"));
        report_panic(report);
    }
}

namespace {

struct Job {
    std::string name;
    std::function<void()> body;
};

}

// Shared with the workers, so that a worker whose job destroyed the pool (by dropping
// the last handle of its owner) can still find its way out.
struct TaskPool::Core : std::enable_shared_from_this<Core> {
    TaskPoolLimits limits;
    mutable RankedMutex lock { LockRank::Leaf, "pool" };
    std::condition_variable wake;
    std::deque<Job> jobs;
    // Closed: jobs are refused and the queue dropped. Stopping: the pool is being
    // destroyed; the workers run what is queued, then end.
    bool closed { false };
    bool stopping { false };
    // Workers alive, and those of them running a job; the others take the next jobs.
    std::size_t live { 0 };
    std::size_t running { 0 };
    // Workers by their number; those that retired wait in `ended` to be joined.
    std::map<std::size_t, std::thread> threads;
    std::vector<std::thread> ended;
    // Stopped once the pool is closed and no job runs.
    std::stop_source all_idle;

    void start_worker_locked()
    {
        std::size_t number = 1;
        while (threads.contains(number))
            ++number;
        try {
            threads.emplace(number, spawn_thread(fmt::format("velmarin-task-{}", number), [core = shared_from_this(), number] { core->work(number); }));
            ++live;
        } catch (std::system_error const&) {
            // No thread to be had: the workers there are take the job in turn.
        }
    }

    void work(std::size_t number)
    {
        std::unique_lock guard(lock);
        for (;;) {
            if (!jobs.empty()) {
                Job job = std::move(jobs.front());
                jobs.pop_front();
                ++running;
                guard.unlock();
                run_task_body(job.name, job.body);
                // The body and what it holds go away outside the lock.
                job = {};
                guard.lock();
                --running;
                if (closed && running == 0)
                    all_idle.request_stop();
                continue;
            }
            if (stopping || closed)
                break;
            auto const has_work = [&] { return !jobs.empty() || stopping || closed; };
            bool woken = true;
            if (live > limits.min_workers)
                woken = RankedMutex::wait_for(guard, wake, limits.idle_retire, has_work);
            else
                RankedMutex::wait(guard, wake, has_work);
            if (!woken && live > limits.min_workers)
                break;
        }
        --live;
        if (auto it = threads.find(number); it != threads.end()) {
            ended.push_back(std::move(it->second));
            threads.erase(it);
        }
    }
};

TaskPool::TaskPool(TaskPoolLimits limits)
    : m_core(std::make_shared<Core>())
{
    if (limits.max_workers == 0)
        limits.max_workers = 1;
    limits.min_workers = std::min(limits.min_workers, limits.max_workers);
    m_core->limits = limits;
    std::lock_guard guard(m_core->lock);
    for (std::size_t i = 0; i < limits.min_workers; ++i)
        m_core->start_worker_locked();
}

TaskPool::~TaskPool()
{
    std::vector<std::thread> all;
    {
        std::lock_guard guard(m_core->lock);
        m_core->stopping = true;
        for (auto& [number, thread] : m_core->threads)
            all.push_back(std::move(thread));
        m_core->threads.clear();
        for (auto& thread : m_core->ended)
            all.push_back(std::move(thread));
        m_core->ended.clear();
    }
    m_core->wake.notify_all();
    for (auto& thread : all)
        join_thread(thread);
}

void TaskPool::spawn(std::string name, std::function<void()> body)
{
    Job refused;
    std::vector<std::thread> retired;
    {
        std::lock_guard guard(m_core->lock);
        auto& core = *m_core;
        if (core.closed) {
            refused = { std::move(name), std::move(body) };
        } else {
            core.jobs.push_back({ std::move(name), std::move(body) });
            retired = std::move(core.ended);
            core.ended.clear();
            // A worker that is not running a job takes one soon (also one still starting).
            if (core.jobs.size() > core.live - core.running && core.live < core.limits.max_workers && !core.stopping)
                core.start_worker_locked();
        }
    }
    m_core->wake.notify_one();
    // Retired workers have left their loop; joining them takes no time.
    for (auto& thread : retired)
        join_thread(thread);
}

std::stop_token TaskPool::close()
{
    std::deque<Job> dropped;
    std::stop_token idle;
    {
        std::lock_guard guard(m_core->lock);
        m_core->closed = true;
        dropped = std::move(m_core->jobs);
        m_core->jobs.clear();
        if (m_core->running == 0)
            m_core->all_idle.request_stop();
        idle = m_core->all_idle.get_token();
    }
    m_core->wake.notify_all();
    return idle;
}

std::size_t TaskPool::workers() const
{
    std::lock_guard guard(m_core->lock);
    return m_core->live;
}

void ManualTasks::spawn(std::string name, std::function<void()> body)
{
    std::lock_guard guard(m_lock);
    // A refused body is destroyed by the caller, after the lock is released.
    if (!m_closed)
        m_jobs.emplace_back(std::move(name), std::move(body));
}

std::stop_token ManualTasks::close()
{
    std::deque<Job> dropped;
    std::lock_guard guard(m_lock);
    m_closed = true;
    dropped = std::move(m_jobs);
    m_jobs.clear();
    if (m_running == 0)
        m_idle.request_stop();
    return m_idle.get_token();
}

void ManualTasks::ran_one()
{
    std::lock_guard guard(m_lock);
    --m_running;
    if (m_closed && m_running == 0)
        m_idle.request_stop();
}

std::size_t ManualTasks::run_pending()
{
    std::size_t ran = 0;
    for (;;) {
        Job job;
        {
            std::lock_guard guard(m_lock);
            if (m_jobs.empty())
                return ran;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_running;
        }
        run_task_body(job.first, job.second);
        job = {};
        ran_one();
        ++ran;
    }
}

std::size_t ManualTasks::run_named(std::string_view name)
{
    std::vector<Job> chosen;
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->first == name) {
                chosen.push_back(std::move(*it));
                it = m_jobs.erase(it);
            } else {
                ++it;
            }
        }
        m_running += chosen.size();
    }
    for (auto& job : chosen) {
        run_task_body(job.first, job.second);
        job = {};
        ran_one();
    }
    return chosen.size();
}

std::vector<std::string> ManualTasks::pending_names() const
{
    std::lock_guard guard(m_lock);
    std::vector<std::string> names;
    for (auto const& job : m_jobs)
        names.push_back(job.first);
    return names;
}

}
