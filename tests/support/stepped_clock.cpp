// SPDX-License-Identifier: MIT
#include "support/stepped_clock.h"

#include <thread>

namespace velmarin::testing {

// Keeps a manual time and two sleep counters under one lock. A sleeper counts itself and blocks
// until advance reaches its deadline, while wait_for_sleep compares that count with the one saved
// by the last advance.
std::int64_t SteppedClock::wall_ms() const { return 1'700'000'000'000 + monotonic_ms(); }

std::int64_t SteppedClock::monotonic_ms() const
{
    std::lock_guard guard(m_lock);
    return m_now;
}

bool SteppedClock::sleep_ms(std::int64_t ms, std::stop_token const& stop)
{
    // Sleeps that return early are not counted, so wait_for_sleep does not notice them.
    if (stop.stop_requested())
        return false;
    if (ms <= 0)
        return true;
    std::unique_lock guard(m_lock);
    std::int64_t const until = m_now + ms;
    ++m_sleeps;
    m_changed.notify_all();
    // After sleep_ms(50), advance(30) wakes the thread but it waits on; another advance(20)
    // releases it. A stop request ends the wait with false if the time is not reached.
    return m_changed.wait(guard, stop, [&] { return m_now >= until; });
}

void SteppedClock::advance(std::int64_t ms)
{
    std::lock_guard guard(m_lock);
    m_now += ms;
    m_sleeps_at_advance = m_sleeps;
    m_changed.notify_all();
}

bool SteppedClock::wait_for_sleep(std::function<bool()> const& ended, std::chrono::milliseconds limit)
{
    auto const until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::unique_lock guard(m_lock);
            if (m_changed.wait_for(guard, std::chrono::milliseconds(2), [&] { return m_sleeps > m_sleeps_at_advance; }))
                return true;
        }
        // Polled between short waits, because nothing signals m_changed when it turns true; called
        // unlocked, so it may read this clock.
        if (ended())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}

}
