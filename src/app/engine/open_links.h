// SPDX-License-Identifier: MIT
// The engine's side of the window "main" and the service's desktop page: sending the
// window to the desktop page (with a page to open next), and opening what an "open" link
// names (an invitation or a clip of the log).
#pragma once

#include "app/engine/share_target.h"

#include <functional>
#include <optional>
#include <string_view>

namespace velmarin {

class Engine;

/// Whether the window "main" went to the page it was sent to.
using Navigated = std::function<void(bool navigated)>;

/// When "main" shows a page of the server's origin, sends it to the desktop page (with the
/// start flag when `start`, and `next` as the page to open when given). `navigated` (when
/// given) learns whether it went there: true only once the shell accepted the navigation,
/// on the shell's main thread; false at once, on the calling thread, for a window elsewhere
/// (the offline page), no window or an invalid server URL. Never waits for the shell, so
/// the main thread may call it too.
void navigate_main_to_desktop(Engine& engine, bool start, std::optional<std::string_view> next, Navigated navigated = {});

/// Opens what an "open" link names. Records "deeplink_open" {kind, paired}. Signed in: the
/// desktop page opens the landing's page, or, when "main" cannot be sent there (the shell
/// refused the navigation too), the page waits as the pending page path. Signed out with an invitation: the code becomes the
/// pending invitation, the first capture is re-armed (an invitation withdraws it) and the
/// desktop page reloads with the start flag. Always ends by showing "main" and the next
/// onboarding step.
void open_deep_link_target(Engine& engine, Landing const& link);

}
