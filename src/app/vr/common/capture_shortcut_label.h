// SPDX-License-Identifier: MIT
// The player-facing words of a controller binding ("hold the right stick away from you"),
// the Japanese words of the diagnostic log, and the log line that tells how a binding reads.
#pragma once

#include "app/settings.h"
#include "core/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// The label of `binding` in `lang`; nothing for the button "none".
std::optional<std::string> capture_shortcut_label(CaptureShortcut binding, Lang lang);

/// The Japanese words of `binding` for the diagnostic log ("右手のスティックを手前に倒して長押し").
std::string capture_shortcut_label_ja(CaptureShortcut binding);

/// Logs how the binding of function `name` (its Japanese name) reads now, with its button
/// reading `state` (the codes of `shortcut_button_state`): "[vr] {name}のボタンは{label}（{status}）".
void shortcut_binding_text(std::string_view name, CaptureShortcut binding, std::uint8_t state);

}
