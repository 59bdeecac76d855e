// SPDX-License-Identifier: MIT
// The endless loops of a program part (watches, the day loop, workers), each on a named
// thread of its own that sleeps through a stop token, so that all of them end promptly
// when the part shuts down.
#pragma once

#include "base/result.h"
#include "core/time_source.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velmarin {

/// Owns the loop threads. A loop is written as
///
///     loops.start("day-loop", [handle](std::stop_token stop) {
///         while (!stop.stop_requested()) {
///             ... one pass ...
///             if (!handle->time->sleep_ms(wait_ms, stop))
///                 return;
///         }
///     });
///
/// Every wait of a loop goes through the stop token (a `TimeSource` sleep, a channel
/// receive with a short limit, ...), so that `request_stop` ends it within one pass.
class LoopThreads {
public:
    LoopThreads() = default;
    /// `request_stop`, then waits for every loop thread to end.
    ~LoopThreads();
    LoopThreads(LoopThreads const&) = delete;
    LoopThreads& operator=(LoopThreads const&) = delete;

    /// Starts `body` on a thread named `name` with the loops' stop token. Refused (false,
    /// nothing started) once `request_stop` was called or when the system gives no thread.
    /// The threads of loops that ended are joined here (each has only its return left), so a
    /// part that starts a loop per connection holds no more threads than it has loops running.
    bool start(std::string name, std::function<void(std::stop_token)> body);
    /// `start`, saying why a loop was refused: the system's reason ("pthread_create: ...")
    /// when it gives no thread, "止める途中なので始めません" after `request_stop`.
    Result<void> try_start(std::string name, std::function<void(std::stop_token)> body);
    /// Asks every loop to end and refuses new ones. Returns at once.
    void request_stop();
    /// Sleeps on `time` until every loop thread has ended or the monotonic clock reaches
    /// `deadline_ms`; gives how many still run. Call after `request_stop`.
    std::size_t wait_ended(TimeSource& time, std::int64_t deadline_ms);
    /// How many loop threads are running.
    std::size_t running() const;
    /// How many threads are held (running, or ended and not yet joined).
    std::size_t held() const;

private:
    void ended();

    struct Loop {
        std::thread thread;
        // Set once the loop's body returned and was destroyed: the thread touches nothing
        // more and only returns.
        std::shared_ptr<std::atomic<bool>> done;
    };

    mutable std::mutex m_lock;
    std::stop_source m_stop;
    // Stopped once no loop runs after `request_stop`.
    std::stop_source m_all_ended;
    std::vector<Loop> m_threads;
    std::size_t m_running { 0 };
};

}
