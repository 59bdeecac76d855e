// SPDX-License-Identifier: MIT
// Short jobs started without waiting for them: a refresh, a post, a probe. They run on a
// pool of named worker threads that grows while every worker is busy and shrinks when
// workers stay idle; loops that never end get a thread of their own (`LoopThreads`), and
// jobs that only wait go to a `Timer`, so neither holds a worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// Where jobs are started. A job may block (network, files); it must end.
class Tasks {
public:
    virtual ~Tasks() = default;
    /// Starts `body` later on another thread. A fault (exception) that escapes `body` is
    /// reported to the crash hook with `name` and ends that job only. After `close` the
    /// body is destroyed unrun.
    virtual void spawn(std::string name, std::function<void()> body) = 0;
    /// Ends the service: later jobs are refused, the queued ones are destroyed unrun, the
    /// running ones go on. Gives a token that is stopped once no job runs any more.
    /// Returns without waiting.
    virtual std::stop_token close() = 0;
};

/// How a `TaskPool` sizes itself.
struct TaskPoolLimits {
    /// Workers kept even when idle.
    std::size_t min_workers { 2 };
    /// Workers at most: a job waits only when this many are busy.
    std::size_t max_workers { 64 };
    /// A worker above the minimum ends after this long without a job.
    std::chrono::milliseconds idle_retire { 30'000 };
};

/// The program's pool: threads named "velmarin-task-N" (N the lowest number free) taking
/// jobs in order. A job that finds no idle worker starts a new one while fewer than
/// `max_workers` exist, so a job that blocks never delays the others. Destroying the
/// pool runs the jobs still queued (unless it was closed), then joins the workers.
class TaskPool final : public Tasks {
public:
    explicit TaskPool(TaskPoolLimits limits = {});
    ~TaskPool() override;
    TaskPool(TaskPool const&) = delete;
    TaskPool& operator=(TaskPool const&) = delete;

    void spawn(std::string name, std::function<void()> body) override;
    std::stop_token close() override;

    /// Worker threads alive now (busy or idle).
    std::size_t workers() const;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

/// Jobs that run only when a test says so, on the test's own thread.
class ManualTasks final : public Tasks {
public:
    void spawn(std::string name, std::function<void()> body) override;
    std::stop_token close() override;
    /// Runs queued jobs, including those they start, until none is left; gives how many ran.
    std::size_t run_pending();
    /// Runs the queued jobs named `name` (oldest first, once each; the jobs they start
    /// wait), leaving the others queued; gives how many ran.
    std::size_t run_named(std::string_view name);
    /// The names of the jobs waiting to run, oldest first.
    std::vector<std::string> pending_names() const;

private:
    using Job = std::pair<std::string, std::function<void()>>;
    void ran_one();

    mutable std::mutex m_lock;
    std::deque<Job> m_jobs;
    bool m_closed { false };
    std::size_t m_running { 0 };
    std::stop_source m_idle;
};

/// Runs `body`, reporting an escaping fault to the crash hook under the job's `name`.
void run_task_body(std::string const& name, std::function<void()> const& body);

}
