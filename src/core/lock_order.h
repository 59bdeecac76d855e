// SPDX-License-Identifier: MIT
// The order in which the program's shared locks may be taken, checked in debug builds.
//
// A lock of rank R may only be taken while every lock the thread holds has a lower rank:
// a request lock first, then the state lock, then the VR status lock, then at most one leaf
// lock, which takes no other ranked lock. A debug build keeps a record of the ranked locks each thread holds and
// aborts with both locks' names when a lock is taken out of order (before waiting for it,
// so the fault shows instead of a deadlock). A release build keeps no record: the ranked
// mutex is a plain mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace velmarin {

/// The places in the order, outermost first.
enum class LockRank : std::uint8_t {
    /// A lock held across a request to the service, so that requests of one kind reach it
    /// in the order they were decided; it takes the state lock around the request.
    Request = 0,
    /// The engine's state lock.
    State = 1,
    /// The VR status lock, read under the state lock.
    VrStatus,
    /// A lock held only for its own short work, taking no other ranked lock.
    Leaf,
};

/// A lock's place in the order and its name in the abort message.
struct LockPlace {
    LockRank rank;
    char const* name;
};

#ifndef NDEBUG
namespace lock_order {

/// Notes that the calling thread takes `lock`; unless `waits` is false (a try that gives up
/// instead of waiting cannot deadlock), aborts when it holds a lock of the same or a higher
/// rank.
void taking(void const* lock, LockRank rank, char const* name, bool waits = true);
/// Notes that the calling thread released `lock`.
void released(void const* lock);

}
#endif

/// A mutex with a place in the lock order. Works with `std::lock_guard` and
/// `std::unique_lock`; `wait` waits on a condition variable while keeping the place.
class RankedMutex {
public:
    RankedMutex(LockRank rank, char const* name)
#ifndef NDEBUG
        : m_rank(rank)
        , m_name(name)
#endif
    {
        (void)rank;
        (void)name;
    }
    RankedMutex(RankedMutex const&) = delete;
    RankedMutex& operator=(RankedMutex const&) = delete;

    void lock()
    {
#ifndef NDEBUG
        lock_order::taking(this, m_rank, m_name);
#endif
        m_mutex.lock();
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
#ifndef NDEBUG
        lock_order::taking(this, m_rank, m_name, false);
#endif
        return true;
    }
    void unlock()
    {
        m_mutex.unlock();
#ifndef NDEBUG
        lock_order::released(this);
#endif
    }

    /// Waits on `condition` until `done()`, the mutex held through `held` released meanwhile
    /// (the thread takes no lock while it waits, so its place in the order stays noted).
    template<typename Predicate>
    static void wait(std::unique_lock<RankedMutex>& held, std::condition_variable& condition, Predicate done)
    {
        std::unique_lock<std::mutex> inner(held.mutex()->m_mutex, std::adopt_lock);
        condition.wait(inner, std::move(done));
        inner.release();
    }
    /// As `wait`, for at most `limit`; gives `done()`.
    template<typename Rep, typename Period, typename Predicate>
    static bool wait_for(std::unique_lock<RankedMutex>& held, std::condition_variable& condition,
        std::chrono::duration<Rep, Period> const& limit, Predicate done)
    {
        std::unique_lock<std::mutex> inner(held.mutex()->m_mutex, std::adopt_lock);
        bool const result = condition.wait_for(inner, limit, std::move(done));
        inner.release();
        return result;
    }

private:
    std::mutex m_mutex;
#ifndef NDEBUG
    LockRank m_rank;
    char const* m_name;
#endif
};

}
