// SPDX-License-Identifier: MIT
// The one timer of a program part: "do X at time T" without holding a thread or a pool
// worker while waiting. Due jobs are handed to a `Tasks` pool; time comes from a
// `TimeSource`, so tests move it by hand.
#pragma once

#include "core/tasks.h"
#include "core/time_source.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmarin {

class Timer;

/// A job waiting on a timer. Copies refer to the same job; an empty handle refers to none.
/// Handles may outlive their timer.
class TimerHandle {
public:
    TimerHandle() = default;

    /// Takes the job off its timer when it has not been handed to the pool yet; its body is
    /// then destroyed without running. Gives whether it did (false for a job already
    /// handed over, cancelled, dropped by `Timer::stop`, or an empty handle).
    bool cancel() const;
    /// Whether the job still waits on its timer.
    bool pending() const;

private:
    friend class Timer;
    struct Core;
    TimerHandle(std::weak_ptr<Core> core, std::int64_t due_ms, std::uint64_t id);

    std::weak_ptr<Core> m_core;
    std::int64_t m_due_ms { 0 };
    std::uint64_t m_id { 0 };
};

class Timer {
public:
    /// A timer on `time`'s monotonic clock that hands due jobs to `tasks`. On a clock that
    /// is moved by hand, due jobs are handed over by the move itself (on the mover's
    /// thread), so a test sees them in `tasks` as soon as its `advance` returns; on a real
    /// clock one thread "velmarin-timer" waits for the next due time.
    Timer(std::shared_ptr<TimeSource> time, std::shared_ptr<Tasks> tasks);
    /// `stop`.
    ~Timer();
    Timer(Timer const&) = delete;
    Timer& operator=(Timer const&) = delete;

    /// Runs `job` as the pool job `name` once the monotonic clock reaches `due_ms`; a time
    /// already reached hands it to the pool at once. Jobs due at the same time run in the
    /// order they were set. After `stop` the job is destroyed unrun and the handle is empty.
    TimerHandle at(std::int64_t due_ms, std::string name, std::function<void()> job);
    /// `at` the monotonic time now plus `delay_ms` (at once for delay_ms <= 0).
    TimerHandle after(std::int64_t delay_ms, std::string name, std::function<void()> job);

    /// Ends the timer: every waiting job is destroyed unrun, later ones are refused, and
    /// the timer's thread has ended when this returns. Idempotent.
    void stop();

    /// The names of the waiting jobs, soonest first.
    std::vector<std::string> pending_names() const;
    std::size_t pending() const;

private:
    std::shared_ptr<TimerHandle::Core> m_core;
    std::thread m_thread;
    ClockWatch m_watch;
};

}
