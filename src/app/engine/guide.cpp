// SPDX-License-Identifier: MIT
#include "app/engine/guide.h"

#include "app/engine/status.h"

#include <variant>

namespace velmarin {

namespace {

// The "done" cue stays this long after the first clip was posted.
constexpr std::uint64_t done_cue_seconds = 180;
// OSC counts as off when the search found no OSCQuery service this long after the log began.
constexpr std::uint64_t osc_off_after_seconds = 25;

// Whole seconds from `at` to `now`; 0 when `at` lies ahead.
std::uint64_t seconds_since(std::uint64_t at, std::uint64_t now) { return now > at ? (now - at) / 1000 : 0; }

// Either sign is enough: the stored verdict Done, or a recorded finish time. A verdict of Unknown
// with no finish time counts as not finished here, although it also keeps `active` false in
// guide_conditions.
bool guide_finished(EngineState const& state) { return state.onboarding.guide_done == GuideDone::Done || state.onboarding.guide_done_at.has_value(); }

bool world_entered(EngineState const& state) { return state.session.vrc.world_ready || state.session.guide_world_ready; }

// With no world entry time the window is open. After that it works in whole seconds: 2999 ms gives
// t = 2 and is open, 3000 to 9999 ms is open only while OSC is still unjudged and an OSCQuery
// service is known, and from 10000 ms it is closed.
bool osc_check_window(EngineState const& state, std::uint64_t now)
{
    if (!state.guide.in_world_since)
        return true;
    std::uint64_t const t = seconds_since(*state.guide.in_world_since, now);
    if (t < 3)
        return true;
    return t < 10 && state.session.osc.judgement == OscJudgement::Unknown && state.session.oscquery.effective.has_value();
}

// A definite "off" or "on" from osc_status wins. The search is consulted only for other states,
// and needs at least one finished count in `searches`, no hold and a log start time; 24999 ms
// after that start still gives Unknown, 25000 ms gives Off.
GuideOsc guide_osc(EngineState const& state, std::uint64_t now)
{
    auto const status = osc_status(state, now);
    if (status.state == "off")
        return GuideOsc::Off;
    if (status.state == "on")
        return GuideOsc::On;
    // The search found no OSCQuery service for a while after the log began: VRChat's OSC
    // is most likely off.
    auto const& search = state.session.oscq_search;
    if (state.session.vrchat_running && world_entered(state) && !state.session.oscquery.effective && search.searches >= 1 && !search.hold
        && search.log_started_at)
        return seconds_since(*search.log_started_at, now) >= osc_off_after_seconds ? GuideOsc::Off : GuideOsc::Unknown;
    return GuideOsc::Unknown;
}

// Rule 8's step: whether OSC is settled, then whether the camera is open.
GuideStep osc_or_camera_step(GuideConditions const& c)
{
    if (c.osc == GuideOsc::Unknown && c.osc_check_window)
        return GuideStep::OscCheck;
    if (c.osc == GuideOsc::On)
        return c.camera == CameraState::Open ? GuideStep::Shutter : GuideStep::Camera;
    return GuideStep::Osc;
}

// Emphasis is 0 or 1 here, so the result can't be mistaken for `none()`, which uses 2.
GuideCue cue_for(GuideConditions const& c, GuideStep step)
{
    bool const emphasis = c.camera == CameraState::Open || c.capturing || step == GuideStep::Shutter
        || step == GuideStep::Recording || step == GuideStep::Send;
    return { static_cast<std::uint8_t>(emphasis ? 1 : 0), c.world_loaded, c.osc, step };
}

}

char const* guide_step_word(GuideStep step)
{
    switch (step) {
    case GuideStep::Launch:
        return "launch";
    case GuideStep::OscCheck:
        return "osc_check";
    case GuideStep::Osc:
        return "osc";
    case GuideStep::Camera:
        return "camera";
    case GuideStep::Shutter:
        return "shutter";
    case GuideStep::Recording:
        return "recording";
    case GuideStep::Send:
        return "send";
    case GuideStep::Done:
        return "done";
    }
    return "launch";
}

GuideConditions guide_conditions(EngineState const& state, std::uint64_t now)
{
    GuideConditions c;
    // An Unknown `guide_done` also keeps the guide inactive, so no step cue appears until the
    // account's answer has settled it as NotDone.
    c.active = signed_in(state) && !state.onboarding.landing_pending && state.settings.guide_overlay
        && state.onboarding.guide_done == GuideDone::NotDone && !state.onboarding.guide_done_at;
    c.vrchat_running = state.session.vrchat_running;
    c.capturing = state.capture.holds<CaptureRecording>();
    c.awaiting_send = state.capture.holds<CaptureReady>() || state.onboarding.guide_watch_clip.has_value();
    c.osc_check_window = osc_check_window(state, now);
    c.in_world = state.session.vrchat_running && world_entered(state);
    c.world_loaded = state.guide.osc_step_shown;
    c.osc = guide_osc(state, now);
    c.camera = state.session.camera.state;
    return c;
}

GuideCue guide_cue(EngineState const& state, std::uint64_t now)
{
    if (!state.settings.guide_overlay || !signed_in(state))
        return GuideCue::none();
    GuideConditions const c = guide_conditions(state, now);
    // This comes before the `active` test because a set `guide_done_at` makes `active` false. At
    // 179999 ms the Done cue still shows; at 180000 ms control falls through to that test and ends
    // with no cue.
    if (auto done_at = state.onboarding.guide_done_at; done_at && seconds_since(*done_at, now) < done_cue_seconds) {
        if (!c.vrchat_running)
            return GuideCue::none();
        bool const emphasis = c.camera == CameraState::Open || c.capturing;
        return { static_cast<std::uint8_t>(emphasis ? 1 : 0), c.world_loaded, c.osc, GuideStep::Done };
    }
    if (!c.active)
        return GuideCue::none();
    // A waiting clip outranks recording and needs neither VRChat running nor a world, unlike the
    // steps below.
    if (c.awaiting_send)
        return cue_for(c, GuideStep::Send);
    if (c.capturing)
        return c.in_world ? cue_for(c, GuideStep::Recording) : GuideCue::none();
    if (!c.vrchat_running || !c.in_world)
        return GuideCue::none();
    return cue_for(c, osc_or_camera_step(c));
}

// Unlike guide_cue, this ignores `active`, the overlay setting and `in_world`, so the web UI gets
// a step even while no cue is shown.
GuideStep guide_state_step(EngineState const& state, std::uint64_t now)
{
    if (guide_finished(state))
        return GuideStep::Done;
    GuideConditions const c = guide_conditions(state, now);
    if (c.awaiting_send)
        return GuideStep::Send;
    if (c.capturing)
        return GuideStep::Recording;
    if (c.vrchat_running)
        return osc_or_camera_step(c);
    return GuideStep::Launch;
}

}
