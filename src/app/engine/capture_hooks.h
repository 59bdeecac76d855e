// SPDX-License-Identifier: MIT
// The capture flow's reactions that the VRChat watch calls. The capture flow fills them
// in; an engine without them (tests, a start-up that has not set them) skips them.
#pragma once

#include "core/log_parser.h"

namespace velmarin {

class Engine;

class CaptureHooks {
public:
    virtual ~CaptureHooks() = default;
    /// The capture flow's reaction to one live event of VRChat's log, handed over in log
    /// order (the shutter for a photo line). The engine has already applied the event to
    /// its own records: the VRChat session, the world-ready flag, the VRChat name, the
    /// new-world bookkeeping, the OSCQuery ports and the quit. Returns when the reaction,
    /// including a capture it started, is done; the watch waits for it.
    virtual void on_shutter_line(Engine& engine, VrcLogEvent const& event) = 0;
    /// Called after the process check announced VRChat (first look, start or stop):
    /// arms the first capture of a new player when that is due.
    virtual void arm_first_capture(Engine& engine) = 0;
    /// Called right after `arm_first_capture`: records the first-run view when due.
    virtual void track_first_run_view(Engine& engine) = 0;
};

}
