// SPDX-License-Identifier: MIT
// Named threads: the one way the program starts a thread of its own.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velmarin {

/// Starts a thread named `name`: the kernel gets the name cut to 15 bytes, the crash
/// hook and the logs the full name. A fault (exception) that escapes `body` is reported
/// to the crash hook and ends the thread, not the process.
std::thread spawn_thread(std::string name, std::function<void()> body);

/// `spawn_thread` for a thread the program can do without: fails with the system's reason
/// ("pthread_create: ...") when no thread can be started, instead of throwing.
Result<std::thread> try_spawn_thread(std::string name, std::function<void()> body);

/// Waits for `thread` to end. Called on that very thread (its owner is being destroyed by
/// the thread's own last step, when it dropped the last handle of the owner), it cannot
/// wait for itself: the thread is let go instead and ends as soon as that step returns.
/// Does nothing for a thread that is not joinable.
void join_thread(std::thread& thread);

/// A thread its holder waits for (`join_thread`) when the holder is dropped or is given
/// another thread, so no thread outlives what started it.
class OwnedThread {
public:
    OwnedThread() = default;
    explicit OwnedThread(std::thread thread)
        : m_thread(std::move(thread))
    {
    }
    OwnedThread(OwnedThread&&) noexcept = default;
    OwnedThread& operator=(OwnedThread&& other) noexcept
    {
        join_thread(m_thread);
        m_thread = std::move(other.m_thread);
        return *this;
    }
    OwnedThread(OwnedThread const&) = delete;
    OwnedThread& operator=(OwnedThread const&) = delete;
    ~OwnedThread() { join_thread(m_thread); }

private:
    std::thread m_thread;
};

/// Short-lived threads that end on their own, which whoever starts them never waits for
/// while they run: a worker hands its result over a channel of its own, or has none. At
/// most `limit` workers of one set run at once. A thread that must never wait (the VR
/// thread) gives a superseded worker up this way instead of joining it. Dropping the set
/// waits for the workers still running, so none outlives what started it.
class WorkerThreads {
public:
    explicit WorkerThreads(std::size_t limit);
    WorkerThreads(WorkerThreads&&) noexcept = default;
    /// Waits for this set's running workers, then takes over the other's.
    WorkerThreads& operator=(WorkerThreads&& other) noexcept;
    WorkerThreads(WorkerThreads const&) = delete;
    WorkerThreads& operator=(WorkerThreads const&) = delete;
    ~WorkerThreads();

    /// Whether a worker may start now (fewer than `limit` run). Only the set's owner starts
    /// workers, so a place it sees stays free until it starts one.
    bool has_room() const;
    /// Starts `body` on a thread named `name` (`try_spawn_thread`). Fails without starting
    /// it while `limit` workers run, and with the system's reason when no thread starts.
    /// The worker's place is free again once `body` returned or threw and was dropped.
    Result<void> try_start(std::string name, std::function<void()> body);
    /// The workers that have not ended yet.
    std::size_t running() const;
    /// Waits until none runs.
    void wait();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

/// The calling thread's name: the full name given to `spawn_thread`, "main" for the
/// process's first thread, "名前なし" for any other thread.
std::string current_thread_name();

namespace testing_hooks {
/// Makes `try_spawn_thread` fail for threads named `name` as the system does when it has
/// no room for another thread (nothing: threads start again).
void refuse_threads_named(std::optional<std::string> name);
/// Holds every thread named `name` that `try_spawn_thread` starts from now on before it
/// runs its body, until the name is no longer held (nothing: every held thread goes on).
void hold_threads_named(std::optional<std::string> name);
}

}
