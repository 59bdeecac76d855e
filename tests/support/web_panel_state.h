// SPDX-License-Identifier: MIT
// The web panel's process-wide switches, set back as a fresh program has them.
#pragma once

#include "app/vr/web_panel/web_panel.h"
#include "support/temp_dir.h"

namespace velmarin::testing {

/// No web panel wanted or being made, and neither of its environment switches set.
inline void forget_web_panel()
{
    webpanel_wanted().store(false);
    webpanel_creating().store(false);
    set_env("VELMARIN_VR_WEBPANEL", nullptr);
    set_env("VELMARIN_VR_WEBPANEL_ONSCREEN", nullptr);
}

}
