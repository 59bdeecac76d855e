// SPDX-License-Identifier: MIT
// The player-facing words of a controller binding ("hold the right stick away from you").
#pragma once

#include "app/settings.h"
#include "core/messages.h"

#include <optional>
#include <string>

namespace velmarin {

/// The label of `binding` in `lang`; nothing for the button "none".
std::optional<std::string> capture_shortcut_label(CaptureShortcut binding, Lang lang);

}
