// SPDX-License-Identifier: MIT
#include "support/shared_memory_object.h"

#include "platform/shared_memory.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace velmarin::testing {

// Creates a POSIX shared-memory object holding the given bytes and unlinks it on destruction,
// using the mapped name kept from construction. A test that wants names of its own calls
// isolate_shared_memory_names before it makes objects.
SharedMemoryObject::SharedMemoryObject(std::string_view name, std::span<std::uint8_t const> bytes)
{
    auto object = platform::shared_memory_object_name(name);
    if (!object)
        throw std::runtime_error("no object name for " + std::string(name));
    m_object = *object;
    int fd = ::shm_open(m_object.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("shm_open " + m_object);
    // The object is sized before it is filled, and a short write counts as failure. The descriptor
    // can be closed either way, because the named object outlives it.
    bool const written = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0
        && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + m_object);
}

SharedMemoryObject::~SharedMemoryObject()
{
    ::shm_unlink(m_object.c_str());
}

void isolate_shared_memory_names()
{
    platform::testing_hooks::set_shared_memory_prefix("t" + std::to_string(::getpid()) + "-");
}

}
