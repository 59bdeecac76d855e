// SPDX-License-Identifier: MIT
// Reading the small text files of /proc, whose stated size is 0.
#pragma once

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmarin::platform::linux_proc {

/// The whole content of a /proc file, or nothing with errno set when it cannot be read.
inline std::optional<std::string> read_proc_text(char const* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[16384];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

/// The numeric entries of /proc (process ids), ascending.
std::optional<std::vector<std::uint32_t>> list_pids();

}
