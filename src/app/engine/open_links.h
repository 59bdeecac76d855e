// SPDX-License-Identifier: MIT
// The engine's side of the window "main" and the service's desktop page: sending the
// window to the desktop page (with a page to open next), and opening what an "open" link
// names (an invitation or a clip of the log).
#pragma once

#include "app/engine/share_target.h"

#include <string_view>

namespace velmarin {

class Engine;

/// When "main" shows a page of the server's origin, sends it to the desktop page (with the
/// start flag when `start`, and `next` as the page to open when given); answers whether it
/// did. A window elsewhere (the offline page), no window or an invalid server URL: false.
bool navigate_main_to_desktop(Engine& engine, bool start, std::optional<std::string_view> next);

/// Opens what an "open" link names. Records "deeplink_open" {kind, paired}. Signed in: the
/// desktop page opens the landing's page, or, when "main" cannot be sent there, the page
/// waits as the pending page path. Signed out with an invitation: the code becomes the
/// pending invitation, the first capture is re-armed (an invitation withdraws it) and the
/// desktop page reloads with the start flag. Always ends by showing "main" and the next
/// onboarding step.
void open_deep_link_target(Engine& engine, Landing const& link);

}
