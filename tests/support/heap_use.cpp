// SPDX-License-Identifier: MIT
#include "support/heap_use.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMARIN_HEAP_OF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMARIN_HEAP_OF_ASAN 1
#endif
#endif

#ifdef VELMARIN_HEAP_OF_ASAN
// The sanitizer's runtime has it; this compiler ships no header naming it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace velmarin::testing {

std::size_t heap_bytes_in_use()
{
#ifdef VELMARIN_HEAP_OF_ASAN
    // The sanitizer's allocator replaces the system's; freed blocks it holds back count
    // as freed.
    return __sanitizer_get_current_allocated_bytes();
#else
    auto const info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}
