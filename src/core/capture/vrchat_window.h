// SPDX-License-Identifier: MIT
// Which top-level window is VRChat's: titled "VRChat" and of Unity's window class, or
// owned by a process named "VRChat.exe"; another program's window with that title (a file
// browser showing VRChat's pictures folder, say) never counts.
#pragma once

#include "platform/window_search.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>

namespace velmarin {

/// The title of VRChat's window and the class of its Unity window.
inline constexpr std::string_view vrchat_window_title = "VRChat";
inline constexpr std::string_view unity_window_class = "UnityWndClass";

/// The processes named "VRChat.exe" (ASCII case ignored); empty when the list cannot be read.
std::set<std::uint32_t> running_vrchat_pids();

/// The first window of `windows` titled "VRChat" that is of `window_class` when one is
/// given, else of Unity's class or owned by one of `vrchat_pids` (read from the process
/// list when absent, and only when needed).
std::optional<platform::TopWindow> find_vrchat_window(std::span<platform::TopWindow const> windows,
    std::optional<std::string_view> window_class, std::optional<std::set<std::uint32_t>> vrchat_pids = std::nullopt);

}
