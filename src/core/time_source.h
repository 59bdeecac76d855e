// SPDX-License-Identifier: MIT
// The clock and sleep that every waiting loop takes, so tests can move time by hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velmarin {

class TimeSource {
public:
    virtual ~TimeSource() = default;
    /// Unix milliseconds of the wall clock.
    virtual std::int64_t wall_ms() const = 0;
    /// Milliseconds of a clock that never goes back; only differences mean anything.
    virtual std::int64_t monotonic_ms() const = 0;
    /// Blocks the calling thread for `ms` of this source's time (at once for ms <= 0).
    virtual void sleep_ms(std::int64_t ms) = 0;
};

/// The machine's clocks.
class SystemTimeSource final : public TimeSource {
public:
    std::int64_t wall_ms() const override;
    std::int64_t monotonic_ms() const override;
    void sleep_ms(std::int64_t ms) override;
};

/// The process-wide system time source.
std::shared_ptr<TimeSource> system_time_source();

/// A clock that moves only when told: `advance` wakes the sleepers whose time has come.
class ManualTimeSource final : public TimeSource {
public:
    explicit ManualTimeSource(std::int64_t wall_start_ms = 1'700'000'000'000, std::int64_t monotonic_start_ms = 1'000'000);

    std::int64_t wall_ms() const override;
    std::int64_t monotonic_ms() const override;
    void sleep_ms(std::int64_t ms) override;

    /// Moves both clocks forward by `ms` and wakes sleepers that are due.
    void advance(std::int64_t ms);
    /// Sets the wall clock alone (a clock change), leaving the monotonic clock.
    void set_wall_ms(std::int64_t wall_ms);
    /// Blocks until at least `count` threads are sleeping on this source (test helper).
    void wait_for_sleepers(std::size_t count);
    std::size_t sleepers() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::int64_t m_wall_ms;
    std::int64_t m_monotonic_ms;
    std::size_t m_sleepers { 0 };
};

}
