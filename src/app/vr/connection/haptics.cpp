// SPDX-License-Identifier: MIT
#include "app/vr/connection/haptics.h"

#include "app/vr/connection/vr_connection.h"

#include <algorithm>

namespace velmarin::vr {

namespace {

constexpr std::int64_t buzz_spacing_ms = 200;
constexpr float buzz_duration_s = 0.1F;
constexpr float buzz_amplitude = 0.6F;
constexpr std::int64_t pulse_spacing_ms = 30;
// The input source of "no device": both hands.
constexpr openvr::Handle no_device = 0;

// The haptic action and the input source of `hand` (2 or more: no device), when the
// connection has the interface and the handles.
void vibrate(VrConnection const& connection, std::uint8_t hand, float duration_s, float amplitude, bool both_hands)
{
    if (!connection.actions || !connection.input_table.present())
        return;
    openvr::Handle source = no_device;
    if (!both_hands && hand < 2) {
        auto const& restricted = hand == 0 ? connection.left_hand : connection.right_hand;
        // Without the hand's source the vibration would reach both hands: none is sent.
        if (!restricted)
            return;
        source = *restricted;
    }
    openvr::call(connection.input_table, openvr::input::trigger_haptic_vibration_action, openvr::skipped, connection.actions->haptic,
        0.0F, duration_s, haptic_frequency_hz, amplitude, source);
}

}

void buzz(VrConnection& connection, std::uint8_t count, std::int64_t now)
{
    auto& haptics = connection.haptics;
    if (!haptics.enabled)
        return;
    for (std::uint8_t i = 0; i < count; ++i)
        haptics.queue.push_back({ HapticTarget::BothHands, 0, now + i * buzz_spacing_ms, buzz_duration_s, buzz_amplitude });
}

void queue_haptic_pattern(VrConnection& connection, std::uint8_t hand, std::span<HapticPulse const> pattern, std::int64_t now)
{
    auto& haptics = connection.haptics;
    if (!haptics.enabled)
        return;
    for (auto const& pulse : pattern)
        haptics.queue.push_back({ HapticTarget::OneHand, hand, now + static_cast<std::int64_t>(pulse.offset_ms), pulse.duration_s, pulse.amplitude });
}

void pulse_haptic(VrConnection& connection, std::uint8_t hand, float duration_s, float amplitude, std::int64_t now)
{
    auto& haptics = connection.haptics;
    if (hand >= 2 || !haptics.enabled)
        return;
    auto& last = haptics.last_pulse[hand];
    if (last != 0 && now - last < pulse_spacing_ms)
        return;
    last = now == 0 ? 1 : now;
    vibrate(connection, hand, duration_s, amplitude, false);
}

void drain_haptics(VrConnection& connection, std::int64_t now)
{
    auto& queue = connection.haptics.queue;
    if (queue.empty())
        return;
    bool both_sent = false;
    // The due entries go out in order; the others close up, keeping theirs.
    auto kept = queue.begin();
    for (auto& entry : queue) {
        if (entry.due > now) {
            *kept++ = entry;
            continue;
        }
        if (entry.target == HapticTarget::BothHands) {
            if (both_sent)
                continue;
            both_sent = true;
            vibrate(connection, 0, entry.duration_s, entry.amplitude, true);
        } else {
            vibrate(connection, entry.hand, entry.duration_s, entry.amplitude, false);
        }
    }
    queue.erase(kept, queue.end());
}

}
