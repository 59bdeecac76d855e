// SPDX-License-Identifier: MIT
// The login code that the service's page shows and the player types into the web UI.
#pragma once

#include "app/engine/engine.h"

#include <string>
#include <string_view>

namespace velmarin {

/// What was typed without white space (Unicode White_Space) and hyphens, ASCII letters in
/// upper case; other characters stay as they are.
std::string normalize_login_code(std::string_view typed);

/// Exactly 8 bytes, each an ASCII digit or upper-case letter.
bool login_code_ok(std::string_view code);

/// The command `submit_oauth_code`: redeems a typed code for the pending login (way
/// "code") and answers once that ended. Fails with the code-length text for a malformed
/// code and the login-ended text when no login waits; everything else is reported by the
/// redemption.
Result<void> submit_oauth_code(Engine& engine, std::string_view typed);

std::string_view login_code_length_text(Lang lang);
std::string_view login_ended_text(Lang lang);

}
