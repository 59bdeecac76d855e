// SPDX-License-Identifier: MIT
#include "core/time_source.h"

#include "platform/time.h"

#include <thread>

namespace velmarin {

std::int64_t SystemTimeSource::wall_ms() const { return platform::wall_now_ms(); }

std::int64_t SystemTimeSource::monotonic_ms() const { return platform::monotonic_ns() / 1'000'000; }

void SystemTimeSource::sleep_ms(std::int64_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::shared_ptr<TimeSource> system_time_source()
{
    static std::shared_ptr<TimeSource> source = std::make_shared<SystemTimeSource>();
    return source;
}

ManualTimeSource::ManualTimeSource(std::int64_t wall_start_ms, std::int64_t monotonic_start_ms)
    : m_wall_ms(wall_start_ms)
    , m_monotonic_ms(monotonic_start_ms)
{
}

std::int64_t ManualTimeSource::wall_ms() const
{
    std::lock_guard guard(m_lock);
    return m_wall_ms;
}

std::int64_t ManualTimeSource::monotonic_ms() const
{
    std::lock_guard guard(m_lock);
    return m_monotonic_ms;
}

void ManualTimeSource::sleep_ms(std::int64_t ms)
{
    if (ms <= 0)
        return;
    std::unique_lock guard(m_lock);
    std::int64_t const until = m_monotonic_ms + ms;
    ++m_sleepers;
    m_changed.notify_all();
    m_changed.wait(guard, [&] { return m_monotonic_ms >= until; });
    --m_sleepers;
    m_changed.notify_all();
}

void ManualTimeSource::advance(std::int64_t ms)
{
    std::lock_guard guard(m_lock);
    m_wall_ms += ms;
    m_monotonic_ms += ms;
    m_changed.notify_all();
}

void ManualTimeSource::set_wall_ms(std::int64_t wall_ms)
{
    std::lock_guard guard(m_lock);
    m_wall_ms = wall_ms;
}

void ManualTimeSource::wait_for_sleepers(std::size_t count)
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return m_sleepers >= count; });
}

std::size_t ManualTimeSource::sleepers() const
{
    std::lock_guard guard(m_lock);
    return m_sleepers;
}

}
