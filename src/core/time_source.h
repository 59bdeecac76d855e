// SPDX-License-Identifier: MIT
// The clock and sleep that every waiting loop takes, so tests can move time by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

namespace velmarin {

/// A subscription to the moves of a clock made by hand; it ends when destroyed. A call
/// already under way when it ends may still finish, so the subscriber holds what it
/// needs weakly.
class ClockWatch {
public:
    ClockWatch() = default;
    explicit ClockWatch(std::function<void()> end);
    ~ClockWatch();
    ClockWatch(ClockWatch&& other) noexcept;
    ClockWatch& operator=(ClockWatch&& other) noexcept;
    ClockWatch(ClockWatch const&) = delete;
    ClockWatch& operator=(ClockWatch const&) = delete;

    /// Whether this is a subscription (a clock moved by hand).
    explicit operator bool() const { return static_cast<bool>(m_end); }

private:
    std::function<void()> m_end;
};

class TimeSource {
public:
    virtual ~TimeSource() = default;
    /// Unix milliseconds of the wall clock.
    virtual std::int64_t wall_ms() const = 0;
    /// Milliseconds of a clock that never goes back; only differences mean anything.
    virtual std::int64_t monotonic_ms() const = 0;
    /// Blocks the calling thread for `ms` of this source's time or until `stop` is
    /// requested, whichever comes first. Gives true when the whole time passed, false
    /// when the stop cut it short (at once when it was requested before).
    virtual bool sleep_ms(std::int64_t ms, std::stop_token const& stop) = 0;
    /// Blocks for `ms` of this source's time (at once for ms <= 0) with no way to end it
    /// early: only for waits of a fraction of a second.
    void sleep_ms(std::int64_t ms) { (void)sleep_ms(ms, std::stop_token {}); }
    /// Runs `moved` on the mover's thread after each move of this clock by hand. Real
    /// clocks are never moved by hand: they give an empty watch and never call it.
    virtual ClockWatch watch_moves(std::function<void()> moved);
};

/// Sleeps on `time` until `stop` is requested or its monotonic clock reaches
/// `deadline_ms`; gives whether the stop came (also when it came before the call).
bool sleep_until_stopped(TimeSource& time, std::stop_token const& stop, std::int64_t deadline_ms);

/// The machine's clocks.
class SystemTimeSource final : public TimeSource {
public:
    using TimeSource::sleep_ms;
    std::int64_t wall_ms() const override;
    std::int64_t monotonic_ms() const override;
    bool sleep_ms(std::int64_t ms, std::stop_token const& stop) override;
};

/// The process-wide system time source.
std::shared_ptr<TimeSource> system_time_source();

/// A clock that moves only when told: `advance` wakes the sleepers whose time has come
/// and then calls the watchers of moves (timers hand their due jobs over there).
class ManualTimeSource final : public TimeSource {
public:
    using TimeSource::sleep_ms;
    explicit ManualTimeSource(std::int64_t wall_start_ms = 1'700'000'000'000, std::int64_t monotonic_start_ms = 1'000'000);

    std::int64_t wall_ms() const override;
    std::int64_t monotonic_ms() const override;
    bool sleep_ms(std::int64_t ms, std::stop_token const& stop) override;
    ClockWatch watch_moves(std::function<void()> moved) override;

    /// Moves both clocks forward by `ms`, wakes sleepers that are due, then runs the
    /// watchers of moves.
    void advance(std::int64_t ms);
    /// Sets the wall clock alone (a clock change), leaving the monotonic clock.
    void set_wall_ms(std::int64_t wall_ms);
    /// Blocks until at least `count` threads are sleeping on this source, at most
    /// `limit` of real time; gives false when they did not come (test helper).
    [[nodiscard]] bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    std::size_t sleepers() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::int64_t m_wall_ms;
    std::int64_t m_monotonic_ms;
    std::size_t m_sleepers { 0 };
    std::uint64_t m_next_watch { 0 };
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> m_watchers;
};

}
