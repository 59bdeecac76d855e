// SPDX-License-Identifier: MIT
#include "core/loop_threads.h"

#include "core/thread.h"

#include <system_error>

namespace velmarin {

LoopThreads::~LoopThreads()
{
    request_stop();
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(m_lock);
        threads = std::move(m_threads);
    }
    for (auto& thread : threads)
        join_thread(thread);
}

bool LoopThreads::start(std::string name, std::function<void(std::stop_token)> body)
{
    std::lock_guard guard(m_lock);
    if (m_stop.stop_requested())
        return false;
    ++m_running;
    // The count drops however the body ends, a fault included.
    struct EndNote {
        LoopThreads* owner;
        ~EndNote() { owner->ended(); }
    };
    try {
        m_threads.push_back(spawn_thread(std::move(name), [this, body = std::move(body), stop = m_stop.get_token()] {
            EndNote note { this };
            body(stop);
        }));
    } catch (std::system_error const&) {
        // The system has no thread to give; the loop does not run.
        --m_running;
        return false;
    }
    return true;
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

}
