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

/// Lowers the calling thread below normal priority, for work that must keep pace with a
/// recording yet give way to the game in the foreground: where the processors are all
/// busy it gets about a quarter of a shared one. Threads it starts afterwards inherit the
/// priority. Never raises a thread that already runs lower. False when the system refused.
bool lower_current_thread_below_normal();

/// Runs `body` on a new thread named `name` whose priority `lower_current_thread_priority`
/// lowered, and waits for it to end; the caller keeps its own priority. Gives which steps
/// took effect (none when no thread could be started: `body` then runs on the caller).
///
/// Nothing raises a thread of the idle class while it holds a lock: as long as busier
/// threads keep the processors, it may wait for them for many seconds. So `body` must take
/// no lock that a thread of normal priority waits for (the program's state, timer or log);
/// it is for work that only uses the processor and its own files.
LoweredPriority run_at_lowered_priority(std::string_view name, std::function<void()> const& body);

}

namespace velmarin::platform {

/// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end.
/// Fails when the thread cannot be started with that stack.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}
