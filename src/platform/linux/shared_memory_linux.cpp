// SPDX-License-Identifier: MIT
// POSIX shared memory objects ("/dev/shm"): opened read-only, sized with fstat before
// mapping, so a short object gives nothing instead of a fault on access.
#include "platform/shared_memory.h"

#include "platform/linux/fd.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

constexpr std::size_t max_name_bytes = 200;

struct Prefix {
    std::mutex lock;
    std::string value;
};

Prefix& prefix()
{
    static Prefix p;
    return p;
}

// A read-only mapping, unmapped when it goes.
class Mapping {
public:
    Mapping(void* at, std::size_t size)
        : m_at(at)
        , m_size(size)
    {
    }
    Mapping(Mapping const&) = delete;
    Mapping& operator=(Mapping const&) = delete;
    ~Mapping()
    {
        if (m_at != MAP_FAILED)
            ::munmap(m_at, m_size);
    }
    bool valid() const { return m_at != MAP_FAILED; }
    std::uint8_t const* bytes() const { return static_cast<std::uint8_t const*>(m_at); }

private:
    void* m_at;
    std::size_t m_size;
};

}

std::optional<std::string> shared_memory_object_name(std::string_view name)
{
    if (name.empty() || name.size() > max_name_bytes || name.find('/') != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    auto& p = prefix();
    std::lock_guard guard(p.lock);
    std::string object = "/" + p.value;
    object.append(name);
    return object;
}

std::optional<std::vector<std::uint8_t>> read_shared_memory(std::string_view name, std::size_t size)
{
    auto object = shared_memory_object_name(name);
    if (!object || size == 0)
        return std::nullopt;
    Fd fd(::shm_open(object->c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!fd.valid())
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0 || info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) < size)
        return std::nullopt;
    Mapping mapping(::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0), size);
    if (!mapping.valid())
        return std::nullopt;
    return std::vector<std::uint8_t>(mapping.bytes(), mapping.bytes() + size);
}

namespace testing_hooks {

void set_shared_memory_prefix(std::string value)
{
    auto& p = prefix();
    std::lock_guard guard(p.lock);
    p.value = std::move(value);
}

}

}
