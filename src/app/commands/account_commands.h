// SPDX-License-Identifier: MIT
// The page commands of the account: sign-out, the main window back on the service's
// pages, web-session and phone links, withdrawing a diagnostic report and the analytics
// consent.
#pragma once

#include "app/commands/command_args.h"

#include <string>

namespace velmarin::commands {

Result<std::string> sign_out(CommandArgs const& args);
Result<std::string> open_web(CommandArgs const& args);
/// Grants the server's origin, probes it and sends "main" to its desktop page.
Result<std::string> retry_remote(CommandArgs const& args);
Result<std::string> web_session_code(CommandArgs const& args);
Result<std::string> phone_link_create(CommandArgs const& args);

}
