// SPDX-License-Identifier: MIT
// Thread identity as the kernel sees it.
#pragma once

#include <string_view>

namespace velmarin::platform {

/// The longest thread name the kernel keeps, in bytes.
inline constexpr std::size_t kernel_thread_name_max = 15;

/// Gives the calling thread a kernel name: `name` cut to at most 15 bytes at a UTF-8
/// character boundary. Failure is ignored (the name is only a debugging aid).
void set_current_thread_kernel_name(std::string_view name);

/// Whether the calling thread is the process's first thread.
bool is_main_thread();

}
