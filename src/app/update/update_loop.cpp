// SPDX-License-Identifier: MIT
#include "app/update/update_loop.h"

#include "app/engine/background_workers.h"
#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/toasts.h"
#include "app/update/self_update.h"
#include "app/update/update_flow.h"
#include "app/update/update_push.h"
#include "app/update/update_texts.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/notify.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

constexpr float xsoverlay_notice_s = 20.0f;

bool idle_or_armed(CaptureState const& capture)
{
    // The two states in which an update may interrupt or a notice may appear; any other capture
    // state holds both back.
    return std::holds_alternative<CaptureIdle>(capture) || std::holds_alternative<CaptureArmed>(capture);
}

// The switch nobody asked for, so it is stricter than the player's request, which waits only for
// the capture: a login, a pending landing, a carried first clip, a running VRChat or a local
// target also hold it back.
void install_when_idle(Engine& engine)
{
    if (!engine.self_update->ready_update.lock()->has_value())
        return;
    bool busy = false;
    bool capture_free = false;
    UpdateStatus status;
    {
        // One lock covers all the conditions, so they describe the same moment. It is released
        // before the push and the install, which lock the state or the package themselves.
        auto state = lock_state(engine);
        auto const* target = state->capture.target();
        busy = login_in_progress(state->login_session.login) || state->onboarding.landing_pending || state->first_clip_carry_active
            || state->session.vrchat_running || (target && target->local);
        capture_free = idle_or_armed(state->capture.state());
        status = state->update;
    }
    if (busy || !capture_free)
        return;
    status.state = "installing";
    push_update_status_as_requested(engine, status);
    auto installed = install_update_and_restart(engine);
    if (installed)
        return;
    diag_log("[update] 自動の入れ替えに失敗: " + installed.error().full_text());
    // A failed install normally puts the package back, which gives "ready", and a later tick tries
    // again. The status is read afresh because it was "installing" until now.
    bool const held = engine.self_update->ready_update.lock()->has_value();
    auto after = lock_state(engine)->update;
    after.state = held ? "ready" : "none";
    push_update_status_as_requested(engine, std::move(after));
}

void announce(Engine& engine, std::string const& version, bool xsoverlay)
{
    Lang const lang = current_lang();
    std::string const title(update_text(UpdateText::NoticeTitle, lang));
    std::string const body = format_message(lang, msg::update_ready_body, { std::string_view(version) });
    ButtonToast toast;
    toast.title = title;
    toast.body = body;
    toast.button_label = std::string(update_text(UpdateText::NoticeButton, lang));
    // The toast can outlive the engine, so it holds only a weak pointer; a click after the engine
    // is gone does nothing.
    toast.on_activated = [weak = std::weak_ptr<Engine>(engine_handle(engine))](std::optional<std::string_view> argument) {
        if (auto handle = weak.lock())
            on_update_toast_activated(*handle, argument);
    };
    if (auto shown = show_button_toast(engine, std::move(toast)); !shown) {
        diag_log("[toast] ボタンつきの通知を出せません: " + shown.error().full_text());
        // The fallback carries the same text but no button.
        engine.app->show_notification(title, body);
    }
    if (xsoverlay)
        (void)xsoverlay_notify(title, body, xsoverlay_notice_s, engine.xsoverlay_port);
    diag_log(fmt::format("[update] {} を知らせました（VRChat が動いているので、自動では入れ替えていません）", version));
    track_analytics_event(engine, "update_notice", {});
}

void notice_once(Engine& engine)
{
    std::string version;
    {
        auto held = engine.self_update->ready_update.lock();
        if (!*held)
            return;
        // The version is copied out so that the package's lock is released before the state lock
        // is taken; the two are not held together.
        version = (*held)->update.version;
    }
    bool vrchat = false;
    bool capture_free = false;
    bool xsoverlay = false;
    {
        auto state = lock_state(engine);
        vrchat = state->session.vrchat_running;
        capture_free = idle_or_armed(state->capture.state());
        xsoverlay = state->settings.xsoverlay;
    }
    {
        auto notified = engine.self_update->notified_update_version.lock();
        // The version is noted under the same lock that tests it and before it is announced, so
        // each is announced once at most, even if the toast fails. While VRChat is not running
        // nothing is noted, and a later tick can still announce it. After "1.4" was noted, "1.4"
        // stays silent and "1.5" is announced.
        if (!vrchat || !capture_free || *notified == version)
            return;
        *notified = version;
    }
    announce(engine, version, xsoverlay);
}

}

void update_loop_install_or_notice(Engine& engine)
{
    // The install needs VRChat stopped and the notice needs it running, so the same package is
    // either switched in quietly or announced, depending on that state.
    install_when_idle(engine);
    notice_once(engine);
}

void update_loop(Engine& engine, std::stop_token const& stop)
{
    if (!engine.time->sleep_ms(update_loop_first_wait_ms, stop))
        return;
    // Starts at the full interval so that the first pass checks right after the first wait.
    std::int64_t since_check = update_loop_check_every_ms;
    while (true) {
        if (since_check >= update_loop_check_every_ms) {
            check_for_update(engine);
            since_check = 0;
        }
        update_loop_install_or_notice(engine);
        if (!engine.time->sleep_ms(update_loop_tick_ms, stop))
            return;
        // Adds only the time slept, not the time a check or install took, so the real gap can be
        // longer. With an interval of three ticks, the checks would fall on passes 1, 4 and 7.
        since_check += update_loop_tick_ms;
    }
}

void start_update_loop(std::shared_ptr<Engine> const& engine)
{
    Engine& owner = *engine;
    // The thread's own shared pointer keeps the engine alive until the loop returns, which happens
    // when a sleep is cut short by `stop`.
    owner.loops.start("update-loop", [engine](std::stop_token stop) { update_loop(*engine, stop); });
}

void add_update_workers(BackgroundWorkers& workers)
{
    workers.update_loop = [](std::shared_ptr<Engine> const& engine) {
        // Without updater settings each check would only log a failure, so no loop is started.
        if (engine->self_update->make_updater)
            start_update_loop(engine);
    };
}

}
