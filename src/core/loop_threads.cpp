// SPDX-License-Identifier: MIT
#include "core/loop_threads.h"

#include "core/thread.h"

namespace velmarin {

LoopThreads::~LoopThreads()
{
    request_stop();
    std::vector<Loop> threads;
    {
        std::lock_guard guard(m_lock);
        threads = std::move(m_threads);
    }
    for (auto& loop : threads)
        join_thread(loop.thread);
}

bool LoopThreads::start(std::string name, std::function<void(std::stop_token)> body)
{
    return try_start(std::move(name), std::move(body)).has_value();
}

Result<void> LoopThreads::try_start(std::string name, std::function<void(std::stop_token)> body)
{
    std::lock_guard guard(m_lock);
    if (m_stop.stop_requested())
        return fail("止める途中なので始めません");
    // An ended loop's thread has nothing left to do but return (what its body held is gone
    // before it counts as done), so joining it waits for no work.
    std::erase_if(m_threads, [](Loop& loop) {
        if (!loop.done->load())
            return false;
        join_thread(loop.thread);
        return true;
    });
    ++m_running;
    // The count drops however the body ends, a fault included.
    struct EndNote {
        LoopThreads* owner;
        ~EndNote() { owner->ended(); }
    };
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto thread = try_spawn_thread(std::move(name), [this, done, body = std::move(body), stop = m_stop.get_token()]() mutable {
        {
            EndNote const note { this };
            body(stop);
        }
        // What the body holds goes now, before the loop counts as done: it may hold the last
        // handle of this object's owner, so nothing of this object is touched from here on.
        body = nullptr;
        done->store(true);
    });
    if (!thread) {
        // The system has no thread to give; the loop does not run.
        --m_running;
        return fail(std::move(thread).error());
    }
    m_threads.push_back(Loop { std::move(*thread), std::move(done) });
    return {};
}

void LoopThreads::ended()
{
    std::lock_guard guard(m_lock);
    --m_running;
    if (m_running == 0 && m_stop.stop_requested())
        m_all_ended.request_stop();
}

void LoopThreads::request_stop()
{
    std::lock_guard guard(m_lock);
    m_stop.request_stop();
    if (m_running == 0)
        m_all_ended.request_stop();
}

std::size_t LoopThreads::wait_ended(TimeSource& time, std::int64_t deadline_ms)
{
    (void)sleep_until_stopped(time, m_all_ended.get_token(), deadline_ms);
    return running();
}

std::size_t LoopThreads::running() const
{
    std::lock_guard guard(m_lock);
    return m_running;
}

std::size_t LoopThreads::held() const
{
    std::lock_guard guard(m_lock);
    return m_threads.size();
}

}
