// SPDX-License-Identifier: MIT
// The page commands of the browser login: `begin_oauth` and `submit_oauth_code`.
#pragma once

#include "app/commands/command_args.h"
#include "base/result.h"

#include <string>

namespace velmarin {

/// `begin_oauth`: refuses "provider" for a word other than "discord" or "google"; the
/// entry is "first_clip" or "invite" as given, else "login"; switching when `switchAccount`
/// or `switch` is true. Answers null, or the login start's message.
Result<std::string> begin_oauth_command(CommandArgs const& args);

/// `submit_oauth_code`: answers null once the typed code's redemption ended, or a refusal.
Result<std::string> submit_oauth_code_command(CommandArgs const& args);

}
