// SPDX-License-Identifier: MIT
// The settings page's save: the user-editable fields taken from the page, the program's
// own fields kept, the record repaired, its effects applied, the file written.
#pragma once

#include "app/engine/settings_changes.h"
#include "app/settings.h"
#include "base/result.h"
#include "core/json_strict.h"

#include <functional>

namespace velmarin {

class Engine;

/// Reads the page's settings record: an object (missing keys take their defaults, an
/// absent `record_on_open` reads as false) or an array of the values in key order
/// (missing trailing values take their defaults; surplus values are refused).
Result<Settings> read_settings_request(JsonValue const& value);

/// `save_settings`: merges the request into the settings in force, then applies the
/// launch-with-VRChat change through `set_vrchat_launch` (on, the user's own), the VR wish
/// (waking the VR thread when it changed) and the hotkey text (waking the hotkey thread
/// when it changed byte for byte); saves the settings file and pushes the status.
void save_settings(Engine& engine, Settings const& request, std::function<void(bool, bool)> const& set_vrchat_launch);

}
