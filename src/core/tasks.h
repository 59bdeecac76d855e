// SPDX-License-Identifier: MIT
// Short jobs started without waiting for them: a refresh, a post, a probe. They run on a
// small pool of named worker threads; loops that never end get a thread of their own
// through `spawn_thread` instead, so they never hold a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmarin {

/// Where jobs are started. A job may block (network, files); it must end.
class Tasks {
public:
    virtual ~Tasks() = default;
    /// Starts `body` later on another thread. A fault (exception) that escapes `body` is
    /// reported to the crash hook with `name` and ends that job only.
    virtual void spawn(std::string name, std::function<void()> body) = 0;
};

/// The program's pool: `workers` threads named "velmarin-task-N" taking jobs in order.
/// Destroying the pool runs the jobs already queued, then joins the workers.
class TaskPool final : public Tasks {
public:
    explicit TaskPool(std::size_t workers);
    ~TaskPool() override;
    TaskPool(TaskPool const&) = delete;
    TaskPool& operator=(TaskPool const&) = delete;

    void spawn(std::string name, std::function<void()> body) override;

private:
    struct Job {
        std::string name;
        std::function<void()> body;
    };
    void work();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping { false };
    std::vector<std::thread> m_workers;
};

/// Jobs that run only when a test says so, on the test's own thread.
class ManualTasks final : public Tasks {
public:
    void spawn(std::string name, std::function<void()> body) override;
    /// Runs queued jobs, including those they start, until none is left; gives how many ran.
    std::size_t run_pending();
    /// Runs the queued jobs named `name` (oldest first, once each; the jobs they start
    /// wait), leaving the others queued; gives how many ran.
    std::size_t run_named(std::string_view name);
    /// The names of the jobs waiting to run, oldest first.
    std::vector<std::string> pending_names() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::pair<std::string, std::function<void()>>> m_jobs;
};

/// Runs `body`, reporting an escaping fault to the crash hook under the job's `name`.
void run_task_body(std::string const& name, std::function<void()> const& body);

}
