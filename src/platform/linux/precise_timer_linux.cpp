// SPDX-License-Identifier: MIT
// The high-resolution timer as a timerfd on the monotonic clock.
#include "platform/precise_timer.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

PreciseTimer::PreciseTimer(int fd)
    : m_fd(fd)
{
}

PreciseTimer::PreciseTimer(PreciseTimer&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

PreciseTimer& PreciseTimer::operator=(PreciseTimer&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

PreciseTimer::~PreciseTimer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<PreciseTimer> PreciseTimer::create()
{
    int const fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0)
        return fail(Error::from_errno(errno, "timerfd_create"));
    return PreciseTimer(fd);
}

Result<void> PreciseTimer::wait(std::int64_t due_us, std::int64_t limit_ms)
{
    itimerspec timing {};
    // A due time of zero would disarm the timer.
    auto const due = std::max<std::int64_t>(due_us, 1);
    timing.it_value.tv_sec = static_cast<time_t>(due / 1'000'000);
    timing.it_value.tv_nsec = static_cast<long>((due % 1'000'000) * 1000);
    if (::timerfd_settime(m_fd, 0, &timing, nullptr) != 0)
        return fail(Error::from_errno(errno, "timerfd_settime"));
    pollfd watch { m_fd, POLLIN, 0 };
    int const ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(limit_ms, 0)));
    if (ready > 0) {
        std::uint64_t expirations = 0;
        (void)!::read(m_fd, &expirations, sizeof expirations);
    } else {
        // Given up (or interrupted): nothing may fire into the next wait.
        itimerspec off {};
        ::timerfd_settime(m_fd, 0, &off, nullptr);
    }
    return {};
}

}
