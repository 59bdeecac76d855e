// SPDX-License-Identifier: MIT
// Reading memory mapped from an object that another program may shrink while we read it.
// On Linux a read of a mapped page that now lies past the end of its object raises SIGBUS,
// which would end the process; a guarded read turns that fault into a failed read. The
// reads run in place at full speed: the guard costs no system call and no per-byte price.
//
// The fault is caught by a SIGBUS handler installed on the first guarded read, which
// passes every other SIGBUS (outside a guarded read, or at an address outside the
// guarded range) on to the handler that was there before, or to the default action.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmarin::platform {

/// Runs `read(context)` on this thread while reads of `source`, mapped memory, are
/// guarded. Fails with "共有メモリが読み取り中に小さくなりました" when reading `source`
/// faulted because its object shrank; `read` is then left where it stood. So `read`
/// must not allocate, lock, own anything with a destructor or call anything that does,
/// and must write only where a partial result does no harm. Guarded reads do not nest.
Result<void> guarded_read(std::span<std::uint8_t const> source, void (*read)(void* context), void* context);

/// `guarded_read` of a callable (a lambda holding references) under the same rules.
template<typename Read>
Result<void> guarded_read(std::span<std::uint8_t const> source, Read& read)
{
    return guarded_read(
        source, [](void* context) { (*static_cast<Read*>(context))(); }, &read);
}

/// Copies `source`, mapped memory, into `destination` (at least as large), as memcpy does.
/// Fails as `guarded_read` does when the object shrank under the copy; `destination` then
/// holds part of it.
Result<void> copy_from_mapping(std::span<std::uint8_t> destination, std::span<std::uint8_t const> source);

}
