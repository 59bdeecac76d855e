// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_check.h"

#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_chatbox_tool(std::string_view name)
{
    constexpr std::string_view prefix = "cantalkvox";
    return name.size() >= prefix.size() && ascii_iequals(name.substr(0, prefix.size()), prefix);
}

void reset_running_vrchat(VrchatLinkState& state)
{
    state.log_port.reset();
    state.probe_port.reset();
    recompute_camera_state(state);
    state.process = VrchatProcessRecord {};
    state.osc_off_hint = false;
    state.oscq_read_state = OscqReadState::Undecided;
    state.oscq_read_failures = 0;
    state.osc_start_failed = false;
    state.osc_port_owner.reset();
    state.camera_reset = true;
    clear_current_world(state.nudge_world);
}

}

std::optional<platform::ProcessInfo> find_vrchat_process(std::vector<platform::ProcessInfo> const& processes)
{
    std::optional<platform::ProcessInfo> best;
    for (auto const& process : processes) {
        if (ascii_iequals(process.name, "VRChat.exe") && (!best || process.pid < best->pid))
            best = process;
    }
    return best;
}

VrchatProcessCheck::Outcome VrchatProcessCheck::step(VrchatLink const& link, ErrorOnlyDetector& errors, LogOscReport& last_report)
{
    std::int64_t const now = link.time.monotonic_ms();
    if (m_last_check_ms && now - *m_last_check_ms < 5000)
        return {};
    Outcome outcome { true, false };
    // 1–3: the process list.
    m_last_check_ms = now;
    link.services.start_nearby_presence();
    auto processes = m_lister();
    std::vector<platform::ProcessInfo> const empty;
    auto const& list = processes ? *processes : empty;
    auto const vrchat = find_vrchat_process(list);
    bool const found = vrchat.has_value();

    // 4: a chatbox tool.
    bool const chatbox = std::any_of(list.begin(), list.end(), [](auto const& p) { return is_chatbox_tool(p.name); });
    {
        auto guard = link.lock_state();
        link.state.chatbox_tool = chatbox;
    }

    // 5: a quiet restricted log is reported once its time has come.
    if (found && errors.report_due(now))
        link.services.note_log_errors_only(errors.error_lines(), 0);

    // 6–8: running state and the process record.
    bool changed = false;
    LogOscState log_view;
    std::optional<std::uint32_t> probe_pid;
    bool hint_raised = false;
    bool hint_lowered = false;
    std::uint32_t probe_count = 0;
    std::optional<VrchatLinkState> hint_state;
    {
        auto guard = link.lock_state();
        auto& state = link.state;
        bool const was_running = state.vrchat_running;
        state.vrchat_running = found;
        changed = was_running != found;
        if (!found) {
            state.world_maybe = false;
            state.in_world_hint = false;
            if (was_running) {
                reset_running_vrchat(state);
                outcome.vrchat_stopped = true;
            }
        }
        log_view = LogOscState { state.log_port, state.osc_start_failed };
    }
    report_log_osc_state(last_report, log_view, "reset");
    {
        auto guard = link.lock_state();
        auto& state = link.state;
        auto& record = state.process;
        std::uint32_t const pid = found ? vrchat->pid : 0;
        if (record.known != found || record.pid != pid) {
            record.known = found;
            record.pid = pid;
            if (found)
                record.since_ms = vrchat->running_ms ? now - *vrchat->running_ms : now;
            else
                record.since_ms.reset();
            if (state.probe_port) {
                state.probe_port.reset();
                recompute_camera_state(state);
            }
            record.probe_summary.reset();
            record.last_probe_ms.reset();
            record.probe_count = 0;
            record.probe_in_flight = false;
            record.probed = false;
            record.osc_port_held = false;
        }

        // 9: the probe.
        std::int64_t const ran_ms = record.since_ms ? now - *record.since_ms : 0;
        if (state.vrchat_running && !record.probe_in_flight && record.known && record.since_ms && ran_ms >= 5000) {
            auto due = [&](std::int64_t seconds) { return !record.probed || (record.last_probe_ms && now - *record.last_probe_ms >= seconds * 1000); };
            bool run = false;
            if (state.oscq_read_state == OscqReadState::ReadsFail)
                run = due(15);
            else if (!state.probe_port && !state.log_port)
                run = due(ran_ms < 120'000 ? 10 : 30);
            else if (!state.probe_port)
                run = !record.probed;
            if (run) {
                record.probe_in_flight = true;
                probe_pid = record.pid;
            }
        }

        // 10: the OSC-off hint.
        bool const hint = state.vrchat_running && !state.chosen_port && record.probed && !record.osc_port_held && record.since_ms && ran_ms >= 60'000;
        if (hint != state.osc_off_hint) {
            state.osc_off_hint = hint;
            (hint ? hint_raised : hint_lowered) = true;
            probe_count = record.probe_count;
            if (hint)
                hint_state = state;
        }
    }
    if (probe_pid)
        link.services.start_probe(*probe_pid);
    if (hint_raised) {
        diag_log(fmt::format("[oscq] VRChat が動いて {} 秒たっても、OSCQuery がログからも探索（{} 回）からも見つかりません → OSC がオフの可能性", 60, probe_count));
        link.services.push_osc_off_hint(*hint_state);
        link.services.show_cue(4, 0);
        link.services.emit_status();
    } else if (hint_lowered) {
        diag_log("[oscq] OSC がオフの可能性を下ろしました");
        link.services.emit_status();
    }

    // 11: the port choice line.
    Chosen choice = Chosen::No;
    std::uint16_t port = 0;
    std::string source = "none";
    {
        auto guard = link.lock_state();
        auto const& state = link.state;
        if (state.chosen_port) {
            choice = Chosen::Yes;
            port = *state.chosen_port;
            if (state.probe_port == state.chosen_port)
                source = state.log_port == state.chosen_port ? "log+probe" : "probe";
            else
                source = "log";
        }
    }
    bool const differs = choice != m_logged_choice || port != m_logged_port || source != m_logged_source;
    if (differs && !(m_logged_choice == Chosen::Initial && choice == Chosen::No)) {
        if (choice == Chosen::Yes) {
            std::string_view word = source == "log" ? "ログ" : source == "probe" ? "探索" : "ログ（探索でも確かめた）";
            diag_log(fmt::format("[oscq] 使う OSCQuery のポート: {}（出どころ: {}）", port, word));
        } else {
            diag_log("[oscq] 使う OSCQuery のポート: なし");
        }
        m_logged_choice = choice;
        m_logged_port = port;
        m_logged_source = source;
    }

    // 12: the announcement.
    bool was_checked = false;
    {
        auto guard = link.lock_state();
        was_checked = link.state.vrchat_checked;
        link.state.vrchat_checked = true;
        if (changed)
            link.services.sync_capture_with_moment(link.state);
    }
    if (!was_checked || changed) {
        diag_log(fmt::format("[vrc] VRChat.exe: {}", found ? "動いています" : "動いていません"));
        if (changed) {
            link.services.emit_status();
            if (found) {
                link.services.track_analytics_event("vrchat_detected", "{}");
                link.services.start_moment_poll();
            }
        } else {
            link.services.emit_status();
        }
        link.services.arm_first_capture();
        link.services.track_first_run_view();
    }
    return outcome;
}

}
