// SPDX-License-Identifier: MIT
// The scripts the program runs inside the service's pages: the one that tells every page
// which program it runs in (`window.__VELMARIN_TOOL`), and the one that hands a page the
// self-update state with the DOM event "velmarin-update".
#pragma once

#include "app/engine/engine_state.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// Whether `version` may be written into a page: 1 to 32 ASCII letters, digits, "+", "-"
/// or ".".
bool is_page_version_text(std::string_view version);

/// The initialisation script: defines `window.__VELMARIN_TOOL` (configurable and writable)
/// as {version, update: null, features} with `version` ("0" when it fails
/// `is_page_version_text`) and the program's nine desktop features, all true. One line.
std::string tool_init_script(std::string_view version);

/// The update state as the pages receive it: compact JSON with "state", "version" (null
/// when absent), then "requested" (only while an install is requested), "done", "total"
/// and "reason" (each only when known).
std::string update_status_json(UpdateStatus const& status);

/// The script that stores `status` in `window.__VELMARIN_TOOL.update` (when the page has
/// it) and dispatches "velmarin-update" with it as the detail; nothing when the status's
/// version fails `is_page_version_text`.
std::optional<std::string> update_push_script(UpdateStatus const& status);

}
