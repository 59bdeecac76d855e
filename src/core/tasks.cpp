// SPDX-License-Identifier: MIT
#include "core/tasks.h"

#include "core/crash_hook.h"
#include "core/thread.h"

#include <fmt/format.h>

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

TaskPool::TaskPool(std::size_t workers)
{
    if (workers == 0)
        workers = 1;
    m_workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        m_workers.push_back(spawn_thread(fmt::format("velmarin-task-{}", i + 1), [this] { work(); }));
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void TaskPool::spawn(std::string name, std::function<void()> body)
{
    {
        std::lock_guard guard(m_lock);
        m_jobs.push_back({ std::move(name), std::move(body) });
    }
    m_wake.notify_one();
}

void TaskPool::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        run_task_body(job.name, job.body);
    }
}

void ManualTasks::spawn(std::string name, std::function<void()> body)
{
    std::lock_guard guard(m_lock);
    m_jobs.emplace_back(std::move(name), std::move(body));
}

std::size_t ManualTasks::run_pending()
{
    std::size_t ran = 0;
    for (;;) {
        std::pair<std::string, std::function<void()>> job;
        {
            std::lock_guard guard(m_lock);
            if (m_jobs.empty())
                return ran;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        run_task_body(job.first, job.second);
        ++ran;
    }
}

std::size_t ManualTasks::run_named(std::string_view name)
{
    std::vector<std::pair<std::string, std::function<void()>>> chosen;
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
    }
    for (auto const& job : chosen)
        run_task_body(job.first, job.second);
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
