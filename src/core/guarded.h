// SPDX-License-Identifier: MIT
// A value that is only reachable while its mutex is held.
#pragma once

#include <mutex>
#include <utility>

namespace velmarin {

/// Wraps a value of type T behind its own mutex. `lock()` waits for the mutex and returns
/// a guard that gives access to the value until it goes out of scope. A holder that throws
/// releases the mutex while unwinding, so the next holder sees the value as it was left.
template<typename T>
class Guarded {
public:
    class Guard {
    public:
        explicit Guard(Guarded& owner)
            : m_lock(owner.m_mutex)
            , m_value(&owner.m_value)
        {
        }
        T* operator->() { return m_value; }
        T const* operator->() const { return m_value; }
        T& operator*() { return *m_value; }
        T const& operator*() const { return *m_value; }
        /// The held lock, for waiting on a condition variable paired with this mutex.
        std::unique_lock<std::mutex>& native() { return m_lock; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    template<typename... Args>
    explicit Guarded(Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }
    Guarded(Guarded const&) = delete;
    Guarded& operator=(Guarded const&) = delete;

    [[nodiscard]] Guard lock() { return Guard(*this); }

private:
    std::mutex m_mutex;
    T m_value;
};

}
