// SPDX-License-Identifier: MIT
// Whether the service's desktop page answers: the check made before the window "main"
// shows the service, and again by every retry of the offline page.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string_view>

namespace velmarin {

/// How long the probe waits for the whole answer.
inline constexpr std::int64_t probe_limit_ms = 4'000;

/// GETs the server origin's "/desktop/" without the program's own headers (no token, no
/// language), within `probe_limit_ms`. Succeeds on a status from 200 to 299 (the body is
/// not read). Fails, in the current UI language, with the text of `parse_server_url` for a
/// bad server URL, "Can't reach the server" when nothing answered, and "The server is not
/// responding (<status>)" for any other status.
Result<void> probe_server(std::string_view server_url);

}
