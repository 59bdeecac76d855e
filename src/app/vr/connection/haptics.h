// SPDX-License-Identifier: MIT
// Controller vibrations through the program's one haptic output action: immediate pulses
// (the laser's hover tick, at most one per 30 ms per hand) and a queue of timed pulses for
// confirmations and patterns, sent at the end of every tick. Every vibration runs at
// 160 Hz; at most one both-hands vibration goes out per tick.
#pragma once

#include "app/vr/common/haptic_pulse.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velmarin {

struct VrConnection;

namespace vr {

/// The hands a queued vibration goes to.
enum class HapticTarget : std::uint8_t {
    BothHands = 0,
    OneHand = 1,
};

/// A queued vibration.
struct HapticEntry {
    HapticTarget target { HapticTarget::BothHands };
    /// 0 left, 1 right (one hand only).
    std::uint8_t hand { 0 };
    /// Milliseconds of the connection's clock.
    std::int64_t due { 0 };
    float duration_s { 0 };
    float amplitude { 0 };
    bool operator==(HapticEntry const&) const = default;
};

/// The frequency of every vibration.
inline constexpr float haptic_frequency_hz = 160.0F;

/// What a connection keeps of its vibrations.
struct HapticState {
    /// The `vr_haptics` setting as of this tick's engine view.
    bool enabled { false };
    /// In the order of insertion.
    std::vector<HapticEntry> queue;
    /// The last immediate pulse per hand (0: never).
    std::int64_t last_pulse[2] {};
};

/// Queues `count` confirmations for both hands, due at now, now + 200 ms, now + 400 ms ...,
/// each 0.1 s at amplitude 0.6; nothing when haptics are off.
void buzz(VrConnection& connection, std::uint8_t count, std::int64_t now);

/// Queues one vibration of `hand` per pulse, due at now plus its offset; nothing when
/// haptics are off or the pattern is empty.
void queue_haptic_pattern(VrConnection& connection, std::uint8_t hand, std::span<HapticPulse const> pattern, std::int64_t now);

/// Vibrates `hand` at once, unless haptics are off, the hand index is 2 or more, or the
/// hand's last pulse was less than 30 ms ago. Without the input interface or the action
/// handles nothing vibrates, but the pulse still counts for the 30 ms.
void pulse_haptic(VrConnection& connection, std::uint8_t hand, float duration_s, float amplitude, std::int64_t now);

/// Sends the queued vibrations due at `now` in their order (only the first both-hands one)
/// and keeps the others; without the input interface the due ones are dropped.
void drain_haptics(VrConnection& connection, std::int64_t now);

}

}
