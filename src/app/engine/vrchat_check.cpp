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
#include <array>
#include <utility>

namespace velmarin {

namespace {

// How often the process list is read.
constexpr std::int64_t vrchat_look_interval_ms = 5'000;
// How long VRChat runs with no OSCQuery port found before the OSC-off hint is raised.
constexpr std::int64_t osc_off_hint_after_ms = 60'000;

// Used both to filter the process list and to recognise a tool in it, so the two cannot drift
// apart.
constexpr std::string_view chatbox_tool_prefix = "cantalkvox";

bool is_chatbox_tool(std::string_view name)
{
    return ascii_istarts_with(name, chatbox_tool_prefix);
}

}

Result<std::vector<platform::ProcessInfo>> list_vrchat_check_processes()
{
    // A step sees only processes that pass these two filters. A name that the step is to look for
    // must be added here as well, or it is never found.
    static constexpr std::array<std::string_view, 1> names { "VRChat.exe" };
    static constexpr std::array<std::string_view, 1> prefixes { chatbox_tool_prefix };
    return platform::list_processes_matching({ names, prefixes });
}

std::optional<platform::ProcessInfo> find_vrchat_process(std::vector<platform::ProcessInfo> const& processes)
{
    std::optional<platform::ProcessInfo> best;
    for (auto const& process : processes) {
        // Taking the lowest pid keeps the choice independent of the list's order: of pids 900 and
        // 400, 400 wins either way. A choice that flipped between looks would make track_process
        // start a fresh record each time.
        if (ascii_iequals(process.name, "VRChat.exe") && (!best || process.pid < best->pid))
            best = process;
    }
    return best;
}

namespace {

// What one look decided about the probe and the OSC-off hint, acted on after the lock.
struct ProbeAndHint {
    std::optional<std::uint32_t> probe_pid;
    bool hint_raised { false };
    bool hint_lowered { false };
    std::uint32_t probe_count { 0 };
    std::string hint_text;
};

// Stores whether VRChat runs; a VRChat that stopped takes its running state with it.
// Gives whether the running state changed.
bool note_running_state(Engine& engine, bool found, OscqNote& note, VrchatProcessCheck::Outcome& outcome)
{
    bool changed = false;
    LogOscState log_view;
    {
        auto state = lock_state(engine);
        auto const running = state->session.set_running(found);
        engine.vr->vrchat_running.store(found);
        changed = running.changed;
        // True only on the look where a running VRChat is gone, not on each later look that finds
        // none.
        if (running.stopped) {
            state->world_nudge.forget_current_world();
            outcome.vrchat_stopped = true;
        }
        // Read after set_running, so on a stop the port and the failure mark are already cleared
        // and the note below logs that they went.
        log_view = log_osc_state(*state);
    }
    note_oscq_port(note, OscqObservation::of(log_view.port), log_view.start_failed, "reset");
    return changed;
}

// The process record, the probe and the OSC-off hint, decided under the lock.
ProbeAndHint update_process_record(Engine& engine, std::optional<platform::ProcessInfo> const& vrchat, std::int64_t now)
{
    ProbeAndHint result;
    auto state = lock_state(engine);
    auto& session = state->session;
    bool const found = vrchat.has_value();
    std::optional<std::int64_t> since;
    // The start is put on the engine's clock: at now 100000 with an age of 30000 ms it is 70000.
    // Without an age, this look counts as the start; track_process ignores the value for a process
    // it already tracks, so the start does not move with each look.
    if (found)
        since = vrchat->running_ms ? now - *vrchat->running_ms : now;
    session.track_process(found, found ? vrchat->pid : 0, since);
    // Must follow track_process, whose record it reads. The claim marks the probe as in flight
    // under this same lock, so the next look cannot start a second one.
    result.probe_pid = session.claim_due_probe(now);

    auto const& record = session.vrchat_process;
    std::int64_t const ran_ms = record.since_ms ? now - *record.since_ms : 0;
    // The hint needs a finished probe, no usable port from any source and VRChat not holding its
    // OSC port itself. With a start at 70000, a look at 125000 is too early (55000 ms) and one at
    // 130000 raises it.
    bool const hint = session.vrchat_running && !session.oscquery.effective && record.probed && !record.osc_port_held && record.since_ms && ran_ms >= osc_off_hint_after_ms;
    // True only when the hint flips, so a raise or a lowering is told once and the looks in
    // between stay silent.
    if (session.set_likely_off(hint)) {
        (hint ? result.hint_raised : result.hint_lowered) = true;
        result.probe_count = record.probe_count;
        if (hint)
            result.hint_text = osc_off_hint_text(*state, current_lang());
    }
    return result;
}

// Starts the probe and tells about a raised or lowered hint.
void act_on_probe_and_hint(Engine& engine, ProbeSystem const& probe, ProbeAndHint decided)
{
    if (decided.probe_pid) {
        // The job gets its own engine handle, pid and copy of the probe functions, because it may
        // run after this call has returned.
        spawn_task(engine, oscq_probe_job, [handle = engine_handle(engine), pid = *decided.probe_pid, probe] { probe_oscquery(*handle, pid, probe); });
    }
    if (decided.hint_raised) {
        diag_log(fmt::format("[oscq] VRChat が動いて {} 秒たっても、OSCQuery がログからも探索（{} 回）からも見つかりません → OSC がオフの可能性", osc_off_hint_after_ms / 1000, decided.probe_count));
        show_cue(engine, ProblemCue::OscOff);
        push_vr_request(*engine.vr, std::move(decided.hint_text));
        emit_status(engine);
    } else if (decided.hint_lowered) {
        diag_log("[oscq] OSC がオフの可能性を下ろしました");
        emit_status(engine);
    }
}

// Logs the first look at VRChat and every change of its running state; a change re-derives
// the capture and, when VRChat appeared, polls the moment.
void announce_running_state(Engine& engine, bool found, bool changed)
{
    // The first look goes on even without a change, so that a VRChat that is not running is still
    // logged and shown in the status once.
    bool const was_checked = lock_state(engine)->onboarding.note_vrchat_looked();
    if (was_checked && !changed)
        return;
    diag_log(fmt::format("[vrc] VRChat.exe: {}", found ? "動いています" : "動いていません"));
    if (changed) {
        sync_capture_with_moment(engine);
        emit_status(engine);
        if (found) {
            track_analytics_event(engine, "vrchat_detected", {});
            spawn_moment_poll(engine);
        }
    } else {
        emit_status(engine);
    }
    // The hooks are optional; when set, they run on the first look as well as on each change.
    if (engine.capture_hooks) {
        engine.capture_hooks->arm_first_capture(engine);
        engine.capture_hooks->track_first_run_view(engine);
    }
}

}

VrchatProcessCheck::Outcome VrchatProcessCheck::step(Engine& engine, ErrorOnlyDetector& errors, OscqNote& note)
{
    std::int64_t const now = engine.time->monotonic_ms();
    // With the last look at 10000, a call at 14999 gives an outcome with ran false and one at
    // 15000 runs.
    if (m_last_check_ms && now - *m_last_check_ms < vrchat_look_interval_ms)
        return {};
    Outcome outcome { true, false };
    // Set before the work, so the interval counts from the start of a look and a failed list read
    // also waits for the next one.
    m_last_check_ms = now;
    spawn_nearby_presence(engine);
    auto processes = m_lister();
    std::vector<platform::ProcessInfo> const empty;
    // A list that cannot be read counts as empty: VRChat is then taken as not running, with all
    // the resets of a stop.
    auto const& list = processes ? *processes : empty;
    auto const vrchat = find_vrchat_process(list);
    bool const found = vrchat.has_value();

    bool const chatbox = std::any_of(list.begin(), list.end(), [](auto const& p) { return is_chatbox_tool(p.name); });
    lock_state(engine)->session.set_chatbox_tool(chatbox);

    // A quiet restricted log is reported once its time has come.
    if (found && errors.report_due(now))
        note_log_errors_only(engine, errors.error_lines(), 0);

    // The running state comes first because the probe claim and the hint both read it. The port is
    // logged after that, when a stop or a new process has already dropped old endpoints.
    bool const changed = note_running_state(engine, found, note, outcome);
    act_on_probe_and_hint(engine, m_probe, update_process_record(engine, vrchat, now));
    log_port_choice(engine);
    announce_running_state(engine, found, changed);
    return outcome;
}

void VrchatProcessCheck::log_port_choice(Engine& engine)
{
    Chosen choice = Chosen::No;
    std::uint16_t port = 0;
    std::string source = "none";
    {
        auto state = lock_state(engine);
        auto const& oscquery = state->session.oscquery;
        if (oscquery.effective) {
            choice = Chosen::Yes;
            port = *oscquery.effective;
            // Both sources can hold the port in use. With 9000 in use, log 9000 and probe 9000
            // give "log+probe"; log 8000 and probe 9000 give "probe".
            if (oscquery.probe_endpoint == oscquery.effective)
                source = oscquery.log_endpoint == oscquery.effective ? "log+probe" : "probe";
            else
                source = "log";
        }
    }
    // The source counts too: a port known from the log is logged again once a probe confirms it.
    bool const differs = choice != m_logged_choice || port != m_logged_port || source != m_logged_source;
    // Having no port is news only after one was logged, so the choice stays Initial until the
    // first port appears.
    if (!differs || (m_logged_choice == Chosen::Initial && choice == Chosen::No))
        return;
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

}
