// SPDX-License-Identifier: MIT
// Opening an address with the desktop's default program (the web browser for http and
// https addresses).
#pragma once

#include "base/result.h"

#include <string_view>

namespace velmarin::platform {

/// Hands `uri` to the desktop's opener ("xdg-open" found on PATH) as its one argument,
/// without a shell, and returns once it is started; the opener runs on by itself. Fails
/// when it cannot be started.
Result<void> open_with_default_program(std::string_view uri);

}
