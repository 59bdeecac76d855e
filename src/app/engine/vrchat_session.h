// SPDX-License-Identifier: MIT
// The VRChat session as this run sees it: the process, what its output log said, its OSC
// and OSCQuery, and its camera. The fields are changed only through the operations below;
// flows read them freely. Callers hold the engine's state lock around every call; the
// operations do no I/O, read no clock and never wait (instants come in as arguments).
#pragma once

#include "app/engine/capture_state.h"
#include "core/log_parser.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin {

struct LogOscState;

/// The OSCQuery search of the VRChat link as the guide reads it: when VRChat's current
/// output log began (monotonic milliseconds), how many searches were made since, and
/// whether the search decided to hold off for now.
struct OscqSearchState {
    std::optional<std::uint64_t> log_started_at;
    std::uint32_t searches { 0 };
    bool hold { false };
};

/// The OSC judgement of the camera watch.
enum class OscJudgement : std::uint8_t {
    Off = 0,
    Usable = 1,
    Unknown = 2,
};

/// What is known about VRChat's OSC.
struct OscState {
    OscJudgement judgement { OscJudgement::Unknown };
    /// VRChat's own words when its OSC could not start; kept after a later OSCQuery
    /// advertisement (the OSC input may still be taken) until VRChat stops or a lens
    /// recording gets the camera's stream.
    std::optional<std::string> start_failure_text;
    /// Monotonic milliseconds until which OSC counts as off (the camera stream did not come).
    std::optional<std::uint64_t> off_until;
    bool likely_off { false };
    /// VRChat's output log holds only error lines.
    bool log_only_errors { false };
    /// "{name}（pid {pid}）" of another process that holds VRChat's OSC input port while
    /// VRChat's OSCQuery service is up.
    std::optional<std::string> port_owner;
};

/// VRChat's process as the process check and the OSCQuery probe know it.
struct VrchatProcessRecord {
    bool known { false };
    std::uint32_t pid { 0 };
    /// When the process started (monotonic ms of the engine's clock).
    std::optional<std::int64_t> since_ms;
    /// When the last probe finished (monotonic ms).
    std::optional<std::int64_t> last_probe_ms;
    std::uint32_t probe_count { 0 };
    bool probe_in_flight { false };
    bool probed { false };
    /// The probe saw VRChat itself holding its OSC input port.
    bool osc_port_held { false };
    std::optional<std::string> probe_summary;

    bool operator==(VrchatProcessRecord const&) const = default;
};

/// What one finished OSCQuery probe found, for `VrchatSession::finish_probe`.
struct ProbeFinding {
    /// The process the probe was started for.
    std::uint32_t pid { 0 };
    /// VRChat itself holds its OSC input port.
    bool osc_port_held { false };
    /// When the probe finished (monotonic ms).
    std::int64_t finished_ms { 0 };
    std::string summary;
    /// The listening-socket table was read; `port` is then the probe's endpoint.
    bool table_read { false };
    std::optional<std::uint16_t> port;
    /// The other process holding the OSC input port, when the owner was looked up.
    std::optional<std::optional<std::string>> port_owner;
};

/// What `VrchatSession::finish_probe` changed.
struct ProbeEffect {
    enum class OwnerChange : std::uint8_t {
        None,
        Set,
        Cleared,
    };
    /// The probe belonged to a process no longer tracked; nothing changed.
    bool stale { false };
    bool summary_changed { false };
    /// The log's port when the probe found another one.
    std::optional<std::uint16_t> mismatch_log_port;
    bool hint_lowered { false };
    bool chosen_changed { false };
    OwnerChange owner_change { OwnerChange::None };
};

/// What `VrchatSession::set_running` did.
struct RunningChange {
    /// The running flag differs from before.
    bool changed { false };
    /// VRChat was running and is not: everything of the running VRChat was reset.
    bool stopped { false };
};

struct VrchatSession {
    VrcState vrc;
    bool vrchat_running { false };
    /// VRChat's process as last seen by the process check.
    VrchatProcessRecord vrchat_process;
    /// The player may be in a world although no world line was seen (the middle of a long
    /// log was skipped); the guide then takes the player to be in a world. Cleared by a
    /// world line, a new log file and VRChat stopping.
    bool guide_world_ready { false };
    /// A known chatbox tool runs; the capture flow then leaves VRChat's chatbox alone.
    bool chatbox_tool { false };
    OscState osc;
    OscQueryBlock oscquery;
    OscqSearchState oscq_search;
    CameraBlock camera;

    // The output log.

    /// A new output log file began: its error-only mark and the world guesses go.
    void new_log_file();
    /// The middle of a long log was skipped: the player may be in a world.
    void log_middle_skipped();
    /// Takes the log's OSC view (advertised port and start failure) and recomputes the
    /// effective endpoint.
    void take_log_osc(LogOscState const& found);
    /// A new output log is a new VRChat session: the guide's OSCQuery search counts from
    /// `now_mono`.
    void start_oscq_search(std::uint64_t now_mono);
    /// Applies one log event: the VRChat state, the world guess, the OSCQuery endpoints and
    /// VRChat's words when its OSC could not start.
    void take_log_event(VrcLogEvent const& event);
    /// Takes the signed-in VRChat user when none is known yet; gives whether it was taken.
    bool take_user(VrcUser const& user);
    /// The output log holds only error lines.
    void mark_log_only_errors();

    // The process.

    void set_chatbox_tool(bool running);
    /// Sets whether VRChat runs. Not running drops the world guesses; a stop also resets
    /// the process record, the OSC and OSCQuery knowledge and the camera.
    RunningChange set_running(bool found);
    /// Tracks VRChat's process (`pid` 0 when none, `since_ms` when it started). Another
    /// process than the tracked one starts a fresh record and drops the probe's endpoint.
    void track_process(bool found, std::uint32_t pid, std::optional<std::int64_t> since_ms);
    /// Claims a probe of the tracked process when one is due at `now_ms`; gives its pid.
    std::optional<std::uint32_t> claim_due_probe(std::int64_t now_ms);
    /// Takes what a probe found; a probe of another process than the tracked one changes
    /// nothing (`stale`).
    ProbeEffect finish_probe(ProbeFinding const& finding);

    // OSC and the camera.

    /// Sets the OSC-off hint; gives whether it changed.
    bool set_likely_off(bool likely_off);
    /// The camera watch's judgement of VRChat's OSC; gives whether it changed.
    bool judge_osc(OscJudgement judgement);
    /// VRChat's camera stream did not come after the program's OSC request: OSC counts as
    /// off until `until_mono`.
    void osc_off_until(std::uint64_t until_mono);
    /// A lens recording got VRChat's camera stream: OSC started after all.
    void clear_osc_start_failure();
    /// The camera was opened (or seen open) at `now_mono`.
    void camera_opened(std::uint64_t now_mono);
    /// Notes a camera Mode the program set itself and may have left in VRChat's camera
    /// (none: nothing is left). Reads of that Mode leave the camera unknown; another Mode
    /// read, the camera opening or another OSCQuery endpoint forgets it.
    void expect_camera_mode(std::optional<std::int32_t> mode);
    /// Takes one successful read of the camera Mode (`observe_camera_mode`).
    CameraState observe_camera_mode(std::int32_t mode, std::uint64_t now_mono);
    /// The camera watch read the Mode: the camera follows it and the failed reads restart.
    void camera_read(std::int32_t mode, std::uint64_t now_mono);
    /// The camera watch could not read the Mode; gives the failed reads in a row.
    std::uint32_t camera_read_failed();
    /// The camera is no longer known.
    void camera_lost();
    /// Nothing to watch: the camera is unknown and the failed reads restart.
    void forget_camera();
    /// Recomputes the effective OSCQuery endpoint (`recompute_oscquery_endpoint`).
    void recompute_endpoint();
};

}
