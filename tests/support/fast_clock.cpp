// SPDX-License-Identifier: MIT
#include "support/fast_clock.h"

namespace velmarin::testing {

namespace {
// Both clocks start from these fixed values and advance together, by the real time since
// construction multiplied by m_factor; sleeps are divided by the same factor.
constexpr std::int64_t monotonic_origin_ms = 1'000'000;
constexpr std::int64_t wall_origin_ms = 1'700'000'000'000;
}

FastTimeSource::FastTimeSource(std::int64_t factor)
    : m_factor(factor)
    , m_start(std::chrono::steady_clock::now())
{
}

std::int64_t FastTimeSource::monotonic_ms() const
{
    auto const real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start).count();
    // At factor 20, 5 ms of real time is 5000 * 20 / 1000 = 100 ms here.
    return monotonic_origin_ms + real * m_factor / 1000;
}

std::int64_t FastTimeSource::wall_ms() const { return wall_origin_ms + monotonic_ms() - monotonic_origin_ms; }

bool FastTimeSource::sleep_ms(std::int64_t ms, std::stop_token const& stop)
{
    if (ms <= 0)
        return !stop.stop_requested();
    // At factor 20, a sleep of 1000 ms waits 50,000 microseconds.
    std::unique_lock guard(m_lock);
    // Nothing notifies it: the wait ends with its time or with the stop.
    return !m_never.wait_for(guard, stop, std::chrono::microseconds(ms * 1000 / m_factor), [] { return false; });
}

}
