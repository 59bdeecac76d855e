// SPDX-License-Identifier: MIT
#include "platform/named_lock.h"

#include "platform/folders.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

// Gives processes a lock by name, held as an exclusive flock on a file in a private temporary
// folder. Taking and testing both go through open_and_try; a NamedLock then owns the descriptor,
// and closing it releases the lock. The lock file stays behind, so its presence says nothing about
// a holder.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

bool usable_name(std::string_view name)
{
    // The name becomes a file name, so no slash may pass; the length limit leaves room for
    // ".lock".
    if (name.empty() || name.size() > 200 || name.front() == '.')
        return false;
    for (char c : name) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Opens the lock's file and tries it; gives the descriptor holding the lock, -1 when
// another holder has it.
Result<int> open_and_try(std::string_view name)
{
    if (!usable_name(name))
        return fail("使えないロックの名前です: " + std::string(name));
    auto folder = TRY(private_temp_dir());
    auto const path = folder / (std::string(name) + ".lock");
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the
    // lock on.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(Error::from_errno(errno, "open " + path.string()));
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return fd;
    // Saved first, since close may change errno.
    int const error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return -1;
    return fail(Error::from_errno(error, "flock " + path.string()));
}

}

Result<std::optional<NamedLock>> NamedLock::try_take(std::string_view name)
{
    int const fd = TRY(open_and_try(name));
    if (fd < 0)
        return std::optional<NamedLock> {};
    return std::optional<NamedLock>(NamedLock(fd));
}

// A free lock is taken and released at once by the close, so the answer describes only that
// instant.
Result<bool> NamedLock::is_held(std::string_view name)
{
    int const fd = TRY(open_and_try(name));
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

NamedLock::NamedLock(NamedLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // The source is left with -1, so just one object closes the descriptor.
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

NamedLock::~NamedLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

}
