// SPDX-License-Identifier: MIT
// Where a Windows game run through Steam keeps its per-user files on this system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmarin::platform {

/// The user-profile folders (the stand-in for USERPROFILE) that Steam's compatibility
/// layer made for the game with app id `app_id`, one per Steam library folder that has
/// one, in the order the libraries are found. Empty where the system has no such layer.
std::vector<std::filesystem::path> steam_compat_profile_dirs(std::uint32_t app_id);

}
