// SPDX-License-Identifier: MIT
// Holding a named thread up before it runs its body, to show that a caller does not wait
// for it.
#pragma once

#include "core/thread.h"
#include "support/eventually.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace velmarin::testing {

/// Holds the threads named `name` that start from now on until `release` or the end of
/// the object, also when a check fails on the way.
class HeldThreads {
public:
    explicit HeldThreads(std::string name) { testing_hooks::hold_threads_named(std::move(name)); }
    ~HeldThreads() { release(); }
    HeldThreads(HeldThreads const&) = delete;
    HeldThreads& operator=(HeldThreads const&) = delete;
    void release() { testing_hooks::hold_threads_named(std::nullopt); }
};

/// Runs `body` on a thread of its own while `hold` holds its threads and tells whether it
/// returned within 5 s; `while_held` runs then, still under the hold. Then the held threads
/// go on and `body` is waited for either way (a body that waits for a held thread ends).
template<typename Body, typename WhileHeld>
bool returns_while_held(HeldThreads& hold, Body&& body, WhileHeld&& while_held)
{
    auto call = std::async(std::launch::async, std::forward<Body>(body));
    bool const returned = eventually([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (returned)
        while_held();
    hold.release();
    call.wait();
    return returned;
}

}
