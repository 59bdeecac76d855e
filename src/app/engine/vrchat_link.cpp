// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_link.h"

#include "core/diag.h"

#include <fmt/format.h>

namespace velmarin {

void fold_osc_event(LogOscState& state, VrcLogEvent const& event)
{
    if (auto const* advertised = std::get_if<vrc_log::OscQueryAdvertised>(&event)) {
        state = LogOscState { advertised->port, false };
    } else if (auto const* withdrawn = std::get_if<vrc_log::OscQueryUnadvertised>(&event)) {
        if (state.port == withdrawn->port)
            state.port.reset();
        state.start_failed = false;
    } else if (std::holds_alternative<vrc_log::OscStartFailed>(event)) {
        state.start_failed = true;
    }
}

void on_camera_event(VrchatLinkState& state, VrcLogEvent const& event)
{
    if (auto const* advertised = std::get_if<vrc_log::OscQueryAdvertised>(&event)) {
        state.log_port = advertised->port;
        if (state.probe_port && *state.probe_port != advertised->port)
            state.probe_port.reset();
        state.osc_start_failed = false;
    } else if (auto const* withdrawn = std::get_if<vrc_log::OscQueryUnadvertised>(&event)) {
        if (state.log_port == withdrawn->port)
            state.log_port.reset();
        if (state.probe_port == withdrawn->port)
            state.probe_port.reset();
        state.osc_start_failed = false;
    } else if (std::holds_alternative<vrc_log::OscStartFailed>(event)) {
        state.osc_start_failed = true;
    } else {
        return;
    }
    recompute_camera_state(state);
}

void recompute_camera_state(VrchatLinkState& state)
{
    auto chosen = state.probe_port ? state.probe_port : state.log_port;
    if (chosen == state.chosen_port)
        return;
    state.chosen_port = chosen;
    state.camera_reset = true;
}

void record_osc_event(std::vector<VrcLogEvent>& events, VrcLogEvent const& event)
{
    if (std::holds_alternative<vrc_log::OscQueryAdvertised>(event) || std::holds_alternative<vrc_log::OscQueryUnadvertised>(event)
        || std::holds_alternative<vrc_log::OscStartFailed>(event))
        events.push_back(event);
}

void report_log_osc_state(LogOscReport& last, LogOscState now, std::string_view source)
{
    bool const first = !last.has_value();
    if (!first && *last == now)
        return;
    LogOscState const before = last.value_or(LogOscState {});
    std::string port_text;
    if (first && !now.port)
        port_text = "ポートは分かりません";
    else if (!before.port && now.port)
        port_text = fmt::format("ポート {}", *now.port);
    else if (before.port && now.port && *before.port != *now.port)
        port_text = fmt::format("ポート {} → {}", *before.port, *now.port);
    else if (before.port && !now.port)
        port_text = fmt::format("ポート {} を忘れました", *before.port);
    else if (first)
        port_text = fmt::format("ポート {}", *now.port);
    std::string failure_text;
    if (before.start_failed != now.start_failed)
        failure_text = now.start_failed ? "OSC を始められなかった印を立てました（Could not Start OSC）" : "OSC を始められなかった印を下ろしました";
    std::string change = port_text;
    if (!failure_text.empty())
        change = change.empty() ? failure_text : change + "・" + failure_text;
    diag_log(fmt::format("[oscq] {}（{}）", change, source));
    last = now;
}

void clear_current_world(NudgeWorld& world)
{
    world.world_id.reset();
    world.world_name.reset();
}

}
