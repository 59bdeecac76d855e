// SPDX-License-Identifier: MIT
#include "app/engine/status.h"

#include "core/json_writer.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace velmarin {

namespace {

// Turns the engine's state into the status JSON that the pages receive. snapshot_of copies the
// state into a StatusSnapshot while its caller holds the state lock, asking the small judging
// functions for the derived values, and status_json later writes that copy without touching the
// engine. build_status stops at the snapshot, while emit_status also serializes it and pushes it.
// Both read the clocks and the hotkey word before they take the lock. The ticket that emit_status
// draws in the same hold as its snapshot gives the push its place in the order.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    // The test subtracts from the maximum instead of adding, so it cannot wrap itself. With b =
    // 30'000, an a above the maximum minus 30'000 gives the maximum.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The day of the stored moment, when one is stored.
std::optional<std::string> stored_moment_day(EngineState const& state)
{
    if (!state.moment)
        return std::nullopt;
    return state.moment->day;
}

// The moment's next start, else the end of its current slot.
std::optional<std::uint64_t> stored_moment_next_start(EngineState const& state)
{
    if (!state.moment)
        return std::nullopt;
    if (state.moment->next_start)
        return state.moment->next_start;
    // A running slot's end stands in only when no next start is known, so a moment that has both
    // gives the next start.
    if (state.moment->current)
        return state.moment->current->end;
    return std::nullopt;
}

// Used by both moment_json and status_json, so a change to the shape here reaches both outputs.
// The keys named here are written whether or not their value is present.
void write_moment(JsonWriter& out, Moment const& moment)
{
    out.begin_object();
    out.key("day").text(moment.day);
    out.key("active");
    out.optional(moment.active, [&](SlotStatus const& active) { serialize_slot_status(active, out); });
    out.key("now");
    serialize_slot_status(moment.now, out);
    out.key("posted_slots");
    out.begin_array();
    for (auto const& slot : moment.posted_slots)
        out.text(slot);
    out.end_array();
    out.key("server_now").optional_number(moment.server_now);
    out.key("first_capture");
    out.optional(moment.first_capture, [&](FirstCaptureSlot const& first) {
        out.begin_object();
        out.key("slot").text(first.slot);
        out.key("until").number(first.until);
        out.end_object();
    });
    out.key("region").optional_text(moment.region);
    out.key("region_offset_min").optional_number(moment.region_offset_min);
    // No key is written before this call, unlike for the values around it, so the helper has to
    // bring its own.
    json_write_now_window(out, moment.now_window);
    out.key("locale").optional_text(moment.locale);
    out.key("interval");
    out.optional(moment.interval, [&](IntervalInfo const& interval) {
        out.begin_object();
        out.key("minutes").number(interval.minutes);
        out.key("notify").boolean(interval.notify);
        out.end_object();
    });
    out.key("current");
    out.optional(moment.current, [&](CurrentSlot const& current) {
        out.begin_object();
        out.key("slot").text(current.slot);
        out.key("start").number(current.start);
        out.key("end").number(current.end);
        out.key("deadline").number(current.deadline);
        out.key("posted").boolean(current.posted);
        out.key("notify_at").optional_number(current.notify_at);
        out.key("window_ends_at").optional_number(current.window_ends_at);
        out.end_object();
    });
    out.key("next_start").optional_number(moment.next_start);
    out.key("now_starts_at").optional_number(moment.now_starts_at);
    out.end_object();
}

}

// Gives a copy of the stored moment as it is, with no field adjusted to the current time.
std::optional<Moment> moment_view(std::optional<Moment> const& stored)
{
    return stored;
}

// A missing moment becomes the JSON null, so the result is a JSON value in either case.
std::string moment_json(std::optional<Moment> const& moment)
{
    JsonWriter out;
    if (moment)
        write_moment(out, *moment);
    else
        out.null();
    return out.take();
}

// Reads the state it is given without locking, so the caller holds the lock. The result is both
// kept in the snapshot and passed to onboarding_screen, which takes most of its decisions from it.
OnboardingFlags onboarding_flags(EngineState const& state)
{
    OnboardingFlags flags;
    // A sign-in whose landing is still pending does not count as paired, which keeps
    // onboarding_screen from answering "home" until the landing is over.
    flags.paired = signed_in(state) && !state.onboarding.landing_pending;
    flags.first_run_done = state.settings.first_run == FirstRun::Done;
    flags.first_session = state.onboarding.first_session;
    flags.want_event = state.onboarding.want_event;
    // Both checks must have been made. Until then "not running" could simply mean "not looked
    // yet", and onboarding_screen answers "loading" instead of judging vrchat_running.
    flags.vrchat_checked = state.onboarding.vrchat_looked && state.onboarding.desktop_checked;
    flags.vrchat_running = state.session.vrchat_running;
    flags.server_ready = state.onboarding.server_ready;
    flags.kept_clip = state.kept_clip.has_value();
    flags.invite = state.onboarding.invite_code.has_value();
    flags.login_present = state.login_session.login.has_value();
    flags.login_waiting = login_in_progress(state.login_session.login);
    return flags;
}

// The first matching test wins, so the order is the priority. A login in progress together with an
// invitation gives "waiting", and the invitation shows only once that login no longer waits.
char const* onboarding_screen(OnboardingFlags const& flags, EngineState const& state)
{
    if (flags.paired)
        return "home";
    if (flags.login_waiting)
        return "waiting";
    if (flags.invite)
        return "invite";
    if (flags.kept_clip)
        return "done";
    if (!flags.vrchat_checked)
        return "loading";
    // The event screen needs an unfinished first run, a ready server and a running VRChat. One of
    // these missing leads to "login", even when want_event is set.
    if (state.settings.first_run == FirstRun::Done || !flags.server_ready || !flags.vrchat_running)
        return "login";
    if (flags.want_event)
        return "event";
    // Reached only when the event was not asked for. A first session with no login record still
    // gets "event", while a later session, or a login record that is no longer waiting, gets
    // "login".
    if (!flags.first_session || flags.login_present)
        return "login";
    return "event";
}

// Camera, next start and quick wait are filled in before the checks, so the early returns carry
// them too. The tests then run from the outermost obstacle inwards, and enabled is set to true
// only for an armed capture.
CaptureNowStatus capture_state_words(EngineState const& state)
{
    CaptureNowStatus words;
    words.camera = state.session.camera.state;
    words.next_start = stored_moment_next_start(state);
    words.quick_wait = state.capture_flow.camera_wait().has_value();
    auto const* target = state.capture.target();
    // A local target lifts the need to sign in. Without an account, a missing target or one that
    // is not local gives "unpaired", and a local one goes on to the VRChat check.
    if (!signed_in(state) && (!target || !target->local)) {
        words.reason = "unpaired";
        return words;
    }
    if (!state.session.vrchat_running) {
        words.reason = "vrchat_off";
        return words;
    }
    // An idle capture is reported as "posted" without looking at what made it idle.
    if (state.capture.holds<CaptureIdle>())
        words.reason = "posted";
    else if (state.capture.holds<CaptureArmed>()) {
        words.reason = "ready";
        words.enabled = true;
    } else if (state.capture.holds<CaptureRecording>())
        words.reason = "recording";
    else
        words.reason = "staged";
    return words;
}

// Combines the judgement, the known port and the start failures into one word, with the strongest
// evidence first. Two flags go with it: the second value says that the start failed, the third
// that OSC is only likely off.
OscStatus osc_status(EngineState const& state, std::uint64_t now_mono)
{
    bool const usable = state.session.osc.judgement == OscJudgement::Usable;
    bool const port_known = state.session.oscquery.effective.has_value();
    bool const start_failure = state.session.osc.start_failure_text.has_value() || state.session.oscquery.osc_start_failed;
    // The off period overrides even a usable judgement. With off_until at 5'000, a now_mono of
    // 4'999 gives "off", and from 5'000 on the tests below decide.
    if (state.session.osc.off_until && now_mono < *state.session.osc.off_until)
        return { "off", start_failure && !usable, false };
    if (port_known && usable)
        return { "on", false, false };
    // Usable can still be true here when no port is known. The state is then "off", but the
    // failure is not reported as a failed start.
    if (start_failure)
        return { "off", !usable, false };
    if (port_known && state.session.osc.judgement == OscJudgement::Off)
        return { "off", false, false };
    // A guess counts only after the firmer tests have failed. An Off judgement without a known
    // port also falls through to here, and ends as "unknown" when likely_off is not set.
    if (state.session.osc.likely_off)
        return { "off", false, true };
    return { "unknown", false, false };
}

// Numbers the local day by shifting the server's milliseconds, cut to seconds, by the region's
// offset, or by nine hours when none is known. With no offset, 54'000'000 ms gives 54'000 + 32'400
// = 86'400 s and so "1", while one millisecond less gives 86'399 s and so "0".
std::string osc_hint_day_text(std::uint64_t server_now, std::optional<std::int32_t> region_offset_min)
{
    auto const seconds = static_cast<std::int64_t>(server_now / 1000);
    std::int64_t const offset = region_offset_min ? std::int64_t { *region_offset_min } * 60 : 32'400;
    std::int64_t const local = seconds + offset;
    // Integer division rounds towards zero, so a negative time with a remainder must go down one
    // more day. A server_now of 0 with an offset of -60 minutes gives -3'600 s, which divides to 0
    // and becomes day -1, whereas -86'400 s divides evenly and stays at -1.
    std::int64_t day = local / 86'400;
    if (local % 86'400 != 0 && local < 0)
        --day;
    return std::to_string(day);
}

// Compares the stored day as text, so it must have the form that osc_hint_day_text gives. The hint
// ends by itself when the local day changes, without the stored day being cleared, and a changed
// region offset can move that moment.
bool osc_hint_active(Settings const& settings, std::uint64_t server_now)
{
    return settings.osc_hint_day && !settings.osc_hint_dismissed
        && *settings.osc_hint_day == osc_hint_day_text(server_now, settings.region_offset_min);
}

// Gives whole minutes without a direction: a clock that is ahead and one that is behind by the
// same amount give the same number.
std::optional<std::uint64_t> skew_minutes(std::int64_t offset_ms)
{
    // The negation is done on the unsigned value, because negating the lowest std::int64_t as a
    // signed number would overflow.
    std::uint64_t const magnitude = offset_ms < 0 ? 0 - static_cast<std::uint64_t>(offset_ms) : static_cast<std::uint64_t>(offset_ms);
    // Exactly two minutes still counts as no skew, so the smallest number this function gives is
    // 2.
    if (magnitude <= 120'000)
        return std::nullopt;
    // Adding half a minute rounds to the nearest one: 149'999 ms gives 179'999 / 60'000 = 2, and
    // 150'000 ms gives 180'000 / 60'000 = 3.
    return saturating_add(magnitude, 30'000) / 60'000;
}

// The kind is given only while the current error has the very text recorded with the lens failure.
// A later error with another text therefore hides an old kind, even if lens_fail was left in
// place.
std::optional<LensFailKind> lens_fail_of(EngineState const& state)
{
    if (state.error && state.lens_fail && *state.error == state.lens_fail->text)
        return state.lens_fail->kind;
    return std::nullopt;
}

// Gives a copy of the last slot's record while that slot can still be retaken. server_now must be
// the service's time in milliseconds, since it is compared with the slot's deadline.
std::optional<RetakeRecord> retake_slot(EngineState const& state, std::uint64_t server_now)
{
    if (!state.slot)
        return std::nullopt;
    // A clip being recorded or waiting to be posted rules out a retake, while an idle or armed
    // capture goes on to the next tests.
    if (state.capture.holds<CaptureRecording>() || state.capture.holds<CaptureReady>())
        return std::nullopt;
    if (state.capture_flow.busy())
        return std::nullopt;
    auto const& slot = state.slot->slot;
    // A known deadline decides alone and is already over at its exact millisecond. Only without
    // one is the slot's day compared with the stored moment's day, and with no moment stored the
    // slot passes.
    if (slot.deadline) {
        if (server_now >= *slot.deadline)
            return std::nullopt;
    } else if (auto day = stored_moment_day(state); day && *day != slot.day) {
        return std::nullopt;
    }
    return state.slot;
}

namespace {

// The snapshot of `s`, read under the state lock; the times and the hotkey word were read
// before it was taken.
StatusSnapshot snapshot_of(Engine& engine, EngineState const& s, std::uint64_t local, std::uint64_t now_mono, std::string hotkey_state)
{
    StatusSnapshot snap;
    snap.hotkey_state = std::move(hotkey_state);
    snap.settings = s.settings;
    // The sign-in secrets are emptied in the snapshot's own copy, after the settings were
    // assigned, so they do not leave the lock with it. The engine's settings keep them.
    snap.settings.token.reset();
    snap.settings.token_dpapi.reset();
    snap.settings.pending_oauth.reset();
    // The same condition as in onboarding_flags. The two have to change together, or the pages
    // could be told "paired" with a screen other than "home".
    snap.paired = signed_in(s) && !s.onboarding.landing_pending;
    snap.account = s.account_state.account;
    auto const skew = clock_skew_ms(s.clock);
    // One server time serves both the OSC hint and the retake check, so the two judge the same
    // instant.
    auto const server_now = server_time_ms(local, skew);
    snap.osc_hint = osc_hint_active(s.settings, server_now);
    snap.vrchat_running = s.session.vrchat_running;
    snap.vrchat = s.session.vrc;
    snap.moment = moment_view(s.moment);
    snap.capture = s.capture.state();
    snap.preview = s.capture_flow.preview();
    snap.last_clip = s.capture_flow.last_clip();
    // retake_slot returns a copy, so moving the id out of it leaves the engine's record whole.
    if (auto record = retake_slot(s, server_now))
        snap.retake_clip = std::move(record->clip_id);
    snap.busy = s.capture_flow.busy();
    snap.message = s.message;
    snap.message_warn = s.message_warn;
    snap.error = s.error;
    snap.lens_fail = lens_fail_of(s);
    snap.analytics_id = s.analytics.analytics_id;
    snap.analytics_consent = s.analytics.analytics_consent;
    // Without an account this is false, so a signed-out user is not reported as a guest.
    snap.is_guest = s.account_state.account && s.account_state.account->is_guest;
    snap.trial = s.account_state.guest_trial;
    snap.guest_queued = s.guest_queue.size();
    snap.clock_offset_ms = skew;
    snap.lang = current_lang();
    snap.capture_now = capture_state_words(s);
    snap.osc = osc_status(s, now_mono);
    snap.update = s.update;
    // This takes the VR status lock while the state lock is held. Code that holds the VR lock must
    // therefore not wait for the state lock, or the two could block each other.
    snap.vr = *lock_vr_status(*engine.vr);
    snap.onboarding_flags = onboarding_flags(s);
    snap.first_session = s.onboarding.first_session;
    snap.pending_first = s.kept_clip;
    snap.oauth = s.login_session.login;
    snap.invite = s.onboarding.invite_code;
    snap.landing = s.onboarding.landing;
    snap.can_launch_vrchat = s.onboarding.can_launch_vrchat;
    // Needs the flags assigned above, so this line has to stay after them.
    snap.screen = onboarding_screen(snap.onboarding_flags, s);
    snap.want_event = s.onboarding.want_event;
    snap.event_expired = s.onboarding.event_expired;
    snap.server_ready = s.onboarding.server_ready;
    return snap;
}

}

// The caller must not hold the state lock, because this function asks the shell for the hotkey
// word and then takes the lock itself.
StatusSnapshot build_status(Engine& engine)
{
    auto const local = local_now_ms(engine);
    auto const now_mono = monotonic_now_ms(engine);
    // Read before the state lock: the shell is never called under it.
    auto hotkey = engine.app->hotkey_state_word();
    auto state = lock_state(engine);
    return snapshot_of(engine, *state, local, now_mono, std::move(hotkey));
}

namespace {

// The signed-in account, or null.
void write_account(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("account");
    out.optional(snap.account, [&](MeUser const& account) {
        out.begin_object();
        out.key("id").text(account.id);
        out.key("display_name").text(account.display_name);
        out.key("vrc_display_name").optional_text(account.vrc_display_name);
        out.key("is_guest").boolean(account.is_guest);
        out.end_object();
    });
}

// VRChat's current user and world as its log tells them.
void write_vrchat(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("vrchat");
    out.begin_object();
    out.key("user_id").optional_text(snap.vrchat.user_id);
    out.key("display_name").optional_text(snap.vrchat.display_name);
    out.key("world_id").optional_text(snap.vrchat.world_id);
    out.key("world_name").optional_text(snap.vrchat.world_name);
    out.key("instance_key").optional_text(snap.vrchat.instance_key);
    out.key("world_ready").boolean(snap.vrchat.world_ready);
    out.key("quit").boolean(snap.vrchat.quit);
    out.end_object();
}

// The last clip recorded in this run, or null.
void write_last_clip(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("last_clip");
    out.optional(snap.last_clip, [&](LastClipEntry const& clip) {
        out.begin_object();
        out.key("seq").number(clip.seq);
        out.key("has_selfie").boolean(clip.has_selfie);
        out.key("osc_missed").boolean(clip.osc_missed);
        out.key("first").boolean(clip.first);
        out.key("in_vr").boolean(clip.in_vr);
        out.end_object();
    });
}

// The analytics consent and id.
void write_analytics(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("analytics");
    out.begin_object();
    out.key("supported").boolean(true);
    // Enabled follows the id and not the consent, so the two are reported separately and can
    // differ.
    out.key("enabled").boolean(snap.analytics_id.has_value());
    out.key("consent");
    // An unknown answer becomes null, so that a page can tell it from a consent that is not Yes.
    if (snap.analytics_consent == AnalyticsConsent::Unknown)
        out.null();
    else
        out.boolean(snap.analytics_consent == AnalyticsConsent::Yes);
    out.key("id").optional_text(snap.analytics_id);
    out.end_object();
}

// The guest mode: the trial allowance and the clips kept on this PC.
void write_guest(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("guest");
    out.begin_object();
    out.key("supported").boolean(true);
    out.key("is_guest").boolean(snap.is_guest);
    out.key("trial");
    out.optional(snap.trial, [&](Trial const& trial) {
        out.begin_object();
        out.key("limit").number(trial.limit);
        out.key("used").number(trial.used);
        out.key("remaining").number(trial.remaining);
        out.end_object();
    });
    // Stands outside the trial object, so the number of queued clips is reported even when no
    // trial is known.
    out.key("queued").number(snap.guest_queued);
    out.end_object();
}

// The clock's offset from the service.
void write_clock(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("clock");
    out.begin_object();
    out.key("offset_ms").number(snap.clock_offset_ms);
    // An offset of -200'000 ms appears above with its sign, and here as 230'000 / 60'000 = 3.
    out.key("skew_minutes").optional_number(skew_minutes(snap.clock_offset_ms));
    out.end_object();
}

// Whether a capture can be asked for now, and why not.
void write_capture_now(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("capture_now");
    out.begin_object();
    out.key("enabled").boolean(snap.capture_now.enabled);
    out.key("reason").text(snap.capture_now.reason);
    out.key("next_start").optional_number(snap.capture_now.next_start);
    out.key("camera").text(camera_state_word(snap.capture_now.camera));
    out.key("quick_wait").boolean(snap.capture_now.quick_wait);
    out.end_object();
}

// VRChat's OSC as the program judges it.
void write_osc(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("osc");
    out.begin_object();
    out.key("state").text(snap.osc.state);
    out.key("start_failed").boolean(snap.osc.start_failed);
    out.key("likely_off").boolean(snap.osc.likely_off);
    out.end_object();
}

// The self-update's state.
void write_update(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("update");
    out.begin_object();
    out.key("state").text(snap.update.state);
    out.key("version").optional_text(snap.update.version);
    // From here on a key is left out when there is nothing to tell, instead of being written
    // without a value as the version is. A reader has to expect these keys to be missing.
    if (snap.update.requested)
        out.key("requested").boolean(true);
    if (snap.update.done)
        out.key("done").number(*snap.update.done);
    if (snap.update.total)
        out.key("total").number(*snap.update.total);
    if (snap.update.reason)
        out.key("reason").text(*snap.update.reason);
    out.end_object();
}

// The VR side's state and settings.
void write_vr(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("vr");
    out.begin_object();
    out.key("supported").boolean(snap.vr.supported);
    out.key("state").text(snap.vr.state);
    out.key("reason").optional_text(snap.vr.reason);
    out.key("window_panel").boolean(snap.vr.window_panel);
    out.key("capture_shortcut").boolean(snap.vr.capture_shortcut);
    out.key("phone").boolean(snap.vr.phone);
    out.key("panel").optional_boolean(snap.vr.panel);
    out.key("spatial").boolean(snap.vr.spatial);
    out.key("input_priority").optional_text(snap.vr.input_priority);
    out.key("panel_button_toggles").number(snap.vr.panel_button_toggles);
    out.end_object();
}

// The first-run flow: the kept first clip, the login in progress, the invitation, the landing and the screen to show.
void write_onboarding(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("onboarding");
    out.begin_object();
    out.key("supported").boolean(true);
    out.key("first_run").text(first_run_word(snap.settings.first_run));
    out.key("first_session").boolean(snap.first_session);
    // Taken from the same flags that chose the screen, so it agrees with the "loading" answer.
    out.key("vrchat_checked").boolean(snap.onboarding_flags.vrchat_checked);
    out.key("pending_first");
    out.optional(snap.pending_first, [&](PendingFirst const& kept) {
        out.begin_object();
        out.key("recorded_at").number(kept.recorded_at);
        // Only the presence of the selfie video is told, not its path.
        out.key("has_selfie").boolean(kept.files.selfie_video.has_value());
        // One day after the recording, in milliseconds: a recorded_at of 1'000 gives 86'401'000.
        // The saturating sum keeps a huge stored time from wrapping to an early expiry.
        out.key("expires_at").number(saturating_add(kept.recorded_at, 86'400'000));
        out.end_object();
    });
    out.key("oauth");
    out.optional(snap.oauth, [&](LoginProgress const& login) {
        out.begin_object();
        out.key("provider").text(login_provider_word(login.provider));
        out.key("state").text(login_state_word(login.state));
        out.key("until").number(login.until);
        out.key("via").text(login_via_word(login.via));
        out.key("reason").optional_text(login.reason);
        out.end_object();
    });
    out.key("invite");
    out.optional(snap.invite, [&](std::string const& code) {
        out.begin_object();
        out.key("code").text(code);
        out.end_object();
    });
    out.key("landing");
    out.optional(snap.landing, [&](LandingInfo const& landing) {
        out.begin_object();
        out.key("kind").text(landing.kind);
        out.key("group_id").optional_text(landing.group_id);
        out.key("first_clip").boolean(landing.first_clip);
        out.key("join_error").optional_text(landing.join_error);
        out.end_object();
    });
    out.key("can_launch_vrchat").boolean(snap.can_launch_vrchat);
    out.key("screen").text(snap.screen);
    out.key("want_event").boolean(snap.want_event);
    out.key("event_expired").boolean(snap.event_expired);
    out.key("server_ready").boolean(snap.server_ready);
    out.end_object();
}

// What this program supports, and the capture hotkey.
void write_features_and_hotkey(JsonWriter& out, StatusSnapshot const& snap)
{
    out.key("features");
    out.begin_object();
    // The list is fixed and does not depend on the snapshot. Each name becomes a key with the
    // value true, so a feature that is not listed is absent and not false.
    for (auto feature : { "send_logs", "update_now", "settings_page", "reveal_download", "hide_vr_panel", "retake",
             "share_clip", "share_clip_multi", "guide" })
        out.key(feature).boolean(true);
    out.end_object();
    out.key("hotkey");
    out.begin_object();
    out.key("supported").boolean(true);
    out.key("state").text(snap.hotkey_state);
    // A fixed text, independent of the hotkey state reported above.
    out.key("default").text("Ctrl+Alt+K");
    out.end_object();
}

}

// Works from the snapshot alone, so it needs no lock and may run after the state has moved on. The
// helpers called with the writer and the snapshot add their own key, so no key is written before
// them.
Result<std::string> status_json(StatusSnapshot const& snap)
{
    JsonWriter out;
    out.reserve(6144); // a busy snapshot is about 4 KB
    out.begin_object();

    out.key("settings");
    // Writes from the settings as the snapshot holds them, and relies on snapshot_of having
    // emptied the tokens.
    write_settings_status(out, snap.settings);
    out.key("paired").boolean(snap.paired);
    write_account(out, snap);
    out.key("osc_hint").boolean(snap.osc_hint);
    out.key("vrchat_running").boolean(snap.vrchat_running);
    write_vrchat(out, snap);
    out.key("moment");
    out.optional(snap.moment, [&](Moment const& moment) { write_moment(out, moment); });
    out.key("capture");
    write_capture_state(out, snap.capture);
    out.key("preview");
    out.optional(snap.preview, [&](PreviewInfo const& preview) {
        out.begin_object();
        out.key("thumb").optional_text(preview.thumb);
        out.end_object();
    });
    write_last_clip(out, snap);
    out.key("retake_clip").optional_text(snap.retake_clip);
    out.key("busy").boolean(snap.busy);
    out.key("message").optional_text(snap.message);
    out.key("message_warn").boolean(snap.message_warn);
    out.key("error").optional_text(snap.error);
    out.key("lens_fail");
    out.optional(snap.lens_fail, [&](LensFailKind kind) { out.text(lens_fail_kind_word(kind)); });

    write_analytics(out, snap);
    write_guest(out, snap);
    write_clock(out, snap);
    out.key("lang").text(lang_tag(snap.lang));
    // Uses the snapshot's language like the line above, so the tag and the name match even if the
    // language changes meanwhile.
    out.key("app_name").text(product_name(snap.lang));
    write_capture_now(out, snap);
    write_osc(out, snap);
    write_update(out, snap);
    write_vr(out, snap);
    write_onboarding(out, snap);
    out.key("capture_trigger").text("shutter");
    write_features_and_hotkey(out, snap);

    out.end_object();
    // The writer is asked once, after the whole document, and a failure gives an error instead of
    // partial JSON.
    if (out.failed())
        return fail("状態を JSON にできません: UTF-8 ではない文字があります");
    return out.take();
}

// Call it after a state change, with the state lock released: it calls the shell and then takes
// the lock itself.
void emit_status(Engine& engine)
{
    // Raised before the state is read, and also when no JSON can be pushed further down.
    engine.vr->status_counter.fetch_add(1);
    desk_cue_wake(engine);
    auto const local = local_now_ms(engine);
    auto const now_mono = monotonic_now_ms(engine);
    auto hotkey = engine.app->hotkey_state_word();
    StatusSnapshot snapshot;
    std::uint64_t ticket = 0;
    {
        // The snapshot and its ticket in one hold, so that pushes reach the pages in the
        // order of the states they show.
        auto state = lock_state(engine);
        snapshot = snapshot_of(engine, *state, local, now_mono, std::move(hotkey));
        ticket = engine.status_pushes.ticket();
    }
    // The JSON is built after the lock is released, so other threads do not wait for the writing.
    auto json = status_json(snapshot);
    if (!json)
        return;
    (void)engine.status_pushes.write(ticket, [&] {
        // Moving leaves the captured text spent, so this callback is good for one call only.
        engine.app->emit("status", std::move(*json));
        return true;
    });
}

}
