// SPDX-License-Identifier: MIT
// The bytes the test program's heap holds in allocations: what a test samples while an
// operation runs to find the most memory it held.
#pragma once

#include <cstddef>

namespace velmarin::testing {

/// Bytes allocated and not yet freed, by every thread of the process.
std::size_t heap_bytes_in_use();

}
