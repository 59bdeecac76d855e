// SPDX-License-Identifier: MIT
#include "core/time_source.h"

#include "platform/time.h"

#include <thread>
#include <utility>
#include <vector>

namespace velmarin {

// Real and hand-moved clocks behind one sleep that a stop token can cut short. Waiting loops read
// the monotonic time and block in sleep_ms; the system source waits in real time, the manual one
// on a condition variable that advance signals. In the manual source one mutex guards both clocks,
// the sleeper count and the watchers, and advance runs the watchers after releasing it, so they
// may read the clock. A watch owns an end callback, which runs when the watch is destroyed or
// replaced.
ClockWatch::ClockWatch(std::function<void()> end)
    : m_end(std::move(end))
{
}

ClockWatch::~ClockWatch()
{
    if (m_end)
        m_end();
}

// A moved-from std::function has an unspecified value, so the exchange empties it explicitly;
// otherwise both objects could end the same subscription.
ClockWatch::ClockWatch(ClockWatch&& other) noexcept
    : m_end(std::exchange(other.m_end, nullptr))
{
}

ClockWatch& ClockWatch::operator=(ClockWatch&& other) noexcept
{
    if (this != &other) {
        if (m_end)
            m_end();
        m_end = std::exchange(other.m_end, nullptr);
    }
    return *this;
}

// By value as the overrides take it; a clock that never moves ignores it.
ClockWatch TimeSource::watch_moves(std::function<void()>) // NOLINT(performance-unnecessary-value-param)
{
    return {};
}

bool sleep_until_stopped(TimeSource& time, std::stop_token const& stop, std::int64_t deadline_ms)
{
    for (;;) {
        if (stop.stop_requested())
            return true;
        // Worked out afresh after each sleep, so an early return only leads to a shorter one: with
        // deadline 1'000'500, a wake at 1'000'200 sleeps 300 more. The stop is tested first and
        // wins over a deadline already reached.
        auto const left = deadline_ms - time.monotonic_ms();
        if (left <= 0)
            return false;
        (void)time.sleep_ms(left, stop);
    }
}

std::int64_t SystemTimeSource::wall_ms() const { return platform::wall_now_ms(); }

std::int64_t SystemTimeSource::monotonic_ms() const { return platform::monotonic_ns() / 1'000'000; }

bool SystemTimeSource::sleep_ms(std::int64_t ms, std::stop_token const& stop)
{
    if (stop.stop_requested())
        return false;
    if (ms <= 0)
        return true;
    if (!stop.stop_possible()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    // steady_clock is the monotonic clock that monotonic_ms() reads.
    std::mutex lock;
    std::condition_variable_any never;
    // The mutex guards nothing; the wait needs a lock, and its constant false predicate leaves
    // only the timeout or the stop to end it.
    std::unique_lock guard(lock);
    (void)never.wait_for(guard, stop, std::chrono::milliseconds(ms), [] { return false; });
    return !stop.stop_requested();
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

bool ManualTimeSource::sleep_ms(std::int64_t ms, std::stop_token const& stop)
{
    if (stop.stop_requested())
        return false;
    if (ms <= 0)
        return true;
    std::unique_lock guard(m_lock);
    // Fixed under the lock, so an advance cannot slip in between this and the wait. From
    // 1'000'000, a sleep of 500 outlasts advance(499) and ends with one more millisecond.
    std::int64_t const until = m_monotonic_ms + ms;
    ++m_sleepers;
    // The same condition variable serves wait_for_sleepers, which waits for this count to change.
    m_changed.notify_all();
    bool const passed = m_changed.wait(guard, stop, [&] { return m_monotonic_ms >= until; });
    --m_sleepers;
    m_changed.notify_all();
    return passed && !stop.stop_requested();
}

ClockWatch ManualTimeSource::watch_moves(std::function<void()> moved)
{
    std::lock_guard guard(m_lock);
    auto const id = m_next_watch++;
    m_watchers.emplace(id, std::make_shared<std::function<void()>>(std::move(moved)));
    // The callback captures this source and takes its lock, so the source must outlive the watch.
    return ClockWatch([this, id] {
        std::lock_guard inner(m_lock);
        m_watchers.erase(id);
    });
}

void ManualTimeSource::advance(std::int64_t ms)
{
    // The shared pointers keep each callback alive even if its watch ends during the calls below.
    std::vector<std::shared_ptr<std::function<void()>>> watchers;
    {
        std::lock_guard guard(m_lock);
        m_wall_ms += ms;
        m_monotonic_ms += ms;
        for (auto const& [id, watcher] : m_watchers)
            watchers.push_back(watcher);
    }
    m_changed.notify_all();
    for (auto const& watcher : watchers)
        (*watcher)();
}

void ManualTimeSource::set_wall_ms(std::int64_t wall_ms)
{
    std::lock_guard guard(m_lock);
    m_wall_ms = wall_ms;
}

bool ManualTimeSource::wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, limit, [&] { return m_sleepers >= count; });
}

std::size_t ManualTimeSource::sleepers() const
{
    std::lock_guard guard(m_lock);
    return m_sleepers;
}

}
