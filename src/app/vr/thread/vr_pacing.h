// SPDX-License-Identifier: MIT
// How fast the VR loop ticks while connected, and the wait between two ticks.
#pragma once

#include <cstdint>
#include <functional>

namespace velmarin {

/// What the connection's state says about the player's activity in VR.
struct VrPaceInputs {
    /// A hand hovers over or presses one of the program's overlays.
    bool pointing { false };
    bool panel_shown { false };
    /// The shown panel is being grabbed, glides, its web panel is in use, or a hand aims at it.
    bool panel_busy { false };
    bool wrist_moving { false };
    bool wrist_active { false };
    /// The compositor drops frames (the reduced-rate window is open).
    bool strained { false };
};

/// Ticks a second: 90 while busy and lively (45 when strained), 45 when only lively, 30
/// otherwise.
int vr_tick_rate(VrPaceInputs const& inputs);

/// The absolute tick schedule: each target is the previous plus one period; a tick that is
/// late starts the schedule again from now instead of catching up.
class VrPacer {
public:
    /// `now_us`: microseconds of a monotonic clock. `wait_us`: blocks for that long.
    VrPacer(std::function<std::int64_t()> now_us, std::function<void(std::int64_t)> wait_us);
    /// Waits until the next tick of a schedule at `rate` ticks a second is due. The first
    /// call ever returns at once.
    void pace(int rate);

private:
    std::function<std::int64_t()> m_now_us;
    std::function<void(std::int64_t)> m_wait_us;
    bool m_ticked { false };
    std::int64_t m_target_us { 0 };
};

}
