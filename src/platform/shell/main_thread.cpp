// SPDX-License-Identifier: MIT
#include "platform/shell/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velmarin::platform::shell {

namespace {

// Remembers one thread's id so that any thread can compare itself with it.
std::atomic<std::thread::id> g_main_thread;

}

void set_main_thread() { g_main_thread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

bool on_main_thread()
{
    auto const main = g_main_thread.load(std::memory_order_relaxed);
    // A default id belongs to no running thread, so it marks that none was noted.
    return main == std::thread::id() || main == std::this_thread::get_id();
}

#ifndef NDEBUG
void assert_main_thread(char const* call)
{
    if (on_main_thread())
        return;
    std::fprintf(stderr, "%s runs off the main thread: window, web view, tray and clipboard calls belong to the main thread (post them with run_on_main)\n", call);
    // abort() need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}
#endif

}
