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
/// Retakes the clip `clipId` of the send sheet: the clip a retake replaces already, or an
/// unsent clip of a slot the stored moment still offers, which becomes that clip first. The
/// feedback goes to the headset when the caller is the window "vrpanel". Null, or a refusal
/// text in the UI language (the list could not be read, already sent, the slot is over, or
/// the retake's own refusal).
Result<std::string> retake_clip(CommandArgs const& args);
/// Starts the retake of the last clip as a job and answers null at once; the retake's
/// refusal becomes the status warning.
Result<std::string> retake_capture(CommandArgs const& args);
Result<std::string> post_staged(CommandArgs const& args);

}
