// SPDX-License-Identifier: MIT
#include "app/engine/onboarding_state.h"

namespace velmarin {

// Applies the onboarding and guide transitions as plain field writes, so the rules lie in which
// fields an operation touches and which it leaves. Several marks report what they replaced,
// letting a caller test and set in one call. A login runs through login_redeemed, then
// set_landing, with landing_pending true in between.
void OnboardingState::ask_for_event()
{
    want_event = true;
    event_expired = false;
}

void OnboardingState::drop_event() { want_event = false; }

void OnboardingState::settle_event()
{
    want_event = false;
    event_expired = false;
}

// Leaves want_event as it was, so an event can be wanted and lapsed at once.
void OnboardingState::expire_event() { event_expired = true; }

bool OnboardingState::note_vrchat_looked() { return std::exchange(vrchat_looked, true); }

bool OnboardingState::note_first_launch(bool first)
{
    if (first_launch_noted)
        return true;
    // Only the run's first call weighs `first`; later calls return above and cannot turn
    // first_session on.
    first_launch_noted = true;
    if (first)
        first_session = true;
    return false;
}

void OnboardingState::note_first_run_view_sent() { first_run_view_sent = true; }

bool OnboardingState::note_first_capture_prompted() { return std::exchange(first_capture_prompted, true); }

void OnboardingState::clear_just_connected() { just_connected = false; }

void OnboardingState::desktop_meta_done(std::uint64_t now_mono, bool ready)
{
    desktop_meta_tried = true;
    desktop_checked = true;
    last_desktop_meta_at = now_mono;
    // Only raises the flag: a later request that ends without `ready` leaves server_ready true.
    if (ready)
        server_ready = true;
}

void OnboardingState::set_can_launch_vrchat(bool can_launch) { can_launch_vrchat = can_launch; }

void OnboardingState::keep_open_target(std::string path) { pending_open_target = std::move(path); }

// Moving out of an optional would leave it engaged, so the exchange with nullopt is what empties
// it.
std::optional<std::string> OnboardingState::take_open_target() { return std::exchange(pending_open_target, std::nullopt); }

void OnboardingState::keep_invite_code(std::string code) { invite_code = std::move(code); }

void OnboardingState::forget_link_requests()
{
    pending_open_target.reset();
    invite_code.reset();
}

void OnboardingState::login_redeemed()
{
    invite_code.reset();
    want_event = false;
    landing_pending = true;
    just_connected = true;
}

void OnboardingState::set_landing(std::optional<LandingInfo> info)
{
    landing = std::move(info);
    landing_pending = false;
}

void OnboardingState::clear_landing() { landing.reset(); }

void OnboardingState::set_guide_done(GuideDone done) { guide_done = done; }

void OnboardingState::watch_send(std::string clip_id, std::uint64_t now_mono)
{
    guide_watch_clip = std::move(clip_id);
    guide_watch_since = now_mono;
}

void OnboardingState::stop_send_check() { guide_watch_clip.reset(); }

void OnboardingState::first_clip_sent(std::uint64_t now_mono)
{
    guide_watch_clip.reset();
    guide_done = GuideDone::Done;
    guide_done_at = now_mono;
}

bool OnboardingState::trial_notice_due(std::string const& today)
{
    // An empty trial_notice_day differs from any string, so the first call is due; repeating the
    // same day gives false.
    bool const due = trial_notice_day != today;
    trial_notice_day = today;
    return due;
}

void OnboardingState::sign_out()
{
    guide_done = GuideDone::Unknown;
    guide_watch_clip.reset();
    guide_done_at.reset();
}

// Keeps the start of a stay: in a world at 1000 and again at 6000 leaves 1000.
void GuideState::follow_world(bool in_world, std::uint64_t now)
{
    if (!in_world)
        in_world_since.reset();
    else if (!in_world_since)
        in_world_since = now;
}

void GuideState::mark_osc_step_shown() { osc_step_shown = true; }

bool GuideState::take_osc_toast() { return !std::exchange(osc_toast_shown, true); }

bool GuideState::take_send_check(std::uint64_t now, std::uint64_t interval_ms)
{
    // A refused call leaves the mark alone, so polling does not delay the check: after 10000 with
    // a 5000 ms interval, 14999 is refused and 15000 passes. `now` must not precede the mark, as
    // the unsigned difference would wrap.
    if (guide_last_check && now - *guide_last_check < interval_ms)
        return false;
    guide_last_check = now;
    return true;
}

bool GuideState::set_shown(bool shown) { return std::exchange(guide_shown_last, shown) != shown; }

bool GuideState::set_nav_step(std::uint8_t step) { return std::exchange(guide_nav_step, step) != step; }

bool GuideState::set_world_phase(std::uint8_t phase) { return std::exchange(guide_world_phase, phase) != phase; }

void GuideState::restart()
{
    // Saved first because the assignment below resets every field to its default.
    bool const toast_shown = osc_toast_shown;
    *this = GuideState {};
    osc_toast_shown = toast_shown;
}

}
