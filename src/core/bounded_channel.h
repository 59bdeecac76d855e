// SPDX-License-Identifier: MIT
// A channel between threads: one sending end, one receiving end, an optional capacity.
// Dropping the sender closes the channel (the receiver drains what is queued, then sees
// the end); dropping the receiver makes every later send fail and wakes a blocked sender.
// The sender can also wake the receiver without a value, to have it look around again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velmarin {

namespace channel_detail {

template<typename T>
struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t capacity { 0 }; // 0: unbounded
    bool sender_alive { true };
    bool receiver_alive { true };
    /// A wake-up not yet seen by a receive.
    bool woken { false };
};

}

/// What a receive with a time limit found.
enum class ReceiveStatus : std::uint8_t {
    Invalid = 0,
    Value,
    Closed, // the sender is gone and nothing is queued
    TimedOut,
    Woken,   // the sender woke the receiver and nothing is queued
    Stopped, // the wait's stop token was asked to stop
};

template<typename T>
class ChannelSender {
public:
    ChannelSender() = default;
    explicit ChannelSender(std::shared_ptr<channel_detail::State<T>> state)
        : m_state(std::move(state))
    {
    }
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ChannelSender(ChannelSender const&) = delete;
    ChannelSender& operator=(ChannelSender const&) = delete;
    ~ChannelSender() { close(); }

    /// Queues `value`, blocking while the channel is full. Gives the value back when the
    /// receiver is gone (before or while waiting).
    std::optional<T> send(T value)
    {
        if (!m_state)
            return value;
        std::unique_lock guard(m_state->lock);
        m_state->changed.wait(guard, [&] {
            return !m_state->receiver_alive || m_state->capacity == 0 || m_state->queue.size() < m_state->capacity;
        });
        if (!m_state->receiver_alive)
            return value;
        m_state->queue.push_back(std::move(value));
        m_state->changed.notify_all();
        return std::nullopt;
    }

    /// Wakes the receiver's wait without a value (one wake-up until a receive sees it).
    void wake()
    {
        if (!m_state)
            return;
        {
            std::lock_guard guard(m_state->lock);
            m_state->woken = true;
        }
        m_state->changed.notify_all();
    }

    /// Closes the channel now (also done by the destructor).
    void close()
    {
        if (!m_state)
            return;
        {
            std::lock_guard guard(m_state->lock);
            m_state->sender_alive = false;
        }
        m_state->changed.notify_all();
        m_state.reset();
    }

    explicit operator bool() const { return m_state != nullptr; }

private:
    std::shared_ptr<channel_detail::State<T>> m_state;
};

template<typename T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    explicit ChannelReceiver(std::shared_ptr<channel_detail::State<T>> state)
        : m_state(std::move(state))
    {
    }
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ChannelReceiver(ChannelReceiver const&) = delete;
    ChannelReceiver& operator=(ChannelReceiver const&) = delete;
    ~ChannelReceiver() { close(); }

    /// The next value, blocking without limit; nothing once the sender is gone and the
    /// queue is empty.
    std::optional<T> receive()
    {
        if (!m_state)
            return std::nullopt;
        std::unique_lock guard(m_state->lock);
        m_state->changed.wait(guard, [&] { return !m_state->queue.empty() || !m_state->sender_alive; });
        return pop_locked();
    }

    /// The next value, waiting at most `limit`; a limit of zero only looks, without sleeping.
    std::pair<ReceiveStatus, std::optional<T>> receive_for(std::chrono::milliseconds limit)
    {
        return receive_until(limit, {});
    }

    /// The next value, waiting at most `limit` (none: without limit). The wait also ends,
    /// without a value, when the sender wakes the receiver or `stop` is asked to stop.
    std::pair<ReceiveStatus, std::optional<T>> receive_until(std::optional<std::chrono::milliseconds> limit, std::stop_token const& stop)
    {
        if (!m_state)
            return { ReceiveStatus::Closed, std::nullopt };
        // Made before the lock is taken: a stop already asked for runs it at once. It takes
        // the lock, so that a stop between the check and the wait is not missed.
        std::stop_callback const on_stop(stop, [state = m_state.get()] {
            {
                std::lock_guard held(state->lock);
            }
            state->changed.notify_all();
        });
        std::unique_lock guard(m_state->lock);
        auto const ready = [&] {
            return !m_state->queue.empty() || !m_state->sender_alive || m_state->woken || stop.stop_requested();
        };
        if (limit && *limit <= std::chrono::milliseconds(0)) {
            // No time to wait: a look under the lock. A wait with a deadline already passed
            // would still put the thread to sleep and wake it, which the VR thread's ticks
            // must not pay.
            if (!ready())
                return { ReceiveStatus::TimedOut, std::nullopt };
        } else if (limit) {
            if (!m_state->changed.wait_for(guard, *limit, ready))
                return { ReceiveStatus::TimedOut, std::nullopt };
        } else {
            m_state->changed.wait(guard, ready);
        }
        bool const woken = std::exchange(m_state->woken, false);
        if (auto value = pop_locked())
            return { ReceiveStatus::Value, std::move(value) };
        if (!m_state->sender_alive)
            return { ReceiveStatus::Closed, std::nullopt };
        if (woken)
            return { ReceiveStatus::Woken, std::nullopt };
        return { ReceiveStatus::Stopped, std::nullopt };
    }

    /// Drops the receiving end: queued values are freed and senders fail from now on.
    void close()
    {
        if (!m_state)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard guard(m_state->lock);
            m_state->receiver_alive = false;
            dropped.swap(m_state->queue);
        }
        m_state->changed.notify_all();
        m_state.reset();
    }

    explicit operator bool() const { return m_state != nullptr; }

private:
    std::optional<T> pop_locked()
    {
        if (m_state->queue.empty())
            return std::nullopt;
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        m_state->changed.notify_all();
        return value;
    }

    std::shared_ptr<channel_detail::State<T>> m_state;
};

/// A new channel; `capacity` 0 means unbounded.
template<typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity = 0)
{
    auto state = std::make_shared<channel_detail::State<T>>();
    state->capacity = capacity;
    return { ChannelSender<T>(state), ChannelReceiver<T>(state) };
}

}
