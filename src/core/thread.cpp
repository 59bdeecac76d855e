// SPDX-License-Identifier: MIT
#include "core/thread.h"

#include "core/crash_hook.h"
#include "platform/thread.h"

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace velmarin {

namespace {

// The name given to `spawn_thread`, held by the thread's function while it runs. Pointing
// at it allocates nothing on the new thread, so a thread that allocates nothing else (one
// that only waits for another) takes none of the allocator's per-thread memory pools; a
// pool an ended thread left then goes to the next thread that allocates, such as the next
// recording's encoder, with its pages still in memory.
thread_local std::string const* t_thread_name = nullptr;

std::mutex g_refused_lock;
std::optional<std::string> g_refused_name;

bool refused(std::string const& name)
{
    std::lock_guard guard(g_refused_lock);
    return g_refused_name == name;
}

std::mutex g_held_lock;
std::condition_variable g_held_released;
std::optional<std::string> g_held_name;

bool held(std::string const& name)
{
    std::lock_guard guard(g_held_lock);
    return g_held_name == name;
}

// The body of a held thread: it waits until its name is no longer held.
std::function<void()> held_back(std::string name, std::function<void()> body)
{
    return [name = std::move(name), body = std::move(body)] {
        {
            std::unique_lock guard(g_held_lock);
            g_held_released.wait(guard, [&] { return g_held_name != name; });
        }
        body();
    };
}

}

std::thread spawn_thread(std::string name, std::function<void()> body)
{
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        t_thread_name = &name;
        platform::set_current_thread_kernel_name(name);
        try {
            body();
        } catch (...) {
            report_panic(panic_report_from_exception(std::current_exception()));
        }
        t_thread_name = nullptr;
    });
}

Result<std::thread> try_spawn_thread(std::string name, std::function<void()> body)
{
    if (refused(name))
        return fail(Error::from_errno(EAGAIN, "pthread_create"));
    if (held(name))
        body = held_back(name, std::move(body));
    try {
        return spawn_thread(std::move(name), std::move(body));
    } catch (std::system_error const& error) {
        return fail(Error::from_errno(error.code().value(), "pthread_create"));
    }
}

void join_thread(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // The only way a thread's object can be released by that thread; nothing runs on
        // it after the owner's destructor returns.
        thread.detach();
        return;
    }
    thread.join();
}

struct WorkerThreads::Shared {
    std::size_t const limit;
    mutable std::mutex lock;
    std::condition_variable ended;
    std::size_t running { 0 };

    void leave()
    {
        std::lock_guard guard(lock);
        --running;
        ended.notify_all();
    }
};

WorkerThreads::WorkerThreads(std::size_t limit)
    : m_shared(std::make_shared<Shared>(limit))
{
}

WorkerThreads& WorkerThreads::operator=(WorkerThreads&& other) noexcept
{
    if (this != &other) {
        wait();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

WorkerThreads::~WorkerThreads() { wait(); }

bool WorkerThreads::has_room() const
{
    if (!m_shared)
        return false;
    std::lock_guard guard(m_shared->lock);
    return m_shared->running < m_shared->limit;
}

Result<void> WorkerThreads::try_start(std::string name, std::function<void()> body)
{
    if (!m_shared)
        return fail("作業のスレッドの組がありません");
    {
        std::lock_guard guard(m_shared->lock);
        if (m_shared->running >= m_shared->limit)
            return fail(fmt::format("作業のスレッドがもう {} 本動いています", m_shared->limit));
        ++m_shared->running;
    }
    auto started = try_spawn_thread(std::move(name), [shared = m_shared, body = std::move(body)]() mutable {
        // The body and what it holds go before the place is given back, also when it throws.
        struct Leave {
            std::shared_ptr<Shared> const& shared;
            std::function<void()>& body;
            ~Leave()
            {
                body = nullptr;
                shared->leave();
            }
        } const leave { shared, body };
        body();
    });
    if (!started) {
        m_shared->leave();
        return fail(std::move(started.error()));
    }
    // Nothing waits for the thread itself: its place tells when it has done its work.
    started->detach();
    return {};
}

std::size_t WorkerThreads::running() const
{
    if (!m_shared)
        return 0;
    std::lock_guard guard(m_shared->lock);
    return m_shared->running;
}

void WorkerThreads::wait()
{
    if (!m_shared)
        return;
    std::unique_lock guard(m_shared->lock);
    m_shared->ended.wait(guard, [&] { return m_shared->running == 0; });
}

std::string current_thread_name()
{
    if (t_thread_name)
        return *t_thread_name;
    if (platform::is_main_thread())
        return "main";
    return "名前なし";
}

namespace testing_hooks {

void refuse_threads_named(std::optional<std::string> name)
{
    std::lock_guard guard(g_refused_lock);
    g_refused_name = std::move(name);
}

void hold_threads_named(std::optional<std::string> name)
{
    std::lock_guard guard(g_held_lock);
    g_held_name = std::move(name);
    g_held_released.notify_all();
}

}

}
