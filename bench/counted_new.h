// SPDX-License-Identifier: MIT
// A benchmark program's own operator new, which counts the C++ allocations the program makes.
// One file of a benchmark program includes it: the replacement is the whole program's.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace velmarin::bench {

/// The number of operator new calls so far.
inline std::atomic<std::uint64_t> new_calls { 0 };

}

void* operator new(std::size_t size)
{
    velmarin::bench::new_calls.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// The replaced operator new takes its blocks from malloc, so free is the right release;
// GCC cannot see that through the replacement and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#pragma GCC diagnostic pop
