// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <cstdint>
#include <malloc.h>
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

void give_freed_memory_back()
{
    // glibc's own starting values, fixed: setting them turns off their growth. Another
    // allocator (a sanitizer's) ignores them, which changes nothing but the memory kept.
    constexpr int limit_bytes = 128 * 1024;
    (void)::mallopt(M_MMAP_THRESHOLD, limit_bytes);
    (void)::mallopt(M_TRIM_THRESHOLD, limit_bytes);
}

void give_free_pages_back() { (void)::malloc_trim(0); }

}
