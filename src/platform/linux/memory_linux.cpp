// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

void prepare_for_filling(void* data, std::size_t bytes)
{
    constexpr std::size_t min_bytes = 2 * 1024 * 1024;
    if (data == nullptr || bytes < min_bytes)
        return;
    auto const page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto const base = reinterpret_cast<std::uintptr_t>(data);
    auto const start = (base + page - 1) / page * page;
    auto const end = (base + bytes) / page * page;
    if (end <= start)
        return;
    void* const first = static_cast<char*>(data) + (start - base);
    // Each is a hint: an older kernel refuses one with EINVAL, which changes nothing.
    (void)::madvise(first, end - start, MADV_HUGEPAGE);
    (void)::madvise(first, end - start, MADV_POPULATE_WRITE);
}

}
