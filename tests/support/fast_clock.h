// SPDX-License-Identifier: MIT
// A clock that runs a fixed number of times faster than the machine's, for tests that run
// real threads and peers through waits of seconds (a sender that never appears, a report
// that never comes): every wait keeps its order and proportions, in a fraction of the time.
#pragma once

#include "core/time_source.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmarin::testing {

class FastTimeSource final : public TimeSource {
public:
    using TimeSource::sleep_ms;
    explicit FastTimeSource(std::int64_t factor);
    std::int64_t wall_ms() const override;
    std::int64_t monotonic_ms() const override;
    bool sleep_ms(std::int64_t ms, std::stop_token const& stop) override;

private:
    std::int64_t m_factor;
    std::mutex m_lock;
    std::condition_variable_any m_never;
    std::chrono::steady_clock::time_point m_start;
};

}
