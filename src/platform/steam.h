// SPDX-License-Identifier: MIT
// Where a Windows game run through Steam keeps its per-user files on this system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velmarin::platform {

/// The user-profile folders (the stand-in for USERPROFILE) that Steam's compatibility
/// layer made for the game with app id `app_id`, one per Steam library folder that has
/// one, in the order the libraries are found. Empty where the system has no such layer.
std::vector<std::filesystem::path> steam_compat_profile_dirs(std::uint32_t app_id);

/// The compatibility prefix that `path` lies in: the folder holding the nearest component
/// of `path` named "drive_c". Nothing when the path lies in no prefix.
std::optional<std::filesystem::path> compat_prefix_of(std::filesystem::path const& path);

/// A Windows path that a program in the compatibility prefix `prefix` wrote, as this
/// system names it: "C:" (either case) is the prefix's drive_c, "Z:" is "/", another drive
/// letter is the prefix's link "dosdevices/<letter>:". Backslashes and slashes separate the
/// components; a component whose exact case does not exist is the entry of its folder
/// that matches it without regard to ASCII case, and from the first component that matches
/// nothing on, the rest is kept as written. Nothing when `windows_path` does not start with
/// a drive letter and a separator, or the prefix has no folder for that drive.
std::optional<std::filesystem::path> map_compat_path(std::filesystem::path const& prefix, std::string_view windows_path);

}
