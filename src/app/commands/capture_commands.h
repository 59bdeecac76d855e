// SPDX-License-Identifier: MIT
// The page commands that drive the capture: capture now, arm today's NOW late, drop the
// staged clip, retake the last clip or a clip of the send sheet, post the staged clip.
#pragma once

#include "app/commands/command_args.h"

#include <string>

namespace velmarin::commands {

/// Arms today's NOW capture after its window has passed; never replaces a recording or a
/// staged clip.
Result<std::string> arm_late_now(CommandArgs const& args);
Result<std::string> cancel_capture(CommandArgs const& args);
/// The capture flow's capture request with the web UI's trigger, answered once it has
/// finished: null, or its refusal text.
Result<std::string> capture_now(CommandArgs const& args);
/// Retakes a clip of the send sheet; the feedback goes to the headset when the caller is
/// the window "vrpanel". Null, or the retake's refusal text.
Result<std::string> retake_clip(CommandArgs const& args);
Result<std::string> retake_capture(CommandArgs const& args);
Result<std::string> post_staged(CommandArgs const& args);

}
