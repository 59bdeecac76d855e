// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_session.h"

#include "app/engine/vrc_log_events.h"

#include <limits>
#include <utility>
#include <variant>

namespace velmarin {

namespace {

// How long VRChat runs before its OSCQuery service is first probed.
constexpr std::int64_t probe_after_start_ms = 5'000;
// The probe's repeat while the OSC is judged off.
constexpr std::int64_t probe_interval_osc_off_ms = 15'000;
// While no port is known at all: the repeat in VRChat's first minutes and after them.
constexpr std::int64_t probe_early_phase_ms = 120'000;
constexpr std::int64_t probe_interval_early_ms = 10'000;
constexpr std::int64_t probe_interval_late_ms = 30'000;

template<typename T>
void count_up(T& counter)
{
    // Stops at the type's maximum; wrapping to 0 would make a long run look like a fresh one.
    if (counter < std::numeric_limits<T>::max())
        ++counter;
}

}

void VrchatSession::new_log_file()
{
    osc.log_only_errors = false;
    guide_world_ready = false;
}

void VrchatSession::log_middle_skipped() { guide_world_ready = true; }

// Replaces both values: an empty port forgets the log's endpoint rather than keeping the old one.
void VrchatSession::take_log_osc(LogOscState const& found)
{
    oscquery.log_endpoint = found.port;
    oscquery.osc_start_failed = found.start_failed;
    recompute_endpoint();
}

// Starts a whole new search state, so the search count and the hold flag also go back to their
// start.
void VrchatSession::start_oscq_search(std::uint64_t now_mono) { oscq_search = OscqSearchState { now_mono, 0, false }; }

void VrchatSession::take_log_event(VrcLogEvent const& event)
{
    apply_log_event(vrc, event);
    // Only a failure event writes the text; no other event clears it here, so it outlives a later
    // advertisement.
    if (auto const* failed = std::get_if<vrc_log::OscStartFailed>(&event))
        osc.start_failure_text = failed->text;
    if (ends_guide_world_ready(event))
        guide_world_ready = false;
    apply_oscquery_log_event(oscquery, camera, log_event_kind(event), log_event_value(event));
}

bool VrchatSession::take_user(VrcUser const& user)
{
    // The first known user stays: a different user passed in later is not taken and the display
    // name is left alone too.
    if (vrc.user_id)
        return false;
    vrc.user_id = user.user_id;
    vrc.display_name = user.display_name;
    return true;
}

void VrchatSession::mark_log_only_errors() { osc.log_only_errors = true; }

void VrchatSession::set_chatbox_tool(bool running) { chatbox_tool = running; }

RunningChange VrchatSession::set_running(bool found)
{
    RunningChange change;
    bool const was_running = vrchat_running;
    vrchat_running = found;
    change.changed = was_running != found;
    if (found)
        return change;
    // Dropped on every look without VRChat, even if it was not running before, since skipping part
    // of a log can set it at such a time.
    guide_world_ready = false;
    // The full reset below belongs to the change from running to not running, and only that change
    // reports stopped.
    if (!was_running)
        return change;
    // Everything that belongs to a running VRChat goes back to its start.
    oscquery.log_endpoint.reset();
    oscquery.probe_endpoint.reset();
    // Runs after both endpoints are cleared, so the effective one is derived from neither.
    recompute_endpoint();
    vrchat_process = VrchatProcessRecord {};
    osc.likely_off = false;
    osc.judgement = OscJudgement::Unknown;
    osc.off_until.reset();
    osc.start_failure_text.reset();
    oscquery.osc_start_failed = false;
    osc.port_owner.reset();
    camera = CameraBlock {};
    change.stopped = true;
    return change;
}

void VrchatSession::track_process(bool found, std::uint32_t pid, std::optional<std::int64_t> since_ms)
{
    auto& record = vrchat_process;
    // For the same process the first start time is kept, although a later look may compute a
    // slightly different one.
    if (record.known == found && record.pid == pid)
        return;
    record.known = found;
    record.pid = pid;
    record.since_ms = since_ms;
    // The probe's endpoint belonged to the earlier process. The log's endpoint stays, as it is
    // replaced through the log.
    if (oscquery.probe_endpoint) {
        oscquery.probe_endpoint.reset();
        recompute_endpoint();
    }
    record.probe_summary.reset();
    record.last_probe_ms.reset();
    record.probe_count = 0;
    record.probe_in_flight = false;
    record.probed = false;
    record.osc_port_held = false;
}

std::optional<std::uint32_t> VrchatSession::claim_due_probe(std::int64_t now_ms)
{
    auto& record = vrchat_process;
    // One probe at a time, and only for a tracked process with a known start.
    if (!vrchat_running || record.probe_in_flight || !record.known || !record.since_ms)
        return std::nullopt;
    // With a start at 70000, a look at 74000 claims nothing and one at 75000 may claim the first
    // probe.
    std::int64_t const ran_ms = now_ms - *record.since_ms;
    if (ran_ms < probe_after_start_ms)
        return std::nullopt;
    // Reads failing on the chosen port count as the OSC judged off.
    auto due = [&](std::int64_t interval_ms) { return !record.probed || (record.last_probe_ms && now_ms - *record.last_probe_ms >= interval_ms); };
    bool run = false;
    // OSC judged off wins over any known port and repeats every 15 s. With no port at all, a
    // process that has run 130 s and was last probed at 200000 is due again at 230000. A port
    // known only from the log gets a single probe to confirm it, and a port found by a probe needs
    // no more.
    if (osc.judgement == OscJudgement::Off)
        run = due(probe_interval_osc_off_ms);
    else if (!oscquery.probe_endpoint && !oscquery.log_endpoint)
        run = due(ran_ms < probe_early_phase_ms ? probe_interval_early_ms : probe_interval_late_ms);
    else if (!oscquery.probe_endpoint)
        run = !record.probed;
    if (!run)
        return std::nullopt;
    // From here on no other probe is claimed until finish_probe takes the result for this pid or a
    // fresh record begins.
    record.probe_in_flight = true;
    return record.pid;
}

ProbeEffect VrchatSession::finish_probe(ProbeFinding const& finding)
{
    ProbeEffect effect;
    auto& record = vrchat_process;
    // A late result for an earlier process must not touch the new record, whose in-flight flag may
    // belong to a probe of its own.
    if (!record.known || record.pid != finding.pid) {
        effect.stale = true;
        return effect;
    }
    record.probe_in_flight = false;
    // Only ever set here: a later probe that misses the port does not clear it, and it lasts until
    // the record starts afresh.
    if (finding.osc_port_held)
        record.osc_port_held = true;
    record.last_probe_ms = finding.finished_ms;
    count_up(record.probe_count);
    count_up(oscq_search.searches);
    // VRChat holding its own OSC port means OSC is on: the guide does not call it off.
    oscq_search.hold = record.osc_port_held;
    record.probed = true;
    if (record.probe_summary != finding.summary) {
        record.probe_summary = finding.summary;
        effect.summary_changed = true;
    }
    // With 9000 from the log and 9001 from the probe, the effect carries 9000 so the caller can
    // tell of the difference.
    if (finding.port && oscquery.log_endpoint && *oscquery.log_endpoint != *finding.port)
        effect.mismatch_log_port = oscquery.log_endpoint;
    // An unread table says nothing, so the earlier endpoint stays; a table read without finding a
    // port clears it.
    if (finding.table_read)
        oscquery.probe_endpoint = finding.port;
    auto const chosen_before = oscquery.effective;
    recompute_endpoint();
    effect.chosen_changed = chosen_before != oscquery.effective;
    // Checked after the recompute, so a port found by this very probe lowers the hint without
    // waiting for the next look.
    if (osc.likely_off && (oscquery.effective || record.osc_port_held)) {
        osc.likely_off = false;
        effect.hint_lowered = true;
    }
    // The outer optional tells whether the owner was looked up, the inner one whether another
    // process holds the port. An empty inner value clears the stored owner; a missing outer one
    // leaves it.
    if (finding.port_owner && *finding.port_owner != osc.port_owner) {
        osc.port_owner = *finding.port_owner;
        effect.owner_change = osc.port_owner ? ProbeEffect::OwnerChange::Set : ProbeEffect::OwnerChange::Cleared;
    }
    return effect;
}

bool VrchatSession::set_likely_off(bool likely_off)
{
    if (osc.likely_off == likely_off)
        return false;
    osc.likely_off = likely_off;
    return true;
}

// Stores the new judgement and compares the one it replaced, so a repeat of the same judgement
// gives false.
bool VrchatSession::judge_osc(OscJudgement judgement) { return std::exchange(osc.judgement, judgement) != judgement; }

void VrchatSession::osc_off_until(std::uint64_t until_mono) { osc.off_until = until_mono; }

void VrchatSession::clear_osc_start_failure()
{
    oscquery.osc_start_failed = false;
    osc.start_failure_text.reset();
}

void VrchatSession::camera_opened(std::uint64_t now_mono)
{
    camera.state = CameraState::Open;
    camera.open_seen_at = now_mono;
}

void VrchatSession::expect_camera_mode(std::optional<std::int32_t> mode) { camera.pending_mode = mode; }

// The qualifier is needed because this member hides the free function of the same name.
CameraState VrchatSession::observe_camera_mode(std::int32_t mode, std::uint64_t now_mono) { return velmarin::observe_camera_mode(camera, mode, now_mono); }

void VrchatSession::camera_read(std::int32_t mode, std::uint64_t now_mono)
{
    (void)observe_camera_mode(mode, now_mono);
    camera.failed_reads = 0;
}

std::uint32_t VrchatSession::camera_read_failed()
{
    count_up(camera.failed_reads);
    return camera.failed_reads;
}

// Keeps the count of failed reads, unlike forget_camera, which restarts it.
void VrchatSession::camera_lost() { camera.state = CameraState::Unknown; }

void VrchatSession::forget_camera()
{
    camera.state = CameraState::Unknown;
    camera.failed_reads = 0;
}

// The effective endpoint is derived, so this must follow each direct write to the log's or the
// probe's endpoint.
void VrchatSession::recompute_endpoint() { recompute_oscquery_endpoint(oscquery, camera); }

}
