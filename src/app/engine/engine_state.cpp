// SPDX-License-Identifier: MIT
#include "app/engine/engine_state.h"

#include "app/engine/settings_changes.h"

#include <algorithm>
#include <utility>

namespace velmarin {

// Carries out the changes to the engine state that must keep several fields in step, such as the
// status error with its flag or the retake record with the capture. The functions work on a
// reference and take no lock, so the caller holds the state lock around each call. They save no
// settings and remove no files themselves; what the caller may have to finish comes back as a
// return value, such as the staged clip.
void NearbyState::note_presence(std::string instance_key, std::uint64_t at_ms)
{
    last_presence = Presence { std::move(instance_key), at_ms };
}

void NearbyState::forget_presence() { last_presence.reset(); }

// The insert reports true only for an id not yet in the set, so a second call with the same id
// gives false.
bool NearbyState::see_invite(std::string const& id) { return seen_invites.insert(id).second; }

void NearbyState::sign_out() { *this = {}; }

std::optional<CaptureReady> drop_staged_clip(EngineState& state)
{
    auto staged = state.capture.clear();
    state.capture_flow.drop_preview();
    return staged;
}

void note_posted_clip(EngineState& state, CaptureSlot const& target, std::optional<std::string> clip_id)
{
    // A first clip or a missing id also clears an older record, so a retake can't replace the
    // wrong clip.
    if (clip_id && !target.first)
        state.slot = RetakeRecord { target, std::move(*clip_id) };
    else
        state.slot.reset();
}

void note_clip_sent_on(EngineState& state) { state.slot.reset(); }

void choose_retake_target(EngineState& state, CaptureSlot target, std::string clip_id)
{
    state.slot = RetakeRecord { std::move(target), std::move(clip_id) };
}

void note_recording_started(EngineState& state) { state.slot.reset(); }

void forget_uploaded(EngineState& state, CaptureSlot const& slot)
{
    state.slot.reset();
    state.onboarding.stop_send_check();
    if (state.moment && state.moment->day == slot.day) {
        auto& moment = *state.moment;
        // `now` may already be a later slot than the deleted clip's, so it is un-posted only when
        // the slots match.
        if (!slot.first && moment.now.slot == slot.slot)
            moment.now.posted = false;
        if (moment.current && moment.current->slot == slot.slot)
            moment.current->posted = false;
        std::erase(moment.posted_slots, slot.slot);
    }
    if (!slot.first)
        state.world_nudge.allow_late_now(slot.day);
    // Re-arming is skipped while a clip is staged or being recorded, so that capture is not lost.
    if (!state.capture.holds<CaptureReady>() && !state.capture.holds<CaptureRecording>())
        state.capture.rearm(slot, true);
    clear_status_error(state);
}

void note_kept_clip_carried(EngineState& state) { state.kept_clip.reset(); }

bool discard_kept_clip(EngineState& state)
{
    // The carry is still using this clip's files, so the record must stay until it ends.
    if (state.first_clip_carry_active)
        return false;
    state.kept_clip.reset();
    state.onboarding.drop_event();
    finish_first_run(state.settings);
    return true;
}

void note_interval_choice(EngineState& state, std::uint32_t minutes)
{
    // The flag tells a chosen interval from the default: 0 is stored as 60 with false, 30 as 30
    // with true, and 60 as 60 with true.
    if (state.moment)
        state.moment->interval = IntervalInfo { minutes == 0 ? 60u : minutes, minutes != 0 };
}

bool forget_account(EngineState& state)
{
    sign_out(state.settings);
    state.account_state.sign_out();
    forget_analytics(state.analytics);
    state.capture_flow.forget_last_clip();
    state.slot.reset();
    state.onboarding.sign_out();
    state.guide.restart();
    (void)state.capture.clear();
    state.nearby.sign_out();
    // Empties the kept clip and learns in the same step whether there was one.
    bool const dropped_kept_clip = std::exchange(state.kept_clip, std::nullopt).has_value();
    state.kept_carry_pending = false;
    if (state.moment)
        state.moment->locale.reset();
    return dropped_kept_clip;
}

void put_status_message(EngineState& state, std::string text, bool warn)
{
    state.message = std::move(text);
    state.message_warn = warn;
    clear_status_error(state);
}

void put_status_error(EngineState& state, std::string text, ClearsOnPoll clears_on_poll)
{
    state.error = std::move(text);
    state.error_clears_on_poll = clears_on_poll == ClearsOnPoll::Yes;
}

void clear_status_error(EngineState& state)
{
    state.error.reset();
    state.error_clears_on_poll = false;
}

void clear_status_error_after_poll(EngineState& state)
{
    if (state.error_clears_on_poll)
        clear_status_error(state);
}

void note_vr_result(EngineState& state, VrResultNotice::Notice notice)
{
    // The number rises even when the same notice repeats, so two equal notices can be told apart:
    // the first gets 1, the next 2.
    std::uint64_t const seq = state.vr_result_notice ? state.vr_result_notice->seq + 1 : 1;
    state.vr_result_notice = VrResultNotice { .seq = seq, .notice = std::move(notice) };
}

bool keep_capture_link_token(EngineState& state, std::string token)
{
    auto const* target = state.capture.target();
    if (!target)
        return false;
    state.capture_link_token = CaptureLinkToken { std::move(token), target->day, target->slot };
    return true;
}

bool use_capture_link_token(EngineState& state, std::string_view token)
{
    auto const& kept = state.capture_link_token;
    auto const* target = state.capture.target();
    // A matching token is not enough: once the capture is aimed at another day or slot, the link
    // is refused and the token stays kept.
    if (!kept || kept->token != token || !target || target->day != kept->day || target->slot != kept->slot)
        return false;
    // Cleared on success, so the same link works once.
    state.capture_link_token.reset();
    return true;
}

}
