// SPDX-License-Identifier: MIT
// Desktop meta, first launch and the first-run view.
#include "app/capture_flow/desktop_meta.h"

#include "app/capture_flow/first_capture.h"
#include "app/capture_flow/kept_clip_expiry.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/settings_changes.h"
#include "app/engine/status.h"
#include "core/api/device.h"
#include "core/diag.h"
#include "platform/opener.h"

#include <fmt/format.h>

namespace velmarin {

// Settles the first-run state of a new player: whether the server's time is known, whether a
// stored login resumes, and when the first capture and first-run view are due. desktop_meta_task
// runs as a job, first_run_pass repeats from the expiry loop, and note_first_launch follows the
// main window; each, when it runs through, ends with arm_first_capture and then
// track_first_run_view. fetch_desktop_meta makes its request before taking the state lock, and
// notes the finish even after a failure, because first_run_pass counts its retry wait from that
// moment.
void fetch_desktop_meta(Engine& engine)
{
    auto const client = new_api_client(server_url(engine), std::nullopt);
    auto answer = fetch_desktop_meta_timed(client, [&engine] { return local_now_ms(engine); });
    auto state = lock_state(engine);
    bool const server_time = answer && answer->meta.server_now;
    if (server_time)
        record_clock_sample(state->clock, answer->start_ms, answer->end_ms, answer->meta.server_now);
    state->onboarding.desktop_meta_done(monotonic_now_ms(engine), server_time);
}

void desktop_meta_task(Engine& engine)
{
    bool const steam = platform::has_scheme_handler("steam");
    std::uint64_t const now = local_now_ms(engine);
    bool changed = false;
    {
        auto state = lock_state(engine);
        auto const& settings = state->settings;
        if (signed_in(*state))
            changed = settle_onboarding(state->settings);
        if (auto const& pending = settings.pending_oauth) {
            // Resuming needs all three: a deep-link return, time left and no signed-in player. An
            // until equal to now has already run out.
            bool const resumes = pending->return_mode == ReturnMode::Deeplink && pending->until > now && !signed_in(*state);
            if (resumes) {
                // A login already in progress keeps its own state instead of being overwritten by
                // the stored one.
                if (!state->login_session.login)
                    state->login_session.set_progress(LoginProgress { pending->provider, LoginState::Waiting, pending->until, LoginVia::Deeplink, std::nullopt });
            } else {
                end_pending_oauth(state->settings);
                changed = true;
            }
        }
        state->onboarding.set_can_launch_vrchat(steam);
    }
    if (changed)
        persist_settings(engine);
    // The request comes before arming, because first_capture_allowed needs server_ready.
    fetch_desktop_meta(engine);
    emit_status(engine);
    arm_first_capture(engine);
    track_first_run_view(engine);
}

void first_run_pass(Engine& engine)
{
    std::uint64_t const server_now = server_now_ms(engine);
    std::uint64_t const now_mono = monotonic_now_ms(engine);
    bool lapsed = false;
    bool due = false;
    {
        auto state = lock_state(engine);
        // Only a local target lapses here, and the end itself counts as over: a slot armed at
        // 1'000'000 is cleared once the server clock reads 1'900'000.
        if (auto const* armed = state->capture.get_if<CaptureArmed>();
            armed && armed->target.local && armed->target.auto_until && server_now >= *armed->target.auto_until) {
            (void)state->capture.clear(); // an armed capture holds no clip
            // Without this mark the arm_first_capture call below could arm a fresh slot in the
            // same pass.
            state->onboarding.expire_event();
            lapsed = true;
        }
        auto const& onboarding = state->onboarding;
        // A request finished at 100'000 makes the next one due from 160'000. The monotonic clock
        // keeps the wait unaffected by changes to the PC's time.
        bool const waited = !onboarding.last_desktop_meta_at || now_mono - *onboarding.last_desktop_meta_at >= desktop_meta_retry_ms;
        due = !signed_in(*state) && !onboarding.server_ready && (!onboarding.desktop_meta_tried || waited);
    }
    if (due)
        fetch_desktop_meta(engine);
    if (lapsed || due)
        emit_status(engine);
    arm_first_capture(engine);
    track_first_run_view(engine);
}

void note_first_launch(Engine& engine)
{
    // Gets a value only when no first launch was stored before; having one also decides whether
    // the settings are saved and the launch reported.
    std::optional<bool> report_game;
    {
        auto state = lock_state(engine);
        bool const first = !state->settings.first_launch_at;
        if (state->onboarding.note_first_launch(first))
            return;
        if (first) {
            note_first_launch(state->settings, local_now_ms(engine));
            report_game = state->session.vrchat_running;
        }
    }
    if (report_game) {
        persist_settings(engine);
        // The job copies the URL and the game flag, so it needs neither the engine nor its lock.
        spawn_task(engine, "first-launch", [url = server_url(engine), game = *report_game] {
            if (auto sent = report_first_launch(new_api_client(url, std::nullopt), game); !sent)
                diag_log(fmt::format("[ob] 最初の起動を知らせられませんでした: {}", sent.error().full_text()));
        });
    }
    emit_status(engine);
    arm_first_capture(engine);
    track_first_run_view(engine);
}

void track_first_run_view(Engine& engine)
{
    char const* screen = nullptr;
    bool game_running = false;
    {
        auto state = lock_state(engine);
        auto const flags = onboarding_flags(*state);
        auto const& onboarding = state->onboarding;
        if (!onboarding.first_launch_noted || onboarding.first_run_view_sent || signed_in(*state) || flags.login_waiting
            || flags.invite || flags.kept_clip || !flags.vrchat_checked)
            return;
        // The last part is the same "asked" rule as in first_capture_allowed; when any part fails,
        // the screen is "login".
        bool const event = !flags.first_run_done && flags.server_ready && flags.vrchat_running
            && (flags.want_event || (flags.first_session && !flags.login_present));
        screen = event ? "event" : "login";
        game_running = state->session.vrchat_running;
        // Marked under the same lock as the check above, so two threads cannot both send the view.
        state->onboarding.note_first_run_view_sent();
    }
    track_analytics_event(engine, "first_run_view", { { "screen", screen }, { "game_running", game_running } });
}

void start_desktop_meta(std::shared_ptr<Engine> const& engine)
{
    spawn_task(*engine, "desktop-meta", [engine] { desktop_meta_task(*engine); });
}

void start_guest_clip_expiry(std::shared_ptr<Engine> const& engine)
{
    engine->loops.start("guest-clip-expiry", [engine](std::stop_token stop) {
        // Expiry goes first: a kept clip blocks the first capture, so first_run_pass can act on
        // its removal in the same round.
        while (engine->time->sleep_ms(kept_clip_expiry_pass_ms, stop)) {
            (void)expire_kept_clip(*engine);
            first_run_pass(*engine);
        }
    });
}

}
