// SPDX-License-Identifier: MIT
// Threads that nobody waits for any more: kept until they end and joined then, so that no
// thread of the recorders is ever left detached.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace velmarin {

/// Keeps `thread` until `finished` is set (the thread sets it as its last step), then joins
/// it: at a later call, or when the process ends.
void join_in_background(std::thread thread, std::shared_ptr<std::atomic<bool>> finished);

/// How many kept threads have not been joined yet (for tests).
std::size_t background_join_count();

}
