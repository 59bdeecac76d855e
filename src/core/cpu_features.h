// SPDX-License-Identifier: MIT
// What the processor offers beyond the x86-64 baseline the program is built for. Pixel
// loops that have a wide form compile it with GCC's and Clang's `target` attribute (a GNU
// extension, like the statement expressions of TRY) and choose it at run time.
#pragma once

#if defined(__x86_64__)
#define VELMARIN_HAS_AVX2_PATHS 1
/// A function compiled for AVX2; call it only where `cpu_has_avx2()` holds.
#define VELMARIN_TARGET_AVX2    __attribute__((target("avx2")))
/// A helper of such a function, always inlined into it.
#define VELMARIN_INLINE_AVX2    __attribute__((target("avx2"), always_inline)) inline
#endif

#include <atomic>

namespace velmarin {

namespace testing_hooks {
/// While true, `cpu_has_avx2()` answers false, so the portable loops run on a processor that
/// has the wide ones.
inline std::atomic<bool> portable_pixel_loops { false };
}

/// Whether the processor runs AVX2 instructions; asked once. False off x86-64.
inline bool cpu_has_avx2()
{
#ifdef VELMARIN_HAS_AVX2_PATHS
    static bool const available = __builtin_cpu_supports("avx2");
    return available && !testing_hooks::portable_pixel_loops.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

}
