// SPDX-License-Identifier: MIT
// The status part of the spatial panel's model, rebuilt on every VR tick from the tick's
// status before the home view is built: the status sentence, the clip that waits for the
// player's decision, and copies of the settings the home's pages show.
#pragma once

#include "app/vr/common/vr_status_view.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin::vr {

/// The clip that waits for the player's confirmation.
struct ReviewInfo {
    /// "file:" and the poster's path, once the poster picture has been read.
    std::optional<std::string> poster_key;
    /// The posting deadline sentence, when there is a deadline.
    std::optional<std::string> deadline_text;
    /// The clip is being posted now.
    bool busy { false };
    bool operator==(ReviewInfo const&) const = default;
};

struct PanelScreenModel {
    std::string status_line;
    /// The sentence is about capturing (armed, recording, review): drawn highlighted.
    bool status_accent { false };
    /// Present exactly while a kept clip waits for the player's confirmation.
    std::optional<ReviewInfo> review;
    /// 1 when the capture interval is known.
    std::int32_t interval_known { 0 };
    /// The interval's minutes while its alerts are on, else 0.
    std::int32_t interval_minutes { 0 };
    bool hourly { false };
    bool now { false };
    bool sound { false };
    bool auto_post { false };
    bool vr_haptics { false };
    bool popup_mode { false };
    bool prompts_to_wrist { false };
    bool vr_hand_notify { false };
    std::int32_t region_offset_min { 0 };
    bool can_capture { false };
    bool operator==(PanelScreenModel const&) const = default;
};

/// What the status sentence is made from: the sentence stays while this does.
struct StatusLineKey {
    CapturePhase phase { CapturePhase::Idle };
    Lang lang { Lang::Ja };
    bool camera_autostart { false };
    /// Armed with a window still open: its minutes left, rounded up; else 0.
    std::uint64_t minutes_left { 0 };
    std::string slot_state;
    std::optional<std::uint64_t> next_start;
    std::int32_t region_offset_min { 0 };
    bool operator==(StatusLineKey const&) const = default;
};

StatusLineKey status_line_key(VrStatusView const& status);

struct SpatialPanel;

/// The panel model's upkeep of one VR tick, once the drawing thread has been started: the
/// status sentence, the staged clip's poster (read on a thread "vr-staged-poster" of its
/// own, the answer taken without waiting), the review page opened when a clip becomes
/// ready while the panel is on and closed when none waits, and the status copies.
void panel_screen_model(SpatialPanel& panel, VrStatusView const& status, std::uint64_t now_ms);

/// The status sentence of the panel and whether it is about capturing.
std::pair<std::string, bool> panel_status_line(VrStatusView const& status);

}
