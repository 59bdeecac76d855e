// SPDX-License-Identifier: MIT
// Where the share choice appears after a post, the clean-up of old work files, and the
// checks of VRChat's window.
#pragma once

#include "app/engine/engine.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmarin {

/// VRChat's usable window: its client area in screen pixels.
struct VrcWindow {
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool operator==(VrcWindow const&) const = default;
};

/// Shows the share choice in the headset's panel (true) or on the desktop (false).
bool choose_send_surface(Engine& engine);

/// Deletes the old temporary files of the clip work folder.
void clean_temp_files(std::filesystem::path const& clips_dir);

/// VRChat's window when it is usable in front; otherwise an error whose message is one
/// of the fixed diagnostic texts.
Result<VrcWindow> vrchat_window_state(std::optional<std::string_view> window_class);

}
