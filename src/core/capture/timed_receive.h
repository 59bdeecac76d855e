// SPDX-License-Identifier: MIT
// Waiting for a channel's next value on a `TimeSource`'s clock, so that tests move the
// time of a recorder's waits by hand.
#pragma once

#include "core/bounded_channel.h"
#include "core/time_source.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace velmarin {

/// How often a timed receive looks at its channel.
inline constexpr std::int64_t timed_receive_poll_ms = 5;

/// The next value of `channel` when it comes before `deadline_ms` on `time`'s monotonic
/// clock; TimedOut after it, Closed when the sender is gone.
template<typename T>
std::pair<ReceiveStatus, std::optional<T>> receive_until(ChannelReceiver<T>& channel, TimeSource& time,
    std::int64_t deadline_ms)
{
    for (;;) {
        auto [status, value] = channel.receive_for(std::chrono::milliseconds(0));
        if (status != ReceiveStatus::TimedOut)
            return { status, std::move(value) };
        std::int64_t const now = time.monotonic_ms();
        if (now >= deadline_ms)
            return { ReceiveStatus::TimedOut, std::nullopt };
        time.sleep_ms(std::min(timed_receive_poll_ms, deadline_ms - now));
    }
}

}
