// SPDX-License-Identifier: MIT
// The page commands of the self-update: check now, install when convenient, install now.
#pragma once

#include "app/commands/command_args.h"

#include <string>

namespace velmarin {

/// Starts a check as a job and answers null at once.
Result<std::string> check_update_now(CommandArgs const& args);
/// Asks for the install (`request_update_install`); answers null.
Result<std::string> update_now(CommandArgs const& args);
/// Installs the held package at once: refused when nothing is held or while a clip is
/// recording or waits to be posted; a failed install answers a short text (the details are
/// in the diagnostic log). On success the program restarts.
Result<std::string> install_update(CommandArgs const& args);

}
