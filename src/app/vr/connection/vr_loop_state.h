// SPDX-License-Identifier: MIT
// What the VR loop keeps in the connection from one tick to the next: the compositor
// strain watch, the server's liveness check, the worn detection, the engine view and its
// refresh, the dashboard, the tick's device poses and the mailbox's take, and the counters
// tests read.
#pragma once

#include "app/engine/vr_shared.h"
#include "app/vr/common/shortcut_press.h"
#include "app/vr/engine_link/vr_engine_view.h"
#include "app/vr/openvr/records.h"

#include <array>
#include <cstdint>

namespace velmarin::vr {

/// The worn state last written to the log.
enum class WornLogged : std::uint8_t {
    NotWorn,
    Worn,
    /// Nothing logged yet on this connection: the first decision is not logged.
    Unknown,
};

/// The compositor strain watch: two one-second windows in a row with at least 3 dropped
/// frames each run the panel at 45 ticks a second for 10 seconds.
struct StrainWatch {
    bool armed { false };
    std::int64_t checked_at { 0 };
    std::uint32_t previous_dropped { 0 };
    bool previous_known { false };
    std::uint8_t streak { 0 };
    /// The reduced rate holds while the connection's clock is below it.
    std::int64_t reduced_until { 0 };
};

/// The worn detection: worn stays true through 2,499 ms without use.
struct WornWatch {
    bool worn { false };
    bool idle_armed { false };
    std::int64_t idle_since { 0 };
    WornLogged logged { WornLogged::Unknown };
};

/// What the loop found of the three controller bindings this tick (fired this tick).
struct ShortcutPresses {
    ShortcutPressState panel_toggle {};
    ShortcutPressState palm_button {};
    ShortcutPressState hand_notify_button {};
    bool panel_toggle_fired { false };
    bool palm_button_fired { false };
    bool hand_notify_fired { false };
};

struct VrLoopState {
    StrainWatch strain {};
    /// The reduced rate is in force this tick (the thread's pace reads it).
    bool strained { false };
    std::int64_t liveness_checked_at { 0 };
    WornWatch wear {};
    bool dashboard_open { false };
    bool dashboard_was_open { false };
    /// The last re-send of the dashboard's picture.
    std::int64_t dashboard_resent_at { 0 };

    /// The engine view, valid once `has_view` is set.
    VrEngineView view {};
    bool has_view { false };
    std::int64_t view_at { 0 };
    std::uint64_t view_counter { 0 };
    bool first_tick_done { false };
    std::int64_t overlay_events_drained_at { 0 };

    /// This tick's device poses, and the head's when its pose is valid.
    std::array<openvr::TrackedDevicePose, openvr::max_tracked_devices> poses {};
    bool head_valid { false };
    openvr::Matrix34 head {};
    /// This tick's take of the mailbox.
    VrTickIntake intake {};
    ShortcutPresses shortcuts {};

    /// Test hook: how often the loop took the engine lock.
    std::uint64_t engine_lock_takings { 0 };
};

}
