// SPDX-License-Identifier: MIT
// Hints to the system about large buffers of the program's own memory, and the return of
// freed memory to the system.
#pragma once

#include <cstddef>

namespace velmarin::platform {

/// Asks the system to back the whole pages inside [data, data + bytes) with memory now,
/// in large pages where it can, instead of one page at a time as they are first written:
/// for a large buffer that is about to be filled from start to end. Only a hint: nothing
/// happens for a buffer under 2 MiB or where the system does not offer it, and the
/// buffer's contents and size never change.
void prepare_for_filling(void* data, std::size_t bytes);

/// Sets the memory allocator up so that freed memory goes back to the system: a large
/// buffer gets pages of its own, given back when it is freed, and a pool's free end is given
/// back once it passes a small size, in every thread's pool. (Left alone, the Linux allocator
/// raises both limits to the largest buffer freed so far, so every thread that ever held
/// video frames keeps up to that much for the life of the process.) Called once at start,
/// before other threads run.
void give_freed_memory_back();

/// Gives the free pages inside the allocator's pools back to the system now: after a
/// recording and after a small version, whose threads freed their buffers.
void give_free_pages_back();

}
