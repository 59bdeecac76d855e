// SPDX-License-Identifier: MIT
// Which processors a benchmark's threads run on, and the processor time it spends. A run
// started on a set of quiet processors (`taskset -c 5,6 bench_video`) keeps to them: "two
// cores" are the first two of that set, and "all" is the set itself.
#pragma once

#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace velmarin::bench {

/// The processors the benchmark was started on, read once before any change.
inline cpu_set_t const& starting_cores()
{
    static cpu_set_t const set = [] {
        cpu_set_t out;
        CPU_ZERO(&out);
        if (sched_getaffinity(0, sizeof out, &out) != 0) {
            for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i)
                CPU_SET(static_cast<int>(i), &out);
        }
        return out;
    }();
    return set;
}

/// Runs the calling thread (and the threads it starts later) on the first `cores` of the
/// starting processors; 0 or more than there are: all of them.
inline void use_cores(int cores)
{
    cpu_set_t const& start = starting_cores();
    if (cores <= 0) {
        sched_setaffinity(0, sizeof start, &start);
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int i = 0; i < CPU_SETSIZE && taken < cores; ++i) {
        if (CPU_ISSET(i, &start)) {
            CPU_SET(i, &set);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof set, &set);
}

/// Back to all the starting processors.
inline void use_starting_cores() { use_cores(0); }

/// The processor time that the clock `which` counts so far, in seconds.
inline double cpu_seconds(clockid_t which)
{
    timespec now {};
    ::clock_gettime(which, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// Of the whole process (all its threads).
inline double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }

/// Of the calling thread.
inline double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

}
