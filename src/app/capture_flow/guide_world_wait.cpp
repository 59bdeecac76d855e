// SPDX-License-Identifier: MIT
// The guide's world wait.
#include "app/capture_flow/guide_world_wait.h"

#include "app/engine/engine_analytics.h"
#include "app/engine/engine_api.h"
#include "app/engine/guide.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "app/engine/toasts.h"
#include "core/api/clips.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <array>

namespace velmarin {

namespace {

// Each tick runs in two halves. `plan_tick` works on the engine state under its lock, updating the
// guide's fields and collecting what is due into a `TickPlan`; `guide_world_tick` then logs,
// refreshes the tray, shows the toast and asks the service once that lock is released. The request
// for the unsent clips comes last because it can block, and its answer is checked against the
// state under a new lock before the guide is completed. The loop sleeps before each tick and ends
// when the sleep reports a stop.
constexpr std::uint8_t no_step = 255;

// The three text arrays are indexed by the numeric value of `Lang`, so they must keep the same
// language order. A value past the fourth entry makes `at` throw in `show_osc_toast`.
constexpr std::array<std::string_view, 4> osc_toast_titles {
    "まずは OSC をオンにして！",
    "First, turn on OSC!",
    "먼저 OSC를 켜 주세요!",
    "先開啟 OSC！",
};
constexpr std::array<std::string_view, 4> osc_toast_line1 {
    "撮るのに使うよ。30 秒で終わる",
    "Velmarin uses it to capture. Takes 30 seconds",
    "촬영에 써요. 30초면 끝나요",
    "拍攝會用到。30 秒就好",
};
constexpr std::array<std::string_view, 4> osc_toast_line2 {
    "R キー（アクションメニュー）→ オプション → OSC → 有効",
    "Press R (Action Menu) → Options → OSC → Enabled",
    "R 키(액션 메뉴) → 옵션 → OSC → 활성화됨",
    "按 R 鍵（動作選單）→ 選項 → OSC → 已啟用",
};

/// The navigation step of the conditions, or `no_step` while the guide does not apply.
std::uint8_t nav_step(GuideConditions const& c)
{
    // The first match wins, so the order is the rule: a clip awaiting its send gives 6 and a
    // running capture gives 5 even when VRChat is not running, which alone would give 0.
    if (!c.active)
        return no_step;
    if (c.awaiting_send)
        return 6;
    if (c.capturing)
        return 5;
    if (!c.vrchat_running)
        return 0;
    // An unknown OSC state is step 1 just while the check window is open; once it closes, the same
    // unknown falls through to step 2.
    if (c.osc == GuideOsc::Unknown && c.osc_check_window)
        return 1;
    if (c.osc != GuideOsc::On)
        return 2;
    // OSC is on from here. A camera that is not known to be open counts as still to be opened.
    return c.camera == CameraState::Open ? 4 : 3;
}

// Steps 1 and 2 share the number ②, and 4 and 5 share ④, since each pair is one stage for the
// player. `no_step` ends in the empty default, so the caller logs it separately.
char const* nav_label(std::uint8_t step)
{
    switch (step) {
    case 0:
        return "① VRChat を起動";
    case 1:
        return "② OSC を確かめている";
    case 2:
        return "② OSC をオン";
    case 3:
        return "③ カメラを開く";
    case 4:
        return "④ シャッター";
    case 5:
        return "④ 録画中";
    case 6:
        return "⑤ 送る";
    default:
        return "";
    }
}

/// OSC is not known to be on, and not while the check after entering a world runs.
bool osc_needs_turning_on(GuideConditions const& c) { return c.osc != GuideOsc::On && !(c.osc == GuideOsc::Unknown && c.osc_check_window); }

// An empty `step` or `phase` means nothing to report. A `step` holding `no_step` is different: it
// reports that the navigation is gone.
struct TickPlan {
    bool toast { false };
    bool tray { false };
    std::optional<std::uint8_t> step;
    std::optional<std::uint8_t> phase;
    std::optional<std::string> check_clip;
};

// The caller holds the state lock for the whole call, so nothing here may block or take the lock
// again.
TickPlan plan_tick(EngineState& state, std::uint64_t now, bool vr_running)
{
    TickPlan plan;
    auto& guide = state.guide;
    bool const in_world = state.session.vrchat_running && (state.session.vrc.world_ready || state.session.guide_world_ready);
    // Comes before the conditions and `in_world_since` are read, so both are judged after the
    // guide has been told about this tick's world.
    guide.follow_world(in_world, now);
    auto const c = guide_conditions(state, now);
    bool const quiet = !c.capturing && !c.awaiting_send;
    if (c.active && c.vrchat_running && c.in_world && quiet && osc_needs_turning_on(c))
        guide.mark_osc_step_shown();
    // The comparison with `now` keeps the unsigned subtraction from wrapping. The division rounds
    // down: 14,999 ms gives 14 and is too early, 15,000 ms gives 15 and is enough.
    bool const long_in_world = guide.in_world_since && now >= *guide.in_world_since && (now - *guide.in_world_since) / 1000 >= osc_toast_after_s;
    // The toast is taken only after the whole condition holds, so a tick in VR or during a capture
    // does not use up the one toast of the run.
    if (!vr_running && c.active && c.vrchat_running && c.in_world && !guide.osc_toast_shown && quiet && osc_needs_turning_on(c) && long_in_world)
        plan.toast = guide.take_osc_toast();
    if (c.active && !state.capture_flow.busy() && state.onboarding.guide_watch_clip) {
        auto const since = state.onboarding.guide_watch_since;
        // A clip watched for 599,999 ms is looked up every 5 s, from 600,000 ms on every 30 s. A
        // start time later than `now` gets the slow interval instead of a wrapped difference.
        std::uint64_t const interval = now >= since && now - since < send_check_fast_for_ms ? send_check_fast_ms : send_check_slow_ms;
        if (guide.take_send_check(now, interval))
            plan.check_clip = state.onboarding.guide_watch_clip;
    }
    plan.tray = guide.set_shown(c.active);
    if (auto const step = nav_step(c); guide.set_nav_step(step))
        plan.step = step;
    // Phase 2 means the guide or VRChat is not running, 1 in a world, 0 still waiting for one.
    // Phase 2 has no log line but still wakes the desk cue.
    std::uint8_t const phase = !c.active || !c.vrchat_running ? 2 : c.in_world ? 1 :
                                                                                 0;
    if (guide.set_world_phase(phase))
        plan.phase = phase;
    return plan;
}

void show_osc_toast(Engine& engine)
{
    auto const lang = static_cast<std::size_t>(current_lang());
    std::string const title(osc_toast_titles.at(lang));
    std::string const body = fmt::format("{}\n{}", osc_toast_line1.at(lang), osc_toast_line2.at(lang));
    ButtonToast toast;
    toast.title = title;
    toast.body = body;
    toast.button_label = std::string(message_text(current_lang(), msg::show_me_how));
    // The weak pointer keeps a toast left on the screen from holding the engine alive; a press
    // after the engine is gone does nothing.
    toast.on_activated = [handle = std::weak_ptr<Engine>(engine_handle(engine))](std::optional<std::string_view> argument) {
        if (auto engine = handle.lock())
            on_guide_toast_activated(*engine, argument);
    };
    // `title` and `body` stay separate strings because `toast` is moved away here and the plain
    // notification still needs them. Either way the lines below log and count the toast.
    if (auto shown = show_button_toast(engine, std::move(toast)); !shown) {
        diag_log(fmt::format("[toast] ボタンつきの通知を出せません: {}", shown.error().full_text()));
        notify(engine, title, body);
    }
    diag_log(fmt::format("[guide] OSC がオンと分からないままワールドに入って {} 秒たったので、Windows の通知を出しました（この起動では 1 回だけ）", osc_toast_after_s));
    track_analytics_event(engine, "guide_toast", { { "step", "osc" } });
}

// Completes the guide when the watched clip is missing from the unsent list. A failed request
// proves nothing, so it leaves the watch in place for a later tick.
void check_sent(Engine& engine, std::string const& clip_id)
{
    auto unsent = fetch_unsent(api_client(engine));
    if (!unsent) {
        diag_log(fmt::format("[guide] 送ったかを確かめられません（あとでもう一度）: {}", unsent.error().full_text()));
        return;
    }
    // The fresh count is stored even when the watched clip turns out to be still unsent.
    lock_state(engine)->unsent_count = unsent->count;
    if (std::ranges::any_of(unsent->clips, [&](ApiClip const& clip) { return clip.id == clip_id; }))
        return;
    {
        auto state = lock_state(engine);
        // The request ran without the lock, so a capture may have begun or another clip may be
        // watched by now; the answer then no longer counts.
        if (state->capture_flow.busy() || state->onboarding.guide_watch_clip != clip_id)
            return;
        state->onboarding.first_clip_sent(monotonic_now_ms(engine));
    }
    diag_log("[guide] 最初の 1 本を送ったので、鳥のナビを終えます（できた！）");
    track_analytics_event(engine, "guide_done", { { "via", "sent" } });
    emit_status(engine);
}

}

void guide_world_tick(Engine& engine)
{
    bool const vr_running = vr_side_shows(*engine.vr);
    std::uint64_t const now = monotonic_now_ms(engine);
    // The temporary lock lives until the end of this statement, so the steps below can lock the
    // state again.
    auto const plan = plan_tick(*lock_state(engine), now, vr_running);
    // An empty `phase` equals neither 1 nor 0, so an unchanged phase logs nothing.
    if (plan.phase == 1)
        diag_log("[guide] ワールドに入りきりました（鳥のナビを出せます）");
    else if (plan.phase == 0)
        diag_log("[guide] ワールドに入りきるまで、鳥のナビを VRChat の窓・VR に出さずに待ちます");
    if (plan.step || plan.phase)
        desk_cue_wake(engine); // the bird navigation follows the guide's step
    // Must be tested before the plain check for a value, because `no_step` is also a value and
    // would be logged with an empty label.
    if (plan.step == no_step)
        diag_log("[guide] 鳥のナビを出していません（済んだ・設定でオフ・未ログイン・まだ /api/me を読んでいない・古いサーバー）");
    else if (plan.step)
        diag_log(fmt::format("[guide] 鳥のナビ: {}", nav_label(*plan.step)));
    if (plan.tray) {
        Lang const lang = current_lang();
        engine.app->apply_language(lang, product_name(lang));
    }
    if (plan.toast)
        show_osc_toast(engine);
    if (plan.check_clip)
        check_sent(engine, *plan.check_clip);
}

void start_guide_world_wait(std::shared_ptr<Engine> const& engine)
{
    // The captured shared pointer keeps the engine alive as long as the loop's function exists.
    engine->loops.start("guide-world-wait", [engine](std::stop_token stop) {
        while (engine->time->sleep_ms(guide_tick_ms, stop))
            guide_world_tick(*engine);
    });
}

}
