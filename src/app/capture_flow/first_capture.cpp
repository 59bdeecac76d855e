// SPDX-License-Identifier: MIT
// The first capture of a new player.
#include "app/capture_flow/first_capture.h"

#include "app/engine/engine_analytics.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"

#include <array>
#include <limits>

namespace velmarin {

namespace {

// Decides from the onboarding flags whether a signed-out player may have a first capture, and
// brings the capture state in line with that. arm_first_capture does its work under one lock: it
// asks first_capture_allowed, then drops a held slot, arms one built by first_capture_slot, or
// changes nothing. Status, analytics and the prompt, which takes its words from the two tables,
// follow once the lock is released.
constexpr std::array<std::string_view, 4> first_capture_titles {
    "最初の 1 本、撮ってみよう 📸",
    "Try your first clip 📸",
    "첫 클립을 찍어 봐요 📸",
    "來拍第一支影片吧 📸",
};
// Must keep the language order of the titles: both are indexed by the value of current_lang(), and
// at() throws for a value past the fourth entry.
constexpr std::array<std::string_view, 4> first_capture_bodies {
    "VRChat のカメラでシャッターを押すだけ",
    "Just press the shutter on the VRChat camera",
    "VRChat 카메라로 셔터만 누르면 돼요",
    "只要用 VRChat 相機按下快門",
};

// Stops at the largest value instead of wrapping, which would turn a far deadline into one long
// past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}

bool first_capture_allowed(EngineState const& state)
{
    auto const flags = onboarding_flags(state);
    bool const asked = flags.want_event || (flags.first_session && !flags.login_present);
    return !flags.paired && !flags.login_waiting && !flags.invite && !flags.kept_clip && flags.vrchat_checked && !flags.first_run_done
        && flags.server_ready && flags.vrchat_running && asked;
}

CaptureSlot first_capture_slot(std::string day, std::uint64_t now_ms)
{
    CaptureSlot slot;
    slot.day = std::move(day);
    slot.slot = "first";
    slot.kind = SlotKind::Hourly;
    // With now_ms at 1'000'000, both the deadline and auto_until become 1'900'000; first_run_pass
    // clears the slot once auto_until is reached.
    slot.deadline = saturating_add(now_ms, first_capture_ms);
    slot.first = true;
    slot.local = true;
    slot.auto_from = now_ms;
    slot.auto_until = saturating_add(now_ms, first_capture_ms);
    return slot;
}

void arm_first_capture(Engine& engine)
{
    // Both take the state lock themselves.
    std::string const day = today_key(engine);
    std::uint64_t const now = server_now_ms(engine);
    bool dropped = false;
    bool armed = false;
    bool prompt = false;
    {
        auto state = lock_state(engine);
        bool const allowed = first_capture_allowed(*state);
        // A held capture that is not local, or is local and still allowed, is left alone.
        if (auto const* held = state->capture.get_if<CaptureArmed>()) {
            if (held->target.local && !allowed) {
                (void)state->capture.clear(); // an armed capture holds no clip
                dropped = true;
            }
        } else if (state->capture.holds<CaptureIdle>() && !state->onboarding.event_expired && allowed) {
            state->capture.arm(first_capture_slot(day, now));
            armed = true;
            // note_first_capture_prompted tells whether the prompt was already noted, so a slot
            // armed again in the same run comes without it.
            prompt = !state->onboarding.note_first_capture_prompted();
        }
    }
    if (dropped)
        emit_status(engine);
    if (!armed)
        return;
    track_analytics_event(engine, "first_capture_armed", { { "when", "first_run" } });
    emit_status(engine);
    if (prompt) {
        auto const lang = static_cast<std::size_t>(current_lang());
        capture_prompt(engine, first_capture_titles.at(lang), first_capture_bodies.at(lang), false, 0);
    }
}

}
