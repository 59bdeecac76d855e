// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_check.h"

#include "app/engine/engine_analytics.h"
#include "app/engine/hints.h"
#include "app/engine/moment_loop.h"
#include "app/engine/nearby.h"
#include "app/engine/status.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace velmarin {

namespace {

// How often the process list is read.
constexpr std::int64_t vrchat_look_interval_ms = 5'000;
// How long VRChat runs with no OSCQuery port found before the OSC-off hint is raised.
constexpr std::int64_t osc_off_hint_after_ms = 60'000;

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

VrchatProcessCheck::Outcome VrchatProcessCheck::step(Engine& engine, ErrorOnlyDetector& errors, OscqNote& note)
{
    std::int64_t const now = engine.time->monotonic_ms();
    if (m_last_check_ms && now - *m_last_check_ms < vrchat_look_interval_ms)
        return {};
    Outcome outcome { true, false };
    // 1–3: the process list.
    m_last_check_ms = now;
    spawn_nearby_presence(engine);
    auto processes = m_lister();
    std::vector<platform::ProcessInfo> const empty;
    auto const& list = processes ? *processes : empty;
    auto const vrchat = find_vrchat_process(list);
    bool const found = vrchat.has_value();

    // 4: a chatbox tool.
    bool const chatbox = std::any_of(list.begin(), list.end(), [](auto const& p) { return is_chatbox_tool(p.name); });
    lock_state(engine)->session.set_chatbox_tool(chatbox);

    // 5: a quiet restricted log is reported once its time has come.
    if (found && errors.report_due(now))
        note_log_errors_only(engine, errors.error_lines(), 0);

    // 6–7: the running state.
    bool changed = false;
    LogOscState log_view;
    {
        auto state = lock_state(engine);
        auto const running = state->session.set_running(found);
        engine.vr->vrchat_running.store(found);
        changed = running.changed;
        if (running.stopped) {
            clear_current_world(*state);
            outcome.vrchat_stopped = true;
        }
        log_view = log_osc_state(*state);
    }
    note_oscq_port(note, OscqObservation::of(log_view.port), log_view.start_failed, "reset");

    // 8–10: the process record, the probe and the OSC-off hint.
    std::optional<std::uint32_t> probe_pid;
    bool hint_raised = false;
    bool hint_lowered = false;
    std::uint32_t probe_count = 0;
    std::string hint_text;
    {
        auto state = lock_state(engine);
        auto& session = state->session;
        std::optional<std::int64_t> since;
        if (found)
            since = vrchat->running_ms ? now - *vrchat->running_ms : now;
        session.track_process(found, found ? vrchat->pid : 0, since);

        // 9: the probe.
        probe_pid = session.claim_due_probe(now);

        // 10: the OSC-off hint.
        auto const& record = session.vrchat_process;
        std::int64_t const ran_ms = record.since_ms ? now - *record.since_ms : 0;
        bool const hint = session.vrchat_running && !session.oscquery.effective && record.probed && !record.osc_port_held && record.since_ms && ran_ms >= osc_off_hint_after_ms;
        if (session.set_likely_off(hint)) {
            (hint ? hint_raised : hint_lowered) = true;
            probe_count = record.probe_count;
            if (hint)
                hint_text = osc_off_hint_text(*state, current_lang());
        }
    }
    if (probe_pid) {
        spawn_task(engine, oscq_probe_job, [handle = engine_handle(engine), pid = *probe_pid, probe = m_probe] { probe_oscquery(*handle, pid, probe); });
    }
    if (hint_raised) {
        diag_log(fmt::format("[oscq] VRChat が動いて {} 秒たっても、OSCQuery がログからも探索（{} 回）からも見つかりません → OSC がオフの可能性", 60, probe_count));
        show_cue(engine, ProblemCue::OscOff);
        push_vr_request(*engine.vr, std::move(hint_text));
        emit_status(engine);
    } else if (hint_lowered) {
        diag_log("[oscq] OSC がオフの可能性を下ろしました");
        emit_status(engine);
    }

    // 11: the port choice line.
    Chosen choice = Chosen::No;
    std::uint16_t port = 0;
    std::string source = "none";
    {
        auto state = lock_state(engine);
        auto const& oscquery = state->session.oscquery;
        if (oscquery.effective) {
            choice = Chosen::Yes;
            port = *oscquery.effective;
            if (oscquery.probe_endpoint == oscquery.effective)
                source = oscquery.log_endpoint == oscquery.effective ? "log+probe" : "probe";
            else
                source = "log";
        }
    }
    bool const differs = choice != m_logged_choice || port != m_logged_port || source != m_logged_source;
    if (differs && !(m_logged_choice == Chosen::Initial && choice == Chosen::No)) {
        if (choice == Chosen::Yes) {
            std::string_view word = source == "log" ? "ログ" : source == "probe" ? "探索" :
                                                                                   "ログ（探索でも確かめた）";
            diag_log(fmt::format("[oscq] 使う OSCQuery のポート: {}（出どころ: {}）", port, word));
        } else {
            diag_log("[oscq] 使う OSCQuery のポート: なし");
        }
        m_logged_choice = choice;
        m_logged_port = port;
        m_logged_source = source;
    }

    // 12: the announcement.
    bool const was_checked = lock_state(engine)->onboarding.note_vrchat_looked();
    if (!was_checked || changed) {
        diag_log(fmt::format("[vrc] VRChat.exe: {}", found ? "動いています" : "動いていません"));
        if (changed) {
            sync_capture_with_moment(engine);
            emit_status(engine);
            if (found) {
                track_analytics_event(engine, "vrchat_detected", nlohmann::json::object());
                spawn_moment_poll(engine);
            }
        } else {
            emit_status(engine);
        }
        if (engine.capture_hooks) {
            engine.capture_hooks->arm_first_capture(engine);
            engine.capture_hooks->track_first_run_view(engine);
        }
    }
    return outcome;
}

}
