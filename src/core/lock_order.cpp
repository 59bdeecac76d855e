// SPDX-License-Identifier: MIT
#include "core/lock_order.h"

#ifndef NDEBUG

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velmarin::lock_order {

namespace {

struct Held {
    void const* lock;
    LockRank rank;
    char const* name;
};

// The ranked locks this thread holds, in the order taken.
thread_local std::vector<Held> t_held;

}

void taking(void const* lock, LockRank rank, char const* name, bool waits)
{
    for (auto const& held : t_held) {
        if (!waits || held.rank < rank)
            continue;
        std::fprintf(stderr, "lock order violated: taking the %s lock (rank %d) while holding the %s lock (rank %d)\n", name,
            static_cast<int>(rank), held.name, static_cast<int>(held.rank));
        std::fflush(stderr);
        std::abort();
    }
    t_held.push_back({ lock, rank, name });
}

void released(void const* lock)
{
    // Locks need not be released in the reverse order of taking.
    auto const it = std::find_if(t_held.rbegin(), t_held.rend(), [lock](Held const& held) { return held.lock == lock; });
    if (it != t_held.rend())
        t_held.erase(std::next(it).base());
}

}

#endif
