// SPDX-License-Identifier: MIT
// Opening an address with the desktop's default handler (the browser for web addresses,
// the mail program for "mailto:").
#pragma once

#include "base/result.h"

#include <string_view>

namespace velmarin::platform {

/// Asks the desktop to open `url` with its default handler and returns without waiting
/// for it. Callers decide which addresses may leave the program. Fails when no handler
/// could be started.
Result<void> open_with_default_handler(std::string_view url);

}
