// SPDX-License-Identifier: MIT
#include "app/engine/moment_loop.h"

#include "app/engine/engine_analytics.h"
#include "app/engine/engine_api.h"
#include "app/engine/engine_settings.h"
#include "app/engine/kept_clips.h"
#include "app/engine/notifications.h"
#include "app/engine/settings_changes.h"
#include "app/engine/status.h"
#include "app/engine/toasts.h"
#include "app/engine/user_messages.h"
#include "core/api/moment.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/messages.h"
#include "platform/folders.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace velmarin {

// Polls the service for the day's slots and turns each answer into a capture target, a prompt and
// a wait until the next poll. day_loop repeats day_loop_pass, which clears out other days' clips,
// posts kept ones when due and then polls. In a poll, store_answer decides everything that depends
// on shared state under one lock and returns what is left to do; file removal, notifications and
// status pushes follow once the lock is released. The wait travels through next_poll_wait_ms in
// the state. This function picks the hourly prompt's tone, which stays normal until a slot is
// posted.
PromptTone after_first_clip_tone(EngineState const& state)
{
    if (!state.moment || state.moment->posted_slots.empty())
        return PromptTone::Normal;
    if (state.settings.after_first_clip == "stop")
        return PromptTone::Suppressed;
    if (state.settings.after_first_clip == "soften")
        return PromptTone::Soft;
    return PromptTone::Normal;
}

namespace {

constexpr std::uint64_t prompt_gap_after_world_ms = 1'200'000;
constexpr std::uint64_t now_prompt_default_stay_ms = 600'000;
constexpr std::uint64_t poll_wait_margin_ms = 1'500;
constexpr std::uint64_t kept_retry_with_queue_s = 120;
constexpr std::uint64_t kept_retry_guest_s = 900;

// The catalog's text of `id` in `lang`.
std::string text_in(MessageId id, Lang lang)
{
    return std::string(message_text(lang, id));
}

bool contains(std::vector<std::string> const& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The service's time from the state's clock estimate; for use under the lock.
std::uint64_t server_now_locked(Engine const& engine, EngineState const& state)
{
    return server_time_ms(local_now_ms(engine), clock_skew_ms(state.clock));
}

bool kind_wanted(Settings const& settings, SlotKind kind)
{
    // Every kind other than Now follows the hourly setting.
    return kind == SlotKind::Now ? settings.now : settings.hourly;
}

// The member "earliest" of the NOW window when it is a non-negative integer.
std::optional<std::uint64_t> now_window_earliest(Moment const& moment)
{
    if (!moment.now_window)
        return std::nullopt;
    auto const* earliest = moment.now_window->find("earliest");
    if (!earliest || earliest->kind() != JsonKind::Number || !earliest->is_integer())
        return std::nullopt;
    std::uint64_t value = 0;
    if (!read_json(*earliest, value))
        return std::nullopt;
    return value;
}

// The slot the moment offers for capture now, with its automatic window when the
// settings want that kind of slot.
std::optional<CaptureSlot> moment_capture_target(Moment const& m, Settings const& settings, bool late_now)
{
    // Leaves auto_from and auto_until unset. The branches below add them only when the settings
    // want that kind of slot, so an unwanted slot is still a target but has no automatic window.
    auto slot_of = [&](std::string slot, SlotKind kind, std::optional<std::uint64_t> deadline, std::optional<std::uint64_t> window_end) {
        CaptureSlot target;
        target.deadline = deadline;
        target.window_end = window_end;
        target.day = m.day;
        target.slot = std::move(slot);
        target.kind = kind;
        return target;
    };
    std::optional<CaptureSlot> target;
    // A late NOW comes before everything else and gets no automatic window, even when the NOW slot
    // is still active.
    if (late_now && m.now.state != SlotState::Waiting && !m.now.posted) {
        target = slot_of("now", SlotKind::Now, m.now.deadline, m.now.window_ends_at);
    } else if (m.now.state == SlotState::Active && !m.now.posted) {
        target = slot_of("now", SlotKind::Now, m.now.deadline, m.now.window_ends_at);
        if (settings.now) {
            target->auto_from = m.now.started_at;
            target->auto_until = m.now.window_ends_at;
        }
    } else if (m.current) {
        // A current slot that is already posted gives no target at all; the search does not go on
        // to m.active.
        if (!m.current->posted) {
            target = slot_of(m.current->slot, SlotKind::Hourly, m.current->deadline, m.current->window_ends_at);
            // An answer without an interval counts as one that notifies.
            if (settings.hourly && (!m.interval || m.interval->notify)) {
                target->auto_from = m.current->notify_at;
                target->auto_until = m.current->window_ends_at;
            }
        }
    } else if (m.active && !m.active->posted) {
        target = slot_of(m.active->slot, m.active->kind, m.active->deadline, m.active->window_ends_at);
        if (kind_wanted(settings, m.active->kind)) {
            target->auto_from = m.active->started_at;
            target->auto_until = m.active->window_ends_at;
        }
    }
    return target;
}

// Whether the capture's target has run out against this answer.
bool target_spent(CaptureSlot const& target, Moment const& moment, std::uint64_t server_now)
{
    // A deadline outlives the day: a target due at 00:05 survives the change of day at midnight.
    // Only a target without a deadline is spent as soon as the day differs.
    if (target.deadline && server_now >= *target.deadline)
        return true;
    if (target.day == moment.day && contains(moment.posted_slots, target.slot))
        return true;
    return !target.deadline && target.day != moment.day;
}

// What step 7 of a poll leaves for the steps after the lock.
struct StoredAnswer {
    bool dropped { false };
    std::optional<CaptureReady> dropped_clip;
    std::optional<CaptureSlot> announce;
    bool first_offer { false };
    bool just_connected { false };
};

// Holds the state lock throughout, so the checks and the changes they lead to see one state. What
// must not happen under the lock is handed back in the result.
StoredAnswer store_answer(Engine& engine, Moment moment)
{
    StoredAnswer out;
    auto state = lock_state(engine);
    auto& s = *state;
    clear_status_error_after_poll(s);

    // Targets that ran out.
    if (auto const* target = s.capture.target()) {
        // A spent target is left alone while recording or while the capture flow is busy; a later
        // poll looks at it again.
        bool const recording = s.capture.holds<CaptureRecording>();
        if (target_spent(*target, moment, server_now_locked(engine, s)) && !recording && !s.capture_flow.busy()) {
            out.dropped_clip = drop_staged_clip(s);
            out.dropped = true;
        }
    }

    // A newly active slot, announced once per run and once across restarts.
    if (moment.active) {
        auto const& active = *moment.active;
        std::string const key = moment.day + "/" + active.slot;
        // A slot skipped for this reason is not entered as announced, so a later poll can still
        // announce it if it is active by then.
        bool const held = s.capture.holds<CaptureRecording>() || s.capture.holds<CaptureReady>();
        bool const skip = s.moment_loop.announced.contains({ moment.day, active.slot })
            || s.settings.last_notified_slot == key
            || held
            || !kind_wanted(s.settings, active.kind)
            || active.posted;
        if (!skip) {
            s.moment_loop.announced.insert({ moment.day, active.slot });
            note_slot_notified(s.settings, key);
            // Only describes the slot for the prompt. The capture itself is updated by
            // sync_capture_with_moment after this function, unlike the first-clip offer below,
            // which arms it directly.
            out.announce = CaptureSlot {
                .deadline = active.deadline,
                .window_end = active.window_ends_at,
                .auto_from = active.started_at,
                .auto_until = active.window_ends_at,
                .day = moment.day,
                .slot = active.slot,
                .kind = active.kind,
            };
        }
    }

    // The first-clip offer to a new account. VRChat was running, or the poll had ended.
    if (!out.announce && moment.first_capture && !contains(moment.posted_slots, moment.first_capture->slot)
        && !s.settings.first_capture_offered && !s.kept_clip && !s.kept_carry_pending && !s.first_clip_carry_active) {
        auto const* armed = s.capture.get_if<CaptureArmed>();
        // An ordinary armed target may be replaced by the offer, but one that is already a
        // first-clip target is kept.
        bool const free = s.capture.holds<CaptureIdle>() || (armed && !armed->target.first);
        if (free) {
            auto const& first = *moment.first_capture;
            CaptureSlot target;
            target.deadline = first.until;
            // Zero puts the start in the past, so the window is open at once and lasts until the
            // offer ends.
            target.auto_from = 0;
            target.auto_until = first.until;
            target.day = moment.day;
            target.slot = first.slot;
            target.kind = SlotKind::Hourly;
            target.first = true;
            // Keeps the ordinary prompt from coming up for the same slot later in this run.
            s.moment_loop.announced.insert({ moment.day, first.slot });
            s.capture.arm(target);
            note_first_capture_offered(s.settings);
            out.announce = target;
            out.first_offer = true;
            out.just_connected = s.onboarding.just_connected;
        }
    }

    // Last, because the steps above still read the answer that is moved away here.
    s.moment = std::move(moment);
    return out;
}

// The tone of an hourly prompt, decided (and the hourly prompt time noted) under the lock.
PromptTone hourly_tone(Engine& engine)
{
    auto state = lock_state(engine);
    auto& s = *state;
    auto const now = server_now_locked(engine, s);
    auto const& last_world = s.world_nudge.last_prompt_at;
    PromptTone tone = PromptTone::Normal;
    // 1,200,000 ms are 20 minutes: an hourly prompt that falls 19 minutes after a world prompt is
    // suppressed, one at 20 minutes is not.
    if (last_world && now < *last_world + prompt_gap_after_world_ms)
        tone = PromptTone::Suppressed;
    else
        tone = after_first_clip_tone(s);
    // A soft prompt counts as shown too; a suppressed one leaves the noted time as it was.
    if (tone != PromptTone::Suppressed)
        s.world_nudge.note_hourly_prompt(now);
    return tone;
}

MomentPrompt run_prompt(Engine& engine, CaptureSlot const& slot, bool first_offer, bool just_connected)
{
    MomentPrompt prompt;
    prompt.slot = slot;
    prompt.first_offer = first_offer;
    bool const now_slot = slot.kind == SlotKind::Now;
    // NOW prompts and first offers skip the decision, so neither a recent world prompt nor the
    // setting for after the first clip can silence them.
    if (!first_offer && !now_slot)
        prompt.tone = hourly_tone(engine);
    if (prompt.tone == PromptTone::Soft)
        diag_log("[nudge] 間隔の通知（" + slot.slot + "）: 控えめに出します（音なし・通知センターだけ）");
    if (prompt.tone == PromptTone::Suppressed) {
        diag_log("[nudge] 間隔の通知（" + slot.slot + "）: 出しません（今日の 1 本のあとは止める設定か、ワールドの通知のすぐあと）");
        // Returns before first_notified is touched, so the special text for the first notification
        // is saved for a prompt that is really shown.
        return prompt;
    }

    Lang const lang = current_lang();
    if (first_offer) {
        prompt.title = text_in(msg::first_clip_prompt_title, lang);
        prompt.body = text_in(msg::first_clip_prompt_body, lang);
    } else if (!now_slot) {
        prompt.title = text_in(msg::hourly_prompt_title, lang);
        prompt.body = text_in(msg::hourly_prompt_body, lang);
    } else {
        prompt.title = text_in(msg::now_prompt_title, lang);
        prompt.body = text_in(msg::now_prompt_body, lang);
    }

    track_analytics_event(engine, "notification_shown", { { "kind", slot_kind_word(slot.kind) } });
    if (first_offer)
        track_analytics_event(engine, "first_capture_armed", { { "when", just_connected ? "connected" : "vrchat_started" } });

    bool was_notified = true;
    {
        auto state = lock_state(engine);
        // Read and set under one lock, so that only one prompt can find itself to be the first.
        was_notified = state->settings.first_notified;
        note_first_notified(state->settings);
    }
    if (!was_notified) {
        persist_settings(engine);
        // A first offer keeps its own text but still uses up the first notification.
        if (!first_offer)
            prompt.body = camera_open_prompt(lang, now_slot ? NowSlot::Yes : NowSlot::No);
    }

    if (prompt.tone == PromptTone::Soft) {
        modest_notice(engine, prompt.title, prompt.body);
        return prompt;
    }
    if (now_slot && !first_offer) {
        // A NOW prompt stays until the slot's window ends or, when no end is known, for 600,000
        // ms, which is 10 minutes.
        prompt.until_slot_end = true;
        // The notification's stay is measured on the service's clock, like window_end.
        prompt.deadline = slot.window_end ? *slot.window_end : server_now_ms(engine) + now_prompt_default_stay_ms;
    }
    capture_prompt(engine, prompt.title, prompt.body, prompt.until_slot_end, prompt.deadline);
    return prompt;
}

void note_poll_failure(Engine& engine, Error const& failure)
{
    auto const label = error_label(failure);
    bool show = false;
    bool log = false;
    {
        auto state = lock_state(engine);
        auto& s = *state;
        // Repeats of the same failure only raise the count. The log gets one line when the label
        // changes, and run_moment_poll reports the count on recovery.
        if (s.moment_loop.fail_label == label) {
            ++s.moment_loop.fail_count;
        } else {
            s.moment_loop.fail_label = label;
            s.moment_loop.fail_count = 1;
            log = true;
        }
        // An error that a poll does not clear keeps its place on the status, except against a
        // rejected sign-in, which is always shown.
        show = !s.error || s.error_clears_on_poll || failure.holds<UnauthorizedInfo>();
    }
    if (log)
        diag_log("[api] /api/moment を読めません: " + failure.full_text());
    if (show)
        show_error(engine, failure, ClearsOnPoll::Yes);
}

}

// Waits until just after the next start the answer names, or the maximum when it names none ahead.
// With the service at 1,000,000 ms and a start at 1,010,000, the wait is 10,000 + 1,500 = 11,500
// ms, if the maximum allows it.
std::uint64_t next_poll_wait(Moment const& moment, std::uint64_t local_now_ms)
{
    std::uint64_t const reference = moment.server_now.value_or(local_now_ms);
    // Without a service time every nonzero candidate passes this bound, and the comparison with
    // the local clock further down rules out an earliest one that has passed.
    std::uint64_t const later_than = moment.server_now.value_or(0);
    std::optional<std::uint64_t> earliest;
    auto consider = [&](std::optional<std::uint64_t> candidate) {
        if (candidate && *candidate > later_than && (!earliest || *candidate < *earliest))
            earliest = candidate;
    };
    consider(moment.next_start);
    // A known start still ahead beats the window; the window's earliest moment serves only when
    // the start is missing or has passed.
    if (moment.now_starts_at && *moment.now_starts_at > later_than)
        consider(moment.now_starts_at);
    else
        consider(now_window_earliest(moment));
    if (!earliest || *earliest <= reference)
        return moment_poll_max_wait_ms;
    std::uint64_t const until = *earliest - reference;
    // Tested before the margin is added, so that the sum below stays under the maximum.
    if (until >= moment_poll_max_wait_ms - poll_wait_margin_ms)
        return moment_poll_max_wait_ms;
    return until + poll_wait_margin_ms;
}

MomentPollReport run_moment_poll(Engine& engine)
{
    MomentPollReport report;
    {
        // Without a sign-in or a running VRChat nothing is requested, and next_poll_wait_ms stays
        // as it was.
        auto state = lock_state(engine);
        if (!signed_in(*state) || !state->session.vrchat_running)
            return report;
    }
    report.requested = true;

    // Filled by the callback during the fetch with the local times around the request;
    // record_clock_sample pairs them with the service's time.
    std::uint64_t sample_start = 0;
    std::uint64_t sample_end = 0;
    MomentClock clock {
        .time = engine.time.get(),
        .on_sample = [&](std::uint64_t start, std::uint64_t end, std::optional<std::uint64_t>) {
            sample_start = start;
            sample_end = end;
        },
    };
    auto answer = fetch_moment(api_client(engine), clock);
    if (!answer) {
        note_poll_failure(engine, answer.error());
        return report;
    }
    report.succeeded = true;
    Moment moment = std::move(answer).value();

    std::optional<std::string> recovered_label;
    std::uint32_t recovered_count = 0;
    bool locale_unset = false;
    {
        auto state = lock_state(engine);
        auto& s = *state;
        // Taking the label and the count ends the run of failures, so the recovery is logged once.
        recovered_label = std::exchange(s.moment_loop.fail_label, std::nullopt);
        recovered_count = std::exchange(s.moment_loop.fail_count, 0);
        // Must come before store_answer, which judges deadlines by the clock estimate that this
        // sample updates.
        record_clock_sample(s.clock, sample_start, sample_end, moment.server_now);
        s.next_poll_wait_ms = next_poll_wait(moment, local_now_ms(engine));
        locale_unset = s.account_state.account_lang_unset;
    }
    if (recovered_label)
        diag_log("[api] /api/moment を読めるようになりました（" + *recovered_label + " が " + std::to_string(recovered_count) + " 回続いたあと）");

    // While the account's language is unset, the answer's locale is held back and only the region
    // offset is passed on.
    std::optional<std::string> locale = locale_unset ? std::nullopt : moment.locale;
    adopt_service_locale(engine, locale ? std::optional<std::string_view>(*locale) : std::nullopt, moment.region_offset_min);

    auto stored = store_answer(engine, std::move(moment));

    if (stored.dropped)
        remove_toasts(engine, platform::bundle_identifier);
    if (stored.dropped_clip) {
        remove_clip_files(engine, *stored.dropped_clip);
        Lang const lang = current_lang();
        report.expired_notice = { text_in(msg::slot_not_kept, lang), text_in(msg::slot_time_ran_out, lang) };
        notify(engine, report.expired_notice->first, report.expired_notice->second);
        show_warning(engine, report.expired_notice->second);
    }
    // Both ways to an announcement note it in the settings. Saving here, before the prompt, lets a
    // restart know that the slot was already announced.
    if (stored.announce)
        persist_settings(engine);

    // Needs the answer that store_answer has just stored, and runs before the prompt so that the
    // capture and the status already match what the player is told.
    sync_capture_with_moment(engine);
    emit_status(engine);

    if (stored.announce)
        report.prompt = run_prompt(engine, *stored.announce, stored.first_offer, stored.just_connected);
    return report;
}

void moment_poll(Engine& engine)
{
    (void)run_moment_poll(engine);
}

void spawn_moment_poll(Engine& engine, bool clears_just_connected)
{
    // The job holds a handle of its own to the engine. The mark is cleared only after the poll,
    // because store_answer reads it to tell whether a first offer came from a new connection.
    spawn_task(engine, "moment-poll", [handle = engine_handle(engine), clears_just_connected] {
        moment_poll(*handle);
        if (clears_just_connected)
            lock_state(*handle)->onboarding.clear_just_connected();
    });
}

void sync_capture_with_moment(Engine& engine)
{
    bool changed = false;
    {
        auto state = lock_state(engine);
        changed = sync_capture_locked(*state);
    }
    if (changed)
        emit_status(engine);
}

// The caller must hold the state lock. Without a sign-in, a running VRChat and a stored answer,
// the capture is synchronised with no target.
bool sync_capture_locked(EngineState& s)
{
    MomentCapture moment {
        .vrchat_running = s.session.vrchat_running,
        .signed_in = signed_in(s),
        .followed = signed_in(s) && s.session.vrchat_running && s.moment,
        .target = std::nullopt,
    };
    if (moment.followed) {
        auto const& m = *s.moment;
        bool const late_now = s.world_nudge.keep_late_now_for(m.day);
        moment.target = moment_capture_target(m, s.settings, late_now);
    }
    return s.capture.sync_with_moment(moment);
}

bool kept_clips_post_due(EngineState const& state, std::uint64_t now_mono)
{
    if (!signed_in(state))
        return false;
    // A waiting guest queue is retried after 120 s even for a guest account; a guest without a
    // queue waits 900 s, and anyone else has nothing due.
    std::uint64_t interval_s = 0;
    if (!state.guest_queue.empty())
        interval_s = kept_retry_with_queue_s;
    else if (state.account_state.account && state.account_state.account->is_guest)
        interval_s = kept_retry_guest_s;
    else
        return false;
    if (!state.kept_post_attempt_at)
        return true;
    // Guards the unsigned subtraction below, which would wrap to a huge interval if the attempt
    // lay ahead of now.
    if (now_mono < *state.kept_post_attempt_at)
        return false;
    // Counts whole seconds: with a queue, 119,999 ms give 119 and are too early, while 120,000 ms
    // are enough.
    return (now_mono - *state.kept_post_attempt_at) / 1000 >= interval_s;
}

std::uint64_t day_loop_pass(Engine& engine)
{
    auto const today = today_key(engine);
    std::vector<QueuedClip> removed;
    {
        auto state = lock_state(engine);
        // Takes the clips of other days out of the queue under the lock; their files are deleted
        // and the list is saved after it is released.
        removed = split_off_other_days(state->guest_queue, today);
    }
    if (!removed.empty()) {
        remove_kept_clip_files(engine, removed);
        save_clip_list(engine);
        show_warning(engine, text_in(msg::previous_day_clips_discarded, current_lang()));
    }

    bool post_due = false;
    {
        auto state = lock_state(engine);
        post_due = kept_clips_post_due(*state, monotonic_now_ms(engine));
    }
    if (post_due)
        post_kept_clips(engine);

    moment_poll(engine);

    // Takes the wait out of the state, so a value is used once. A poll that failed or was skipped
    // sets none, and the pass falls back to the maximum.
    auto const wait = std::exchange(lock_state(engine)->next_poll_wait_ms, std::nullopt);
    return wait.value_or(moment_poll_max_wait_ms);
}

void day_loop(std::shared_ptr<Engine> engine)
{
    // Taken before engine is moved into the lambda, which then keeps the engine alive for as long
    // as the loop holds it.
    Engine& owner = *engine;
    owner.loops.start(std::string(day_loop_thread), [engine = std::move(engine)](std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto const wait = day_loop_pass(*engine);
            if (!engine->time->sleep_ms(static_cast<std::int64_t>(wait), stop))
                return;
        }
    });
}

}
