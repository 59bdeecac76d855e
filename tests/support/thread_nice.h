// SPDX-License-Identifier: MIT
// The priority of this process's threads as the kernel reports it in /proc.
#pragma once

#include <string>
#include <vector>

namespace velmarin::testing {

/// The nice value of the calling thread.
int own_nice();

/// The nice values of this process's threads whose kernel name begins with `prefix`
/// (threads take the name of the thread that started them, so an encoder's own workers
/// carry the name of the thread that opened it).
std::vector<int> nice_of_threads(std::string const& prefix);

}
