// SPDX-License-Identifier: MIT
// A test program's own operator new: each allocation's size goes to the program's
// `velmarin::testing::on_new` before the block is taken from malloc. One file of the test
// program includes it: the replacement is the whole program's.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace velmarin::testing {

/// Called with the size of every operator new of the program; the test program defines it.
void on_new(std::size_t size) noexcept;

}

void* operator new(std::size_t size)
{
    velmarin::testing::on_new(size);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    velmarin::testing::on_new(size);
    return std::malloc(size == 0 ? 1 : size);
}

// The replaced operator new takes its blocks from malloc, so free is the right release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::nothrow_t const&) noexcept { std::free(block); }
#pragma GCC diagnostic pop
