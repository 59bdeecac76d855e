// SPDX-License-Identifier: MIT
// Thread identity as the kernel sees it, and threads with a stack of a chosen size.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace velmarin::platform {

/// The longest thread name the kernel keeps, in bytes.
inline constexpr std::size_t kernel_thread_name_max = 15;

/// Gives the calling thread a kernel name: `name` cut to at most 15 bytes at a UTF-8
/// character boundary. Failure is ignored (the name is only a debugging aid).
void set_current_thread_kernel_name(std::string_view name);

/// Whether the calling thread is the process's first thread.
bool is_main_thread();

/// Which steps of `lower_current_thread_priority` took effect.
struct LoweredPriority {
    bool background { false };
    bool idle { false };
};

/// Lowers the calling thread's priority for work in the background: the lowest share of
/// the processor ("background"), then the idle scheduling class ("idle").
LoweredPriority lower_current_thread_priority();

}

namespace velmarin::platform {

/// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end.
/// Fails when the thread cannot be started with that stack.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}
