// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_link.h"

#include "app/engine/account_prefs.h"
#include "app/engine/status.h"
#include "app/engine/world_nudge.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

namespace velmarin {

namespace {

// Turns VRChat's log events and observations of its OSCQuery port into engine state and diagnostic
// lines. A live event changes the session and the world nudge under the state lock; jobs, the
// capture hook and the status push follow once the lock is released. Port notes are kept by the
// caller: each new observation replaces the old one, and only a difference is logged.
std::string port_text(OscqObservation old_port, OscqObservation new_port)
{
    using Kind = OscqObservation::Kind;
    bool const any_unobserved = old_port.kind == Kind::NotYet || new_port.kind == Kind::NotYet;
    // Equal observations give no text: port 9000 after port 9000 is silent. When one side was
    // never observed the comparison is skipped, so a first look that finds no port still gets its
    // line.
    if (!any_unobserved && old_port == new_port)
        return {};
    bool const had = old_port.kind == Kind::Port;
    bool const has = new_port.kind == Kind::Port;
    if (had && has)
        return fmt::format("ポート {} → {}", old_port.port, new_port.port);
    if (had)
        return fmt::format("ポート {} を忘れました", old_port.port);
    if (has)
        return fmt::format("ポート {}", new_port.port);
    return "ポートは分かりません";
}

}

LogOscState log_osc_state(EngineState const& state)
{
    return LogOscState { state.session.oscquery.log_endpoint, state.session.oscquery.osc_start_failed };
}

void note_oscq_port(OscqNote& note, OscqObservation port, bool start_failed, std::string_view reason)
{
    // The note is replaced before any early return, so the next call compares with this
    // observation even when nothing is logged.
    OscqNote const old = std::exchange(note, OscqNote { port, start_failed });
    using Kind = OscqObservation::Kind;
    if (old.port.kind == Kind::NotYet && port.kind == Kind::NotYet)
        return;
    std::string const ports = port_text(old.port, port);
    // A failure noted before the first port observation was not logged then. Counting the old mark
    // as unset makes it appear with that first observation.
    bool const old_mark = old.port.kind != Kind::NotYet && old.start_failed;
    std::string_view mark;
    if (old_mark != start_failed)
        mark = start_failed ? "OSC を始められなかった印を立てました（Could not Start OSC）" : "OSC を始められなかった印を下ろしました";
    if (ports.empty() && mark.empty())
        return;
    std::string text = ports.empty() ? std::string(mark) : mark.empty() ? ports :
                                                                          fmt::format("{}・{}", ports, mark);
    diag_log(fmt::format("[oscq] {}（{}）", text, reason));
}

void record_history_event(std::optional<std::vector<HistoryEvent>>& events, std::uint16_t kind, std::uint16_t value)
{
    // An empty optional means that no history is being collected; an existing empty list still
    // takes events.
    if (!events || kind < vrc_log_oscquery_advertised)
        return;
    events->push_back(HistoryEvent { kind, kind == vrc_log_osc_start_failed ? std::uint16_t { 0 } : value });
}

void note_log_errors_only(Engine& engine, std::uint32_t error_lines, std::uint32_t other_lines)
{
    // The lock is held for this statement only, so the logging below runs without it.
    lock_state(engine)->session.mark_log_only_errors();
    diag_log(fmt::format("[vrc] VRChat のログがエラーの行だけです（ログを絞る設定の可能性）（エラー {} 行・ほか {} 行。OSCQuery の行・シャッターの行もログに出ません）",
        error_lines, other_lines));
}

void on_vrc_log_event(Engine& engine, VrcLogEvent const& event)
{
    auto const* joining = std::get_if<vrc_log::Joining>(&event);
    // The service day is read before the lock: it takes the lock itself.
    std::string const today = joining ? today_key(engine) : std::string();
    std::optional<std::uint64_t> nudge;
    {
        auto state = lock_state(engine);
        state->session.take_log_event(event);
        if (joining)
            nudge = state->world_nudge.note_join(joining->world_id, today, state->settings.world_join_notify);
        if (std::holds_alternative<vrc_log::Quitting>(event))
            state->world_nudge.forget_current_world();
    }
    if (std::holds_alternative<vrc_log::Authenticated>(event))
        spawn_vrc_name_step(engine);
    // Set only when note_join gave a number for this join; the spawned nudge gets that number.
    if (nudge) {
        diag_log(fmt::format("[nudge] 新しいワールドに入りました。{} 秒後に撮影の通知を出すか決めます", world_nudge_wait_ms / 1000));
        spawn_new_world_nudge(engine, *nudge);
    }
    if (engine.capture_hooks)
        engine.capture_hooks->on_shutter_line(engine, event);
    emit_status(engine);
}

}
