// SPDX-License-Identifier: MIT
// A value that is only reachable while its mutex is held.
#pragma once

#include "core/lock_order.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace velmarin {

/// Wraps a value of type T behind its own mutex. `lock()` waits for the mutex and returns
/// a guard that gives access to the value until it goes out of scope. A holder that throws
/// releases the mutex while unwinding, so the next holder sees the value as it was left.
/// A value constructed with a `LockPlace` takes its place in the lock order (lock_order.h).
template<typename T>
class Guarded {
public:
    class Guard {
    public:
        explicit Guard(Guarded& owner)
            : m_lock(owner.note_taking())
            , m_value(&owner.m_value)
            , m_owner(&owner.m_holder)
        {
            m_owner->store(std::this_thread::get_id(), std::memory_order_relaxed);
#ifndef NDEBUG
            m_place = owner.m_place;
#endif
        }
        ~Guard()
        {
            m_owner->store(std::thread::id(), std::memory_order_relaxed);
#ifndef NDEBUG
            if (m_place.name != nullptr)
                lock_order::released(m_value);
#endif
        }
        Guard(Guard const&) = delete;
        Guard& operator=(Guard const&) = delete;
        T* operator->() { return m_value; }
        T const* operator->() const { return m_value; }
        T& operator*() { return *m_value; }
        T const& operator*() const { return *m_value; }
        /// The held lock, for waiting on a condition variable paired with this mutex.
        std::unique_lock<std::mutex>& native() { return m_lock; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
        std::atomic<std::thread::id>* m_owner;
#ifndef NDEBUG
        LockPlace m_place { static_cast<LockRank>(0), nullptr };
#endif
    };

    template<typename... Args>
    explicit Guarded(Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }
    template<typename... Args>
    explicit Guarded(LockPlace place, Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
#ifndef NDEBUG
        m_place = place;
#endif
        (void)place;
    }
    Guarded(Guarded const&) = delete;
    Guarded& operator=(Guarded const&) = delete;

    [[nodiscard]] Guard lock() { return Guard(*this); }

    /// Whether the calling thread holds the mutex through a guard; for checks of the lock
    /// discipline (it may say no for a holder that waits on a condition variable).
    bool held_by_current_thread() const { return m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::mutex& note_taking()
    {
#ifndef NDEBUG
        if (m_place.name != nullptr)
            lock_order::taking(&m_value, m_place.rank, m_place.name);
#endif
        return m_mutex;
    }

    std::mutex m_mutex;
#ifndef NDEBUG
    LockPlace m_place { static_cast<LockRank>(0), nullptr };
#endif
    std::atomic<std::thread::id> m_holder;
    T m_value;
};

}
