// SPDX-License-Identifier: MIT
#include "app/login/login_completion.h"

#include "app/engine/account_prefs.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/kept_clips.h"
#include "app/engine/moment_loop.h"
#include "app/engine/open_links.h"
#include "app/engine/settings_changes.h"
#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "app/login/lang_texts.h"
#include "core/api/auth.h"
#include "core/api/client.h"
#include "core/diag.h"

#include <algorithm>
#include <stop_token>

namespace velmarin {

namespace {

// Brings a login to its end, whichever way the answer comes. redeem_login trades a code for a
// token, signs the player in and starts the follow-up work; finish_login_callback takes an error
// word; spawn_onboarding_step ends a login that nobody answered; resume_stored_login picks one up
// after a restart. They share the pending request in the settings and the progress in the login
// session, which they change under the state lock and release for requests and waits. Redemption,
// error return and expiry each compare the login generation, so that an answer for an older login
// is dropped.
bool group_id_ok(std::string_view text)
{
    return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool join_error_ok(std::string_view text)
{
    // The word comes from the service and goes on into the landing, so its form is limited:
    // "group_full" would pass, "Group-Full" would not.
    return !text.empty() && text.size() <= 32 && std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// `state` and `reason` go into the login's progress, `result` into analytics. They can differ: the
// word "expired" shows as Expired but is counted as "failed".
struct ErrorOutcome {
    LoginState state;
    std::optional<std::string> reason;
    char const* result;
};

ErrorOutcome classify_error_word(std::string_view error)
{
    if (error == "expired")
        return { LoginState::Expired, "expired", "failed" };
    if (error == "cancelled" || error == "access_denied")
        return { LoginState::Cancelled, "cancelled", "cancelled" };
    if (error == "suspended" || error == "account_suspended")
        return { LoginState::Failed, "suspended", "failed" };
    return { LoginState::Failed, "failed", "failed" };
}

ErrorOutcome classify_redeem_failure(Error const& failure, LoginVia via)
{
    auto const kind = app_auth_error_of(failure);
    // Only a code the player typed can be corrected and tried again. The same refusal of a code
    // from the loopback or a deep link goes on to the later cases and ends the login.
    if (kind == AppAuthError::CodeWrong && via == LoginVia::Code)
        return { LoginState::CodeWrong, std::nullopt, "code_wrong" };
    if (kind == AppAuthError::Expired)
        return { LoginState::Expired, std::nullopt, "expired" };
    if (kind == AppAuthError::Suspended)
        return { LoginState::Failed, "suspended", "failed" };
    if (is_transient_error(failure))
        return { LoginState::Failed, "network", "failed" };
    return { LoginState::Failed, "failed", "failed" };
}

AnalyticsParams result_params(LoginProvider provider, char const* result, LoginVia via, bool new_user)
{
    return { { "provider", login_provider_word(provider) }, { "result", result }, { "via", login_via_word(via) }, { "new_user", new_user } };
}

// Runs the carry of the kept clip as its own job and waits for it at most 15 s of the
// engine's clock; a carry still running then counts as nothing carried.
CarryResult carry_with_limit(Engine& engine)
{
    if (!lock_state(engine)->kept_clip)
        return CarryResult::Nothing;
    struct Shared {
        std::mutex lock;
        std::optional<CarryResult> result;
        std::stop_source done;
    };
    // Owned jointly by the job and this wait, because the job may outlast the wait. It then stores
    // its result here after the function has returned, and nobody reads it.
    auto shared = std::make_shared<Shared>();
    spawn_task(engine, "login-carry", [handle = engine_handle(engine), shared] {
        auto result = carry_first_clip(*handle);
        {
            std::lock_guard guard(shared->lock);
            shared->result = result;
        }
        // The stop request serves as a wake-up that cuts the sleep below short. The result is
        // stored first, so the woken wait finds it.
        shared->done.request_stop();
    });
    engine.time->sleep_ms(carry_wait_ms, shared->done.get_token());
    std::lock_guard guard(shared->lock);
    return shared->result.value_or(CarryResult::Nothing);
}

}

std::string_view logged_in_text(Lang lang)
{
    return in_lang(lang, { "ログインしました", "Logged in", "로그인했어요", "已登入" });
}

std::optional<LandingInfo> login_landing(AppAuthRedeemed const& answer, CarryResult carried)
{
    bool const first_clip = carried == CarryResult::Posted;
    // A joined group outranks the welcome page, even for a new user. An id of the wrong form falls
    // through to the checks below, and a returning user with no group, join error or posted clip
    // gets no landing.
    if (answer.joined && group_id_ok(answer.joined->id))
        return LandingInfo { "group", answer.joined->id, first_clip, std::nullopt };
    bool const join_error = answer.join_error && join_error_ok(*answer.join_error);
    if (answer.new_user || join_error || first_clip)
        return LandingInfo { "welcome", std::nullopt, first_clip, join_error ? answer.join_error : std::nullopt };
    return std::nullopt;
}

void redeem_login(Engine& engine, std::string const& id, std::string const& code, std::uint64_t generation, LoginVia via)
{
    PendingOAuth pending;
    std::string server;
    {
        auto state = lock_state(engine);
        if (!state->settings.pending_oauth || state->settings.pending_oauth->id != id)
            return;
        // Exchanging works as a claim: it is tested here and set below in one lock hold, so a code
        // delivered twice is redeemed once.
        if (state->login_session.login_generation != generation || (state->login_session.login && state->login_session.login->state == LoginState::Exchanging))
            return;
        pending = *state->settings.pending_oauth;
        state->login_session.set_progress(LoginProgress { pending.provider, LoginState::Exchanging, pending.until, via, std::nullopt });
        server = state->settings.server_url;
    }
    emit_status(engine);

    auto const client = new_api_client(server, std::nullopt);
    auto answer = redeem_app_auth(client, pending.id, code, pending.verifier);
    // The first try is above, so the loop adds at most redeem_attempts - 1 more, each after a
    // longer pause: were the limit 3, they would follow after one and then two steps. Only passing
    // faults are repeated; a refused code would be refused again.
    for (int attempt = 1; !answer && attempt < redeem_attempts && is_transient_error(answer.error()); ++attempt) {
        engine.time->sleep_ms(attempt * redeem_retry_step_ms, std::stop_token());
        answer = redeem_app_auth(client, pending.id, code, pending.verifier);
    }

    // The exchange may have taken a while. If another login has begun since, this answer is
    // dropped, even a successful one.
    if (lock_state(engine)->login_session.login_generation != generation)
        return;

    if (!answer) {
        diag_log("[login] ログインの引き換えに失敗: " + answer.error().full_text());
        auto const outcome = classify_redeem_failure(answer.error(), via);
        // After a wrong typed code the pending request stays, because the next try needs its id
        // and verifier. Any other failure ends the request and its listener.
        bool const keep = outcome.state == LoginState::CodeWrong;
        {
            auto state = lock_state(engine);
            if (!keep) {
                end_pending_oauth(state->settings);
                state->login_session.stop_listener();
            }
            state->login_session.set_progress(LoginProgress { pending.provider, outcome.state, pending.until, via, outcome.reason });
        }
        persist_settings(engine);
        emit_status(engine);
        track_analytics_event(engine, "oauth_result", result_params(pending.provider, outcome.result, via, false));
        if (!keep && engine.show_main_then_onboard)
            engine.show_main_then_onboard(engine);
        return;
    }

    {
        auto state = lock_state(engine);
        state->login_session.stop_listener();
        end_pending_oauth(state->settings);
    }
    track_analytics_event(engine, "oauth_result", result_params(pending.provider, "success", via, answer->new_user));
    {
        // The token and the flags that go with it change in one lock hold, so no other holder of
        // the state sees a signed-in player with flags from before the login.
        auto state = lock_state(engine);
        await_account_consent(state->analytics);
        sign_in(state->settings, answer->token);
        // The account refresh leaves the kept clip alone after a login that joined a group.
        state->login_joined_group = answer->joined.has_value();
        state->account_state.login_redeemed();
        state->onboarding.login_redeemed();
        state->kept_carry_pending = state->kept_clip.has_value();
        if (auto const* armed = state->capture.get_if<CaptureArmed>(); armed && armed->target.local)
            (void)state->capture.clear();
    }
    // Saved before the slow steps that follow, so the login is kept even if the program ends while
    // the clip is still being carried over.
    persist_settings(engine);

    send_vrc_name(engine);
    // This can block until its limit. The session stays in Exchanging until end() below, and the
    // landing is chosen afterwards because it depends on whether the clip was posted.
    auto const carried = carry_with_limit(engine);
    {
        auto state = lock_state(engine);
        state->onboarding.set_landing(login_landing(*answer, carried));
        state->login_session.end();
    }
    // A carry that ran out of time also counts as Nothing, so the player gets the plain message
    // although the job may still be working.
    if (carried == CarryResult::Nothing)
        show_message(engine, logged_in_text(current_lang()));
    else
        emit_status(engine);

    navigate_main_to_desktop(engine, true, std::nullopt);
    if (engine.show_main_then_onboard)
        engine.show_main_then_onboard(engine);
    track_analytics_event(engine, "tool_pairing_success", { { "method", "app_oauth" } });

    post_kept_clips(engine);
    spawn_moment_poll(engine, true);
}

void finish_login_callback(Engine& engine, std::uint64_t generation, std::string_view id, std::string_view error, LoginVia via)
{
    auto const outcome = classify_error_word(error);
    LoginProvider provider {};
    {
        auto state = lock_state(engine);
        auto const& pending = state->settings.pending_oauth;
        if (!pending || pending->id != id || state->login_session.login_generation != generation)
            return;
        // Copied out first, since `pending` refers to the stored request that the next call ends;
        // analytics needs the provider after the lock is gone.
        provider = pending->provider;
        end_pending_oauth(state->settings);
        state->login_session.stop_listener();
        // The login is already over, so the current time stands in for a deadline.
        state->login_session.set_progress(LoginProgress { provider, outcome.state, local_now_ms(engine), via, outcome.reason });
    }
    persist_settings(engine);
    emit_status(engine);
    track_analytics_event(engine, "oauth_result", result_params(provider, outcome.result, via, false));
    if (engine.show_main_then_onboard)
        engine.show_main_then_onboard(engine);
}

void resume_stored_login(Engine& engine)
{
    std::optional<std::pair<std::uint64_t, std::uint64_t>> resumed;
    {
        auto state = lock_state(engine);
        auto const& pending = state->settings.pending_oauth;
        if (!pending)
            return;
        // Only a deep-link login can continue after a restart: a loopback login needs the listener
        // of the process that ended. One that is past its deadline, or found while signed in, is
        // dropped as well.
        if (pending->return_mode == ReturnMode::Deeplink && local_now_ms(engine) < pending->until && !signed_in(*state)) {
            state->login_session.set_progress(LoginProgress { pending->provider, LoginState::Waiting, pending->until, LoginVia::Deeplink, std::nullopt });
            resumed.emplace(state->login_session.login_generation, pending->until);
        } else {
            end_pending_oauth(state->settings);
        }
    }
    if (resumed) {
        spawn_onboarding_step(engine, resumed->first, resumed->second);
        return;
    }
    persist_settings(engine);
}

void open_login_browser(Engine& engine, std::string const& url)
{
    // A browser that does not open is only logged. The login stays in place until its deadline, so
    // the player can start it again and begin_login takes it up.
    if (auto opened = engine.app->open_in_browser(url); !opened)
        diag_log("[login] ブラウザを開けませんでした: " + opened.error().full_text());
}

void spawn_onboarding_step(Engine& engine, std::uint64_t generation, std::uint64_t until)
{
    auto const now = local_now_ms(engine);
    // A deadline already past gives 0 and the step runs at once; without the test the unsigned
    // difference would wrap to a huge delay. One 300000 ms ahead gives just that.
    auto const delay = until > now ? static_cast<std::int64_t>(std::min<std::uint64_t>(until - now, INT64_MAX)) : 0;
    engine.timer.after(delay, "login-expiry", [weak = std::weak_ptr<Engine>(engine_handle(engine)), generation] {
        auto engine = weak.lock();
        if (!engine)
            return;
        LoginProvider provider {};
        LoginVia via {};
        {
            auto state = lock_state(*engine);
            auto const& login = state->login_session.login;
            if (!login || state->login_session.login_generation != generation)
                return;
            // A login in Exchanging is left to redeem_login, which settles it, and a finished one
            // keeps the outcome it already has.
            if (login->state != LoginState::Opening && login->state != LoginState::Waiting && login->state != LoginState::CodeWrong)
                return;
            // A login renewed meanwhile has a later deadline.
            if (login->until > local_now_ms(*engine) + 1000)
                return;
            // This point is also reached up to 1 s before the deadline, so a timer that fires 400
            // ms early still expires the login. The values are copied before expire() changes the
            // session that `login` refers to.
            provider = login->provider;
            via = login->via;
            state->login_session.expire();
            end_pending_oauth(state->settings);
        }
        persist_settings(*engine);
        emit_status(*engine);
        track_analytics_event(*engine, "oauth_result", result_params(provider, "expired", via, false));
    });
}

}
