// SPDX-License-Identifier: MIT
#include "app/engine/status.h"

#include "base/utf8.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace velmarin {

namespace {

// A compact JSON writer into one string. Texts must be valid UTF-8; the first one that is
// not marks the whole output as failed.
class JsonOut {
public:
    JsonOut() { m_text.reserve(6144); }

    void begin_object()
    {
        separate();
        m_text += '{';
        m_first = true;
    }
    void end_object()
    {
        m_text += '}';
        m_first = false;
    }
    void begin_array()
    {
        separate();
        m_text += '[';
        m_first = true;
    }
    void end_array()
    {
        m_text += ']';
        m_first = false;
    }
    JsonOut& key(std::string_view name)
    {
        separate();
        m_text += '"';
        m_text += name; // keys are our own ASCII constants
        m_text += "\":";
        m_first = true; // the value follows without a comma
        return *this;
    }
    void null()
    {
        separate();
        m_text += "null";
    }
    void boolean(bool value)
    {
        separate();
        m_text += value ? "true" : "false";
    }
    void number(std::uint64_t value)
    {
        separate();
        fmt::format_to(std::back_inserter(m_text), "{}", value);
    }
    void number(std::int64_t value)
    {
        separate();
        fmt::format_to(std::back_inserter(m_text), "{}", value);
    }
    void number(std::int32_t value) { number(static_cast<std::int64_t>(value)); }
    void number(std::uint32_t value) { number(static_cast<std::uint64_t>(value)); }
    void text(std::string_view value)
    {
        separate();
        if (!utf8::is_valid(value))
            m_failed = true;
        m_text += '"';
        for (char c : value) {
            auto const byte = static_cast<unsigned char>(c);
            switch (c) {
            case '"':
                m_text += "\\\"";
                break;
            case '\\':
                m_text += "\\\\";
                break;
            case '\b':
                m_text += "\\b";
                break;
            case '\f':
                m_text += "\\f";
                break;
            case '\n':
                m_text += "\\n";
                break;
            case '\r':
                m_text += "\\r";
                break;
            case '\t':
                m_text += "\\t";
                break;
            default:
                if (byte < 0x20)
                    fmt::format_to(std::back_inserter(m_text), "\\u{:04x}", byte);
                else
                    m_text += c;
            }
        }
        m_text += '"';
    }
    template<typename T, typename F>
    void optional(std::optional<T> const& value, F write)
    {
        if (value)
            write(*value);
        else
            null();
    }
    void optional_text(std::optional<std::string> const& value)
    {
        if (value)
            text(*value);
        else
            null();
    }
    template<typename T>
    void optional_number(std::optional<T> const& value)
    {
        if (value)
            number(*value);
        else
            null();
    }
    void optional_boolean(std::optional<bool> const& value)
    {
        if (value)
            boolean(*value);
        else
            null();
    }
    // A value already written as JSON elsewhere; its texts are checked by its writer.
    void raw(std::string_view json)
    {
        separate();
        if (!utf8::is_valid(json))
            m_failed = true;
        m_text += json;
    }
    // A whole member ("name":value) already written elsewhere.
    void raw_member(std::string_view member)
    {
        raw(member);
    }

    bool failed() const { return m_failed; }
    std::string take() { return std::move(m_text); }

private:
    void separate()
    {
        if (!m_first)
            m_text += ',';
        m_first = false;
    }

    std::string m_text;
    bool m_first { true };
    bool m_failed { false };
};

void write_board_place(JsonOut& out, std::optional<BoardPlace> const& place)
{
    if (!place) {
        out.null();
        return;
    }
    out.begin_array();
    out.number(place->x);
    out.number(place->y);
    out.number(place->z);
    out.end_array();
}

void write_panel_slot(JsonOut& out, std::optional<PanelSlot> const& slot)
{
    if (!slot) {
        out.null();
        return;
    }
    out.begin_object();
    out.key("x").number(slot->x);
    out.key("y").number(slot->y);
    out.key("z").number(slot->z);
    out.key("yaw").number(slot->yaw);
    out.key("pitch").number(slot->pitch);
    out.key("roll").number(slot->roll);
    out.key("width").number(slot->width);
    out.end_object();
}

// The 62 keys shown to the page, in declaration order; never the token, its stored form
// or the login in progress.
void write_settings(JsonOut& out, Settings const& s)
{
    out.begin_object();
    out.key("server_url").text(s.server_url);
    out.key("auto_post").boolean(s.auto_post);
    out.key("include_world").boolean(s.include_world);
    out.key("xsoverlay").boolean(s.xsoverlay);
    out.key("vr_overlay").boolean(s.vr_overlay);
    out.key("vr_popup_place");
    write_board_place(out, s.vr_popup_place);
    out.key("vr_haptics").boolean(s.vr_haptics);
    out.key("vr_wrist").boolean(s.vr_wrist);
    out.key("vr_popup_front").boolean(s.vr_popup_front);
    out.key("vr_popup_front_default_both").boolean(s.vr_popup_front_default_both);
    out.key("vr_wrist_hand").text(s.vr_wrist_hand);
    out.key("vr_wrist_place").text(s.vr_wrist_place);
    out.key("vr_hand_notify").boolean(s.vr_hand_notify);
    out.key("vr_notify_place_chosen").boolean(s.vr_notify_place_chosen);
    out.key("vr_front_cue").boolean(s.vr_front_cue);
    out.key("desktop_status_cue").boolean(s.desktop_status_cue);
    out.key("desktop_center_cue").boolean(s.desktop_center_cue);
    out.key("guide_overlay").boolean(s.guide_overlay);
    out.key("launch_with_vrchat").boolean(s.launch_with_vrchat);
    out.key("vr_wrist_hint").number(std::uint32_t { s.vr_wrist_hint });
    out.key("vr_window_place");
    write_board_place(out, s.vr_window_place);
    out.key("vr_capture_shortcut").boolean(s.vr_capture_shortcut);
    out.key("vr_input_priority").boolean(s.vr_input_priority);
    out.key("vr_input_priority_ours").boolean(s.vr_input_priority_ours);
    out.key("capture_hotkey").text(s.capture_hotkey);
    out.key("vr_phone").boolean(s.vr_phone);
    out.key("vr_phone_hand").text(s.vr_phone_hand);
    out.key("vr_phone_show").text(s.vr_phone_show);
    out.key("vr_phone_off_done").boolean(s.vr_phone_off_done);
    out.key("vr_panel_follow").text(s.vr_panel_follow);
    out.key("vr_panel_toggle").text(s.vr_panel_toggle);
    out.key("vr_buttons_tilt_done").boolean(s.vr_buttons_tilt_done);
    out.key("vr_palm_button").text(s.vr_palm_button);
    out.key("vr_hand_notify_button").text(s.vr_hand_notify_button);
    out.key("vr_panel_slots");
    out.begin_object();
    out.key("fixed");
    write_panel_slot(out, s.vr_panel_slots.fixed);
    out.key("head");
    write_panel_slot(out, s.vr_panel_slots.head);
    out.key("right");
    write_panel_slot(out, s.vr_panel_slots.right);
    out.key("left");
    write_panel_slot(out, s.vr_panel_slots.left);
    out.end_object();
    out.key("hourly").boolean(s.hourly);
    out.key("now").boolean(s.now);
    out.key("after_first_clip").text(s.after_first_clip);
    out.key("after_first_default_same").boolean(s.after_first_default_same);
    out.key("world_join_notify").boolean(s.world_join_notify);
    out.key("chatbox_recording").boolean(s.chatbox_recording);
    out.key("auto_record").boolean(s.auto_record);
    out.key("selfie").boolean(s.selfie);
    out.key("selfie_look_at_me").boolean(s.selfie_look_at_me);
    out.key("sound").boolean(s.sound);
    out.key("allow_window_capture").boolean(s.allow_window_capture);
    out.key("shutter_outside_window").boolean(s.shutter_outside_window);
    out.key("record_start").text(s.record_start);
    out.key("record_start_default_shutter").boolean(s.record_start_default_shutter);
    out.key("record_on_open").optional_boolean(s.record_on_open);
    out.key("osc_port").number(std::uint32_t { s.osc_port });
    out.key("log_dir").optional_text(s.log_dir);
    out.key("onboarded").boolean(s.onboarded);
    out.key("first_notified").boolean(s.first_notified);
    out.key("osc_hint_day").optional_text(s.osc_hint_day);
    out.key("osc_hint_dismissed").boolean(s.osc_hint_dismissed);
    out.key("first_capture_offered").boolean(s.first_capture_offered);
    out.key("last_notified_slot").optional_text(s.last_notified_slot);
    out.key("lang").optional_text(s.lang);
    out.key("region_offset_min").optional_number(s.region_offset_min);
    out.key("first_run").text(first_run_word(s.first_run));
    out.key("first_launch_at").optional_number(s.first_launch_at);
    out.end_object();
}

void write_capture_slot(JsonOut& out, CaptureSlot const& slot)
{
    out.begin_object();
    out.key("day").text(slot.day);
    out.key("slot").text(slot.slot);
    out.key("kind").text(slot_kind_word(slot.kind));
    out.key("deadline").optional_number(slot.deadline);
    out.key("window_end").optional_number(slot.window_end);
    out.key("first").boolean(slot.first);
    out.key("local").boolean(slot.local);
    out.key("auto_from").optional_number(slot.auto_from);
    out.key("auto_until").optional_number(slot.auto_until);
    out.end_object();
}

void write_path(JsonOut& out, std::filesystem::path const& path)
{
    out.text(path.native());
}

void write_capture(JsonOut& out, CaptureState const& capture)
{
    out.begin_object();
    if (std::holds_alternative<CaptureIdle>(capture)) {
        out.key("state").text("idle");
    } else if (auto const* armed = std::get_if<CaptureArmed>(&capture)) {
        out.key("state").text("armed");
        out.key("target");
        write_capture_slot(out, armed->target);
        out.key("auto_allowed").boolean(armed->auto_allowed);
        out.key("open_prompt").boolean(armed->open_prompt);
    } else if (auto const* recording = std::get_if<CaptureRecording>(&capture)) {
        out.key("state").text("recording");
        out.key("target");
        write_capture_slot(out, recording->target);
        out.key("auto_allowed").boolean(recording->auto_allowed);
    } else if (auto const* ready = std::get_if<CaptureReady>(&capture)) {
        out.key("state").text("ready");
        out.key("target");
        write_capture_slot(out, ready->target);
        out.key("video");
        write_path(out, ready->video);
        out.key("poster");
        write_path(out, ready->poster);
        out.key("selfie_video");
        out.optional(ready->selfie_video, [&](auto const& p) { write_path(out, p); });
        out.key("selfie_poster");
        out.optional(ready->selfie_poster, [&](auto const& p) { write_path(out, p); });
    }
    out.end_object();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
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
    if (state.moment->current)
        return state.moment->current->end;
    return std::nullopt;
}

void write_moment(JsonOut& out, Moment const& moment)
{
    std::string scratch;
    out.begin_object();
    out.key("day").text(moment.day);
    out.key("active");
    if (moment.active) {
        serialize_slot_status(*moment.active, scratch);
        out.raw(scratch);
    } else {
        out.null();
    }
    out.key("now");
    scratch.clear();
    serialize_slot_status(moment.now, scratch);
    out.raw(scratch);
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
    scratch.clear();
    json_write_now_window(scratch, true, moment.now_window);
    out.raw_member(scratch);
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

std::optional<Moment> moment_view(std::optional<Moment> const& stored)
{
    return stored;
}

std::string moment_json(std::optional<Moment> const& moment)
{
    JsonOut out;
    if (moment)
        write_moment(out, *moment);
    else
        out.null();
    return out.take();
}

OnboardingFlags onboarding_flags(EngineState const& state)
{
    OnboardingFlags flags;
    flags.paired = signed_in(state) && !state.onboarding.landing_pending;
    flags.first_run_done = state.settings.first_run == FirstRun::Done;
    flags.first_session = state.onboarding.first_session;
    flags.want_event = state.onboarding.want_event;
    flags.vrchat_checked = state.onboarding.vrchat_looked && state.onboarding.desktop_checked;
    flags.vrchat_running = state.vrchat_running;
    flags.server_ready = state.onboarding.server_ready;
    flags.kept_clip = state.kept_clip.has_value();
    flags.invite = state.onboarding.invite_code.has_value();
    flags.login_present = state.login.has_value();
    flags.login_waiting = state.login && state.login->state != LoginState::Failed && state.login->state != LoginState::Cancelled
        && state.login->state != LoginState::Expired;
    return flags;
}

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
    if (state.settings.first_run == FirstRun::Done || !flags.server_ready || !flags.vrchat_running)
        return "login";
    if (flags.want_event)
        return "event";
    if (!flags.first_session || flags.login_present)
        return "login";
    return "event";
}

CaptureNowStatus capture_state_words(EngineState const& state)
{
    CaptureNowStatus words;
    words.camera = state.camera.state;
    words.next_start = stored_moment_next_start(state);
    words.quick_wait = state.capture_flow.camera_wait.has_value();
    auto const* target = capture_target(state.capture);
    if (!signed_in(state) && (!target || !target->local)) {
        words.reason = "unpaired";
        return words;
    }
    if (!state.vrchat_running) {
        words.reason = "vrchat_off";
        return words;
    }
    if (std::holds_alternative<CaptureIdle>(state.capture))
        words.reason = "posted";
    else if (std::holds_alternative<CaptureArmed>(state.capture)) {
        words.reason = "ready";
        words.enabled = true;
    } else if (std::holds_alternative<CaptureRecording>(state.capture))
        words.reason = "recording";
    else
        words.reason = "staged";
    return words;
}

OscStatus osc_status(EngineState const& state, std::uint64_t now_mono)
{
    bool const usable = state.osc.judgement == OscJudgement::Usable;
    bool const port_known = state.oscquery.effective.has_value();
    bool const start_failure = state.osc.start_failure_text.has_value() || state.oscquery.osc_start_failed;
    if (state.osc.off_until && now_mono < *state.osc.off_until)
        return { "off", start_failure && !usable, false };
    if (port_known && usable)
        return { "on", false, false };
    if (start_failure)
        return { "off", !usable, false };
    if (port_known && state.osc.judgement == OscJudgement::Off)
        return { "off", false, false };
    if (state.osc.likely_off)
        return { "off", false, true };
    return { "unknown", false, false };
}

std::string osc_hint_day_text(std::uint64_t server_now, std::optional<std::int32_t> region_offset_min)
{
    auto const seconds = static_cast<std::int64_t>(server_now / 1000);
    std::int64_t const offset = region_offset_min ? std::int64_t { *region_offset_min } * 60 : 32'400;
    std::int64_t const local = seconds + offset;
    std::int64_t day = local / 86'400;
    if (local % 86'400 != 0 && local < 0)
        --day;
    return std::to_string(day);
}

bool osc_hint_active(Settings const& settings, std::uint64_t server_now)
{
    return settings.osc_hint_day && !settings.osc_hint_dismissed
        && *settings.osc_hint_day == osc_hint_day_text(server_now, settings.region_offset_min);
}

std::optional<std::uint64_t> skew_minutes(std::int64_t offset_ms)
{
    std::uint64_t const magnitude = offset_ms < 0 ? 0 - static_cast<std::uint64_t>(offset_ms) : static_cast<std::uint64_t>(offset_ms);
    if (magnitude <= 120'000)
        return std::nullopt;
    return saturating_add(magnitude, 30'000) / 60'000;
}

std::optional<CaptureFailKind> lens_fail_of(EngineState const& state)
{
    if (state.error && state.lens_fail && *state.error == state.lens_fail->text)
        return state.lens_fail->kind;
    return std::nullopt;
}

std::optional<RetakeRecord> retake_slot(EngineState const& state, std::uint64_t server_now)
{
    if (!state.slot)
        return std::nullopt;
    if (std::holds_alternative<CaptureRecording>(state.capture) || std::holds_alternative<CaptureReady>(state.capture))
        return std::nullopt;
    if (state.capture_flow.busy)
        return std::nullopt;
    auto const& slot = state.slot->slot;
    if (slot.deadline) {
        if (server_now >= *slot.deadline)
            return std::nullopt;
    } else if (auto day = stored_moment_day(state); day && *day != slot.day) {
        return std::nullopt;
    }
    return state.slot;
}

StatusSnapshot build_status(Engine& engine)
{
    StatusSnapshot snap;
    auto const local = local_now_ms(engine);
    auto const now_mono = static_cast<std::uint64_t>(std::max<std::int64_t>(engine.time->monotonic_ms(), 0));
    // Read before the state lock: the shell is never called under it.
    snap.hotkey_state = engine.app->hotkey_state_word();
    auto state = lock_state(engine);
    auto const& s = *state;

    snap.settings = s.settings;
    snap.settings.token.reset();
    snap.settings.token_dpapi.reset();
    snap.settings.pending_oauth.reset();
    snap.paired = signed_in(s) && !s.onboarding.landing_pending;
    snap.account = s.account;
    auto const skew = clock_skew_ms(s.clock);
    auto const server_now = server_time_ms(local, skew);
    snap.osc_hint = osc_hint_active(s.settings, server_now);
    snap.vrchat_running = s.vrchat_running;
    snap.vrchat = s.vrc;
    snap.moment = moment_view(s.moment);
    snap.capture = s.capture;
    snap.preview = s.capture_flow.preview;
    snap.last_clip = s.capture_flow.last_clip;
    if (auto record = retake_slot(s, server_now))
        snap.retake_clip = std::move(record->clip_id);
    snap.busy = s.capture_flow.busy;
    snap.message = s.message;
    snap.message_warn = s.message_warn;
    snap.error = s.error;
    snap.lens_fail = lens_fail_of(s);
    snap.analytics_id = s.analytics.analytics_id;
    snap.analytics_consent = s.analytics.analytics_consent;
    snap.is_guest = s.account && s.account->is_guest;
    snap.trial = s.guest_trial;
    snap.guest_queued = s.guest_queue.size();
    snap.clock_offset_ms = skew;
    snap.lang = current_lang();
    snap.capture_now = capture_state_words(s);
    snap.osc = osc_status(s, now_mono);
    snap.update = s.update;
    snap.vr = *lock_vr_status(*engine.vr);
    snap.onboarding_flags = onboarding_flags(s);
    snap.first_session = s.onboarding.first_session;
    snap.pending_first = s.kept_clip;
    snap.oauth = s.login;
    snap.invite = s.onboarding.invite_code;
    snap.landing = s.onboarding.landing;
    snap.can_launch_vrchat = s.onboarding.can_launch_vrchat;
    snap.screen = onboarding_screen(snap.onboarding_flags, s);
    snap.want_event = s.onboarding.want_event;
    snap.event_expired = s.onboarding.event_expired;
    snap.server_ready = s.onboarding.server_ready;
    return snap;
}

Result<std::string> status_json(StatusSnapshot const& snap)
{
    JsonOut out;
    out.begin_object();

    out.key("settings");
    write_settings(out, snap.settings);
    out.key("paired").boolean(snap.paired);
    out.key("account");
    out.optional(snap.account, [&](MeUser const& account) {
        out.begin_object();
        out.key("id").text(account.id);
        out.key("display_name").text(account.display_name);
        out.key("vrc_display_name").optional_text(account.vrc_display_name);
        out.key("is_guest").boolean(account.is_guest);
        out.end_object();
    });
    out.key("osc_hint").boolean(snap.osc_hint);
    out.key("vrchat_running").boolean(snap.vrchat_running);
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
    out.key("moment");
    out.optional(snap.moment, [&](Moment const& moment) { write_moment(out, moment); });
    out.key("capture");
    write_capture(out, snap.capture);
    out.key("preview");
    out.optional(snap.preview, [&](PreviewInfo const& preview) {
        out.begin_object();
        out.key("thumb").optional_text(preview.thumb);
        out.end_object();
    });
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
    out.key("retake_clip").optional_text(snap.retake_clip);
    out.key("busy").boolean(snap.busy);
    out.key("message").optional_text(snap.message);
    out.key("message_warn").boolean(snap.message_warn);
    out.key("error").optional_text(snap.error);
    out.key("lens_fail");
    out.optional(snap.lens_fail, [&](CaptureFailKind kind) { out.text(capture_fail_kind_word(kind)); });

    out.key("analytics");
    out.begin_object();
    out.key("supported").boolean(true);
    out.key("enabled").boolean(snap.analytics_id.has_value());
    out.key("consent");
    if (snap.analytics_consent == AnalyticsConsent::Unknown)
        out.null();
    else
        out.boolean(snap.analytics_consent == AnalyticsConsent::Yes);
    out.key("id").optional_text(snap.analytics_id);
    out.end_object();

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
    out.key("queued").number(snap.guest_queued);
    out.end_object();

    out.key("clock");
    out.begin_object();
    out.key("offset_ms").number(snap.clock_offset_ms);
    out.key("skew_minutes").optional_number(skew_minutes(snap.clock_offset_ms));
    out.end_object();

    out.key("lang").text(lang_tag(snap.lang));
    out.key("app_name").text(product_name(snap.lang));

    out.key("capture_now");
    out.begin_object();
    out.key("enabled").boolean(snap.capture_now.enabled);
    out.key("reason").text(snap.capture_now.reason);
    out.key("next_start").optional_number(snap.capture_now.next_start);
    out.key("camera").text(camera_state_word(snap.capture_now.camera));
    out.key("quick_wait").boolean(snap.capture_now.quick_wait);
    out.end_object();

    out.key("osc");
    out.begin_object();
    out.key("state").text(snap.osc.state);
    out.key("start_failed").boolean(snap.osc.start_failed);
    out.key("likely_off").boolean(snap.osc.likely_off);
    out.end_object();

    out.key("update");
    out.begin_object();
    out.key("state").text(snap.update.state);
    out.key("version").optional_text(snap.update.version);
    if (snap.update.requested)
        out.key("requested").boolean(true);
    if (snap.update.done)
        out.key("done").number(*snap.update.done);
    if (snap.update.total)
        out.key("total").number(*snap.update.total);
    if (snap.update.reason)
        out.key("reason").text(*snap.update.reason);
    out.end_object();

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

    out.key("onboarding");
    out.begin_object();
    out.key("supported").boolean(true);
    out.key("first_run").text(first_run_word(snap.settings.first_run));
    out.key("first_session").boolean(snap.first_session);
    out.key("vrchat_checked").boolean(snap.onboarding_flags.vrchat_checked);
    out.key("pending_first");
    out.optional(snap.pending_first, [&](PendingFirst const& kept) {
        out.begin_object();
        out.key("recorded_at").number(kept.recorded_at);
        out.key("has_selfie").boolean(kept.selfie_video.has_value());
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

    out.key("capture_trigger").text("shutter");
    out.key("features");
    out.begin_object();
    for (auto feature : { "send_logs", "update_now", "settings_page", "reveal_download", "hide_vr_panel", "retake",
             "share_clip", "share_clip_multi", "guide" })
        out.key(feature).boolean(true);
    out.end_object();
    out.key("hotkey");
    out.begin_object();
    out.key("supported").boolean(true);
    out.key("state").text(snap.hotkey_state);
    out.key("default").text("Ctrl+Alt+K");
    out.end_object();

    out.end_object();
    if (out.failed())
        return fail("状態を JSON にできません: UTF-8 ではない文字があります");
    return out.take();
}

void emit_status(Engine& engine)
{
    engine.vr->status_counter.fetch_add(1);
    auto snapshot = build_status(engine);
    auto json = status_json(snapshot);
    if (!json)
        return;
    engine.app->emit("status", std::move(*json));
}

}
