// SPDX-License-Identifier: MIT
// Named threads: the one way the program starts a thread of its own.
#pragma once

#include "base/result.h"

#include <functional>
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

/// The calling thread's name: the full name given to `spawn_thread`, "main" for the
/// process's first thread, "名前なし" for any other thread.
std::string current_thread_name();

namespace testing_hooks {
/// Makes `try_spawn_thread` fail for threads named `name` as the system does when it has
/// no room for another thread (nothing: threads start again).
void refuse_threads_named(std::optional<std::string> name);
}

}
