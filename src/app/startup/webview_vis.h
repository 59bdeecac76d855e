// SPDX-License-Identifier: MIT
// Follows whether the window "main" can be seen: a look every 1.5 seconds, the value noted
// with its web view (and a log line) only when it changed.
#pragma once

#include "platform/shell/shell.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace velmarin {

class Application;

/// The time between two looks.
inline constexpr std::int64_t webview_visibility_period_ms = 1500;

/// The watcher's memory: what the web view was last told (unknown at first).
class WebviewVisibility {
public:
    /// One look (main thread). Without the window "main" nothing happens. Otherwise the
    /// window counts as visible when it is shown and not minimised; when that differs from
    /// what was last noted, the web view notes it, "[window] 窓の見え方が変わりました: 見える"
    /// (or "見えない") is logged and the value remembered.
    void look(platform::shell::Shell& shell);

    std::optional<bool> last_told() const { return m_told; }

private:
    std::optional<bool> m_told;
};

/// Starts the watcher of the window "main": a look at once and then every 1.5 s on the
/// main thread, timed by the managed Engine's timer, until the program shuts down.
void set_webview_visible(std::shared_ptr<Application> const& app);

}
