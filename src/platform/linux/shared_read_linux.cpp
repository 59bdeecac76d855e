// SPDX-License-Identifier: MIT
#include "platform/shared_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Reads a file at chosen offsets through a descriptor that the object owns and closes. Moving
// transfers the descriptor and leaves -1 behind, so it is closed once. The stored path serves only
// for error messages; reads and size queries go to the file that was opened, even if the path
// later names another.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

// Linux never blocks a writer because of a reader, and an unlinked file stays readable
// through the open descriptor, so a plain read-only open shares as much as needed.
Result<SharedReadFile> SharedReadFile::open(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::from_errno(errno, "open " + path.string()));
    return SharedReadFile(fd, path);
}

SharedReadFile::SharedReadFile(int fd, std::filesystem::path path)
    : m_fd(fd)
    , m_path(std::move(path))
{
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

SharedReadFile::~SharedReadFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Asks the system on each call, so growth since the open is seen.
Result<std::uint64_t> SharedReadFile::size() const
{
    struct stat st { };
    if (::fstat(m_fd, &st) != 0)
        return fail(Error::from_errno(errno, "fstat " + m_path.string()));
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> SharedReadFile::read_at(std::uint64_t offset, std::span<char> buffer) const
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread takes its own offset and leaves the descriptor's position alone, so calls don't
        // depend on each other's order.
        auto n = ::pread(m_fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::from_errno(errno, "read " + m_path.string()));
        }
        // End of file isn't an error: with a 10-byte file, offset 8 and a 4-byte buffer, the first
        // pass reads 2, the next reads 0, and the result is 2.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}
