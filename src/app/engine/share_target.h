// SPDX-License-Identifier: MIT
// Where the share choice appears after a post, the clean-up of old work files, the checks
// of VRChat's window, and the web path of an onboarding landing.
#pragma once

#include "app/engine/engine.h"
#include "base/result.h"
#include "core/capture/vrchat_window.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace velmarin {

namespace platform {
class WindowSystem;
}

/// VRChat's usable window: its client area in screen pixels.
struct VrcWindow {
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool operator==(VrcWindow const&) const = default;
};

/// The script that tells the web UI in the "main" window that the share choice is being
/// made in the headset.
inline constexpr std::string_view vr_send_marker_script
    = "try{if(window.__VELMARIN_TOOL)window.__VELMARIN_TOOL.vr_send_at=Date.now();}catch(e){}";

/// Decides, after a post, where the player picks the share target, and asks for it there:
/// the spatial panel while the headset is worn (true), the send sheet of a service page in
/// the "main" window, the wrist card (false) or the VR panel (true), and otherwise the main
/// window with the onboarding (false). Shell failures are skipped silently.
bool choose_send_surface(Engine& engine);

/// Start-up sweep of the clip work folder: removes its folder "last", then every plain file
/// directly in it last written at least 24 hours before `now` (never sub-folders, symbolic
/// links or files dated ahead). Logs "[tmp] 古い一時ファイルを N 個消しました" when N > 0;
/// every failure is ignored.
void clean_temp_files(std::filesystem::path const& clips_dir);
void clean_temp_files(std::filesystem::path const& clips_dir, std::filesystem::file_time_type now);

/// VRChat's window when it is usable in front; otherwise an error whose message is one of
/// the fixed diagnostic texts ("VRChat の窓が見つからない", "VRChat の窓が手前にない",
/// "VRChat の窓が最小化されている", "VRChat の窓の大きさが分からない",
/// "VRChat の窓の位置が分からない", "VRChat の窓が小さすぎる"), in this order of checks.
/// The window is the top-level one titled "VRChat" of `window_class` when one is given;
/// without a class, one that belongs to a process named "VRChat.exe" or has the class
/// "UnityWndClass", so another program's window of that title is never taken. Opens its own
/// connection to the window system; without one, the window is not found.
Result<VrcWindow> vrchat_window_state(std::optional<std::string_view> window_class);

/// The same check through a connection the caller keeps; `vrchat_pids` are the processes
/// that count as VRChat (read from the process list when absent).
Result<VrcWindow> vrchat_window_state(platform::WindowSystem& windows, std::optional<std::string_view> window_class,
    std::optional<std::set<std::uint32_t>> vrchat_pids = std::nullopt);

/// A deep link's landing on an invitation.
struct JoinLanding {
    std::string code;
};
/// A deep link's landing on a clip of the log.
struct LogLanding {
    std::string id;
};
using Landing = std::variant<JoinLanding, LogLanding>;

/// "/join/<code>" or "/log/<id>", the code or id percent-encoded as one path segment.
std::string landing_path(Landing const& landing);

}
