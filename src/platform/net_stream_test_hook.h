// SPDX-License-Identifier: MIT
// For tests only: the program never includes this header. Tests serve TLS with a
// certificate of an authority they make themselves; this adds that authority to the roots
// `NetStream::start_tls` trusts, for the rest of the process.
#pragma once

#include "base/result.h"

#include <string_view>

namespace velmarin::platform::testing_hooks {

/// Trusts the authority whose certificate is `pem` (PEM text) besides the system's roots.
Result<void> trust_test_authority(std::string_view pem);

}
