// SPDX-License-Identifier: MIT
#include "base/panic.h"

namespace velmarin {

// Throws instead of aborting, so a handler further up can catch it.
void panic(std::string message, std::source_location where)
{
    throw PanicError(std::move(message), where);
}

}
