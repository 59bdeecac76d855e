// SPDX-License-Identifier: MIT
#include "app/login/browser_login.h"

#include "app/engine/engine_analytics.h"
#include "app/engine/settings_changes.h"
#include "app/engine/status.h"
#include "app/login/lang_texts.h"
#include "app/login/login_completion.h"
#include "app/login/loopback_listener.h"
#include "app/login/pkce.h"
#include "core/api/auth.h"
#include "core/api/client.h"
#include "core/diag.h"

#include <algorithm>

namespace velmarin {

namespace {

// Starts a browser login or takes up one that is still open. begin_login decides under the state
// lock whether to reopen the stored login, rebuild it through deep_link_fallback or begin a new
// generation; it drops the lock for the blocking request and takes it again to store the answer.
// The generation number ties these steps together: a step that finds a different one leaves the
// newer login's state alone. With a bound port the browser passes through the local listener,
// whose result comes back through loopback_hand_over; without one the login returns by deep link.
constexpr std::string_view fallback_kept_loopback = "[login] 作り直すあいだに /start が届いたので、ループバックのまま続けます";

std::string loopback_start_url(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/start";
}

std::uint64_t lifetime_s(AppAuthStarted const& started)
{
    // An answer of 5 s becomes 60 and one of 3600 s becomes 600, so the callers' later
    // multiplication by 1000 cannot overflow.
    return std::clamp(started.expires_in, login_lifetime_min_s, login_lifetime_max_s);
}

LoopbackRuntime loopback_runtime(Engine& engine)
{
    return LoopbackRuntime { engine.time, &engine.loops, engine.tasks };
}

// Hands a result of the listener to the login completion, for the listener's login only.
std::function<void(LoopbackResult)> loopback_hand_over(Engine& engine, std::uint64_t generation)
{
    // The engine is held weakly: a result that arrives after the engine is gone does nothing, and
    // the callback does not keep the engine alive.
    return [weak = std::weak_ptr<Engine>(engine_handle(engine)), generation](LoopbackResult result) {
        auto engine = weak.lock();
        if (!engine || lock_state(*engine)->login_session.login_generation != generation)
            return;
        // Redeeming blocks on requests and sleeps between retries, so it gets a task of its own.
        // An error word only changes state and is handled right here.
        if (result.is_code) {
            spawn_task(*engine, "login-redeem", [engine, result = std::move(result), generation] {
                redeem_login(*engine, result.id, result.value, generation, LoginVia::Loopback);
            });
        } else {
            finish_login_callback(*engine, generation, result.id, result.value, LoginVia::Loopback);
        }
    };
}

AppAuthStart start_request(LoginProvider provider, std::string const& verifier, std::optional<std::uint16_t> port,
    std::optional<std::string> invite, bool switch_account)
{
    AppAuthStart request;
    request.provider = std::string(login_provider_word(provider));
    // Only the challenge is sent. The verifier stays in the pending login until redemption, where
    // it proves that the code goes to the one who asked for it.
    request.code_challenge = pkce_challenge(verifier);
    request.port = port;
    // The mode follows from the port alone: without a bound port nothing here can receive the
    // browser's HTTP return, so it has to come back through the program's scheme.
    request.return_mode = port ? "loopback" : "deeplink";
    request.invite = std::move(invite);
    request.switch_account = switch_account;
    return request;
}

// Re-creates a loopback login whose "/start" was never reached as a deep-link login.
void deep_link_fallback(Engine& engine, std::uint64_t generation)
{
    // Works on a copy of the pending login, because the lock is not held during the blocking
    // request. The swap further down compares the live state with this copy before it replaces
    // anything.
    PendingOAuth pending;
    std::optional<std::string> reopen;
    std::string server;
    {
        auto state = lock_state(engine);
        if (!state->settings.pending_oauth || state->login_session.login_generation != generation)
            return;
        pending = *state->settings.pending_oauth;
        if (state->login_session.loopback)
            reopen = loopback_start_url(state->login_session.loopback->port());
        server = state->settings.server_url;
    }
    // Until the swap the stored loopback login is untouched, so each failure before it can send
    // the browser to the old "/start" again.
    auto const reopen_loopback = [&] {
        if (reopen)
            open_login_browser(engine, *reopen);
    };
    auto const lang = current_lang();
    auto verifier = pkce_verifier();
    if (!verifier) {
        reopen_loopback();
        return;
    }
    auto started = start_app_auth(new_api_client(server, std::nullopt),
        start_request(pending.provider, *verifier, std::nullopt, pending.invite, pending.switch_account));
    if (!started) {
        diag_log("[login] 予備の戻り方の要求を作れませんでした（ループバックのまま開き直します）: " + started.error().full_text());
        reopen_loopback();
        return;
    }
    auto done = auth_done_url(started->id, started->auth_url);
    if (!done) {
        reopen_loopback();
        return;
    }
    auto const lifetime = lifetime_s(*started);
    auto const now = local_now_ms(engine);
    std::uint64_t const until = now + lifetime * 1000;
    // Done means the state now names the new request. Gone means this login ended or was replaced,
    // so nothing more is shown. KeptLoopback means the old request stays in force.
    enum class Swap : std::uint8_t {
        Done,
        Gone,
        KeptLoopback,
    };
    auto const swapped = [&] {
        auto state = lock_state(engine);
        auto const& current = state->settings.pending_oauth;
        // The generation alone is not enough: a fallback keeps it, so two that run at once would
        // both pass. The id and return mode, changed by the first to finish, stop the second.
        if (state->login_session.login_generation != generation || !current || current->id != pending.id || current->return_mode == ReturnMode::Deeplink)
            return Swap::Gone;
        if (!state->login_session.loopback)
            return Swap::KeptLoopback;
        auto& shared = state->login_session.loopback->shared();
        {
            // The flag is tested and the slot replaced under one hold of this lock, so no other
            // holder meets a half-replaced slot. It is taken inside the state lock; taking the two
            // in the opposite order elsewhere could deadlock.
            std::lock_guard slot_guard(shared.slot_lock);
            if (shared.start_seen.load())
                return Swap::KeptLoopback;
            // The slot now carries a notice in place of the sign-in address: its text tells the
            // earlier tab that the login goes on in the one opened later.
            shared.slot = LoopbackSlot { started->id, *done, LoopbackNotice { std::string(login_other_tab_text(lang)), std::string(lang_tag(lang)) } };
        }
        // Starting from the copy carries over the provider, entry, invitation and account switch.
        // The id and verifier must change together, since the new request was made with this
        // verifier's challenge.
        PendingOAuth replaced = pending;
        replaced.id = started->id;
        replaced.verifier = std::move(*verifier);
        replaced.return_mode = ReturnMode::Deeplink;
        replaced.until = until;
        replaced.auth_url = started->auth_url;
        replaced.port.reset();
        keep_pending_oauth(state->settings, std::move(replaced));
        state->login_session.switch_to_deeplink(until);
        return Swap::Done;
    }();
    if (swapped == Swap::Gone)
        return;
    if (swapped == Swap::KeptLoopback) {
        diag_log(std::string(fallback_kept_loopback));
        // The new request is dropped unused. The stored login has not changed, so there is nothing
        // to save and its own expiry still applies.
        return;
    }
    diag_log("[login] ループバックに /start が届いていないので、velmarin:// で戻る要求に作り直して開きます");
    persist_settings(engine);
    emit_status(engine);
    open_login_browser(engine, started->auth_url);
    // The expiry step of the old request may still be scheduled; when it fires it leaves a login
    // with a later deadline alone, and this step covers the new one.
    spawn_onboarding_step(engine, generation, until);
}

// Ends a failed start: the login goes from the status when it is still this one.
Result<void> start_failed(Engine& engine, std::uint64_t generation, std::string message)
{
    {
        auto state = lock_state(engine);
        // Another login may have begun while the request was blocking. Ending the session then
        // would close that login's listener, so only the message is returned.
        if (state->login_session.login_generation == generation) {
            state->login_session.end();
            state->login_session.stop_listener();
        }
    }
    // The stored login was emptied when this one began; the file follows at once, so a
    // restart does not bring back the login the player left.
    persist_settings(engine);
    emit_status(engine);
    return fail(std::move(message));
}

}

std::string_view login_start_failed_text(Lang lang)
{
    return in_lang(lang, { "ログインを始められませんでした。少し待ってから、もう一度お試しください", "Couldn't start logging in. Please wait a moment and try again", "로그인을 시작하지 못했어요. 잠시 기다린 후 다시 시도해 주세요", "無法開始登入。請稍候再試一次" });
}

std::string_view login_provider_off_text(Lang lang)
{
    return in_lang(lang, { "このログインの方法は、いまは使えません。もう一方の方法でお試しください", "This login method isn't available right now. Please try the other one", "이 로그인 방법은 지금 사용할 수 없어요. 다른 방법으로 시도해 주세요", "目前無法使用此登入方式。請改用另一種方式" });
}

std::string_view login_other_tab_text(Lang lang)
{
    return in_lang(lang, { "このタブは閉じてかまいません。ログインは、あとから開いたタブで続けてください。", "You can close this tab. Please continue logging in in the tab that opened later.", "이 탭은 닫아도 돼요. 로그인은 나중에 열린 탭에서 계속해 주세요.", "可以關閉此分頁。請在之後開啟的分頁繼續登入。" });
}

Result<void> begin_login(Engine& engine, LoginProvider provider, LoginEntry entry, bool switch_account)
{
    std::uint64_t generation = 0;
    std::optional<std::string> reopen;
    bool fallback = false;
    {
        auto state = lock_state(engine);
        if (signed_in(*state))
            return {};
        auto const& pending = state->settings.pending_oauth;
        auto const& login = state->login_session.login;
        // A login is taken up again only while the stored request and the shown progress agree:
        // same provider, deadline still ahead, and neither exchanging nor finished. An account
        // switch always gets a new request.
        bool const valid = !switch_account && pending && pending->provider == provider && local_now_ms(engine) < pending->until && login
            && (login->state == LoginState::Opening || login->state == LoginState::Waiting || login->state == LoginState::CodeWrong);
        // The address may have been read back from the stored settings, so it is checked again
        // before the browser gets it. If it fails, a new login begins.
        if (valid && pending->return_mode == ReturnMode::Deeplink && is_app_auth_url(pending->auth_url)) {
            reopen = pending->auth_url;
        } else if (valid && pending->return_mode == ReturnMode::Loopback && state->login_session.loopback && !state->login_session.loopback->stopped()) {
            // A "/start" that was seen shows that the browser can reach the listener, so the same
            // address is opened again. One never seen suggests that it cannot, and the login is
            // rebuilt to return by deep link.
            if (state->login_session.loopback->start_seen())
                reopen = loopback_start_url(state->login_session.loopback->port());
            else
                fallback = true;
        }
        if (reopen) {
            state->login_session.wait_again();
        }
        generation = state->login_session.login_generation;
        // The old request ends and the new generation begins in the same lock hold as the
        // decision, so two calls at once cannot both act on the same old login.
        if (!reopen && !fallback) {
            end_pending_oauth(state->settings);
            // The deadline of now + 600000 ms and the loopback route are provisional; the Waiting
            // progress set after the service's answer replaces both.
            generation = state->login_session.begin(
                LoginProgress { provider, LoginState::Opening, local_now_ms(engine) + login_opening_ms, LoginVia::Loopback, std::nullopt });
        }
    }
    if (reopen) {
        emit_status(engine);
        open_login_browser(engine, *reopen);
        return {};
    }
    if (fallback) {
        deep_link_fallback(engine, generation);
        return {};
    }

    emit_status(engine);
    if (engine.capture_hooks)
        engine.capture_hooks->arm_first_capture(engine);
    track_analytics_event(engine, "oauth_start", { { "provider", login_provider_word(provider) }, { "entry", login_entry_word(entry) } });

    auto const lang = current_lang();
    auto verifier = pkce_verifier();
    if (!verifier)
        return start_failed(engine, generation, std::string(login_start_failed_text(lang)));
    std::optional<std::string> invite;
    std::string server;
    {
        auto state = lock_state(engine);
        invite = state->onboarding.invite_code;
        server = state->settings.server_url;
    }
    // Bound before the request, because the port is part of it. A failed bind is no error: `port`
    // stays empty and the login returns by deep link.
    auto listener = platform::LoopbackTcpListener::bind(login_listen_backlog);
    std::optional<std::uint16_t> port;
    if (listener)
        port = listener->port();

    auto started = start_app_auth(new_api_client(server, std::nullopt), start_request(provider, *verifier, port, invite, switch_account));
    if (!started) {
        // A provider that is switched off points the player to the other method, and a passing
        // fault asks for another try. Anything else is logged and shown with the error's own
        // message.
        if (app_auth_error_of(started.error()) == AppAuthError::ProviderDisabled)
            return start_failed(engine, generation, std::string(login_provider_off_text(lang)));
        if (is_transient_error(started.error()))
            return start_failed(engine, generation, std::string(login_start_failed_text(lang)));
        diag_log("[login] ログインを始められません: " + started.error().full_text());
        return start_failed(engine, generation, error_user_message(started.error()));
    }
    auto const lifetime = lifetime_s(*started);
    // Read after the answer has arrived, so the time spent on the request does not shorten the
    // login: 300 s gives a deadline of now + 300000 ms.
    auto const now = local_now_ms(engine);
    auto done = auth_done_url(started->id, started->auth_url);
    if (!done)
        return start_failed(engine, generation, std::string(login_start_failed_text(lang)));

    std::string url;
    std::uint64_t const until = now + lifetime * 1000;
    {
        auto state = lock_state(engine);
        // A newer login took over during the request. Nothing of this one is stored yet, and
        // success is returned so that the caller shows no failure over the newer login.
        if (state->login_session.login_generation != generation)
            return {};
        auto const mode = port ? ReturnMode::Loopback : ReturnMode::Deeplink;
        if (port) {
            LoopbackSlot slot { started->id, *done, started->auth_url };
            // The listener starts in the same lock hold that stores the pending login. A result
            // handed over at once from another thread waits for this lock and then finds the
            // request it belongs to.
            state->login_session.listen(start_loopback_listener(std::move(*listener), static_cast<std::int64_t>(lifetime * 1000), std::move(slot),
                loopback_runtime(engine), loopback_hand_over(engine, generation)));
            url = loopback_start_url(*port);
        } else {
            url = started->auth_url;
        }
        keep_pending_oauth(state->settings, PendingOAuth { started->id, std::move(*verifier), provider, mode, until, invite, entry, switch_account, started->auth_url, port });
        state->login_session.set_progress(LoginProgress { provider, LoginState::Waiting, until, mode == ReturnMode::Loopback ? LoginVia::Loopback : LoginVia::Deeplink,
            std::nullopt });
    }
    // Saved before the browser opens, so a deep-link return after a restart can still be matched
    // to its id and verifier.
    persist_settings(engine);
    emit_status(engine);
    open_login_browser(engine, url);
    spawn_onboarding_step(engine, generation, until);
    return {};
}

}
