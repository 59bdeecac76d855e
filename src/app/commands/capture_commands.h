// SPDX-License-Identifier: MIT
// The page commands that drive the capture: arm today's NOW late, drop the staged clip,
// retake the last clip, post the staged clip.
#pragma once

#include "app/commands/command_args.h"

#include <string>

namespace velmarin::commands {

/// Arms today's NOW capture after its window has passed; never replaces a recording or a
/// staged clip.
Result<std::string> arm_late_now(CommandArgs const& args);
Result<std::string> cancel_capture(CommandArgs const& args);
Result<std::string> retake_capture(CommandArgs const& args);
Result<std::string> post_staged(CommandArgs const& args);

}
