// SPDX-License-Identifier: MIT
// A lock named across the processes of one user's session: held by at most one process,
// released when its holder ends, however it ends.
#pragma once

#include "base/result.h"

#include <optional>
#include <string_view>

namespace velmarin::platform {

class NamedLock {
public:
    /// Takes the lock `name` (letters, digits, ".", "-" and "_") when no process holds it.
    /// Nothing when another process (or another holder in this one) has it; fails when
    /// the lock cannot be made. On Linux: `flock` on "<name>.lock" in the user's private
    /// runtime folder; the descriptor is not passed on to started programs.
    static Result<std::optional<NamedLock>> try_take(std::string_view name);

    /// Whether some process holds the lock `name` now. Fails when that cannot be told.
    static Result<bool> is_held(std::string_view name);

    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(NamedLock const&) = delete;
    NamedLock& operator=(NamedLock const&) = delete;
    /// Releases the lock.
    ~NamedLock();

private:
    explicit NamedLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd { -1 };
};

}
