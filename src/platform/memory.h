// SPDX-License-Identifier: MIT
// Hints to the system about large buffers of the program's own memory.
#pragma once

#include <cstddef>

namespace velmarin::platform {

/// Asks the system to back the whole pages inside [data, data + bytes) with memory now,
/// in large pages where it can, instead of one page at a time as they are first written:
/// for a large buffer that is about to be filled from start to end. Only a hint: nothing
/// happens for a buffer under 2 MiB or where the system does not offer it, and the
/// buffer's contents and size never change.
void prepare_for_filling(void* data, std::size_t bytes);

}
