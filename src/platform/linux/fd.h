// SPDX-License-Identifier: MIT
// An owned file descriptor for the Linux platform code.
#pragma once

#include "base/result.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>

namespace velmarin::platform {

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and reports the outcome.
    Result<void> close_checked(std::string const& what)
    {
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return fail(Error::from_errno(errno, "close " + what));
        return {};
    }

private:
    int m_fd { -1 };
};

// Waits for `events` (poll flags) on `fd` until the monotonic deadline: 1 ready, 0 the
// deadline passed, -1 error (errno set).
int wait_fd_ready(int fd, short events, std::int64_t deadline_ns);

// Sends all of `bytes` on the non-blocking socket `fd`. Fails with kind Request, or Timeout.
Result<void> send_fd_all(int fd, std::span<char const> bytes, std::int64_t deadline_ns);
// Receives what is available on the non-blocking socket `fd` (waiting for at least one
// byte); 0 when the peer closed. Fails with kind Body, or Timeout.
Result<std::size_t> receive_fd_some(int fd, std::span<char> buffer, std::int64_t deadline_ns);

// The transport failure of a passed deadline.
Error timeout_error();
// A transport failure of `kind`: "<call>: <strerror>".
Error system_transport_error(TransportKind kind, int errno_value, std::string_view call);

}
