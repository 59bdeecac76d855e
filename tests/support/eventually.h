// SPDX-License-Identifier: MIT
// Waiting in tests for something another thread does, with a deadline.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

namespace velmarin::testing {

/// Checks `done` every `step` until it holds or `limit` of real time passed; gives its
/// last answer. For what another thread does soon, never to prove a timeout. A check that
/// reads files or asks another process takes a longer step.
template<typename Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(5),
    std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    auto const give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up)
            return done();
        std::this_thread::sleep_for(step);
    }
    return true;
}

/// Runs `body` on a thread of its own and waits for it at most `limit` of real time. A
/// call that hangs cannot be abandoned safely, so then the test program ends at once
/// with a message naming `what`.
template<typename Body>
void finishes_within(Body&& body, std::string_view what, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread runner([&] {
        body();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%.*s did not end within %lld ms\n", static_cast<int>(what.size()), what.data(),
            static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    runner.join();
}

}
