// SPDX-License-Identifier: MIT
// The part of the Engine's state that the VRChat link keeps (VRChat's process, its
// OSCQuery ports, the log's view of VRChat), the small operations on it, and the
// services of later subsystems that the link calls through an interface.
#pragma once

#include "core/log_parser.h"
#include "core/time_source.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// What the Engine's camera watch learned from its OSCQuery reads.
enum class OscqReadState : std::uint8_t {
    ReadsFail = 0,
    ReadsAnswer = 1,
    Undecided = 2,
};

/// VRChat's process as the process check and the probe know it.
struct VrchatProcessRecord {
    bool known { false };
    std::uint32_t pid { 0 };
    /// When the process started (monotonic ms).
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

/// The world remembered by the new-world nudge.
struct NudgeWorld {
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
};

/// The Engine's state groups that the VRChat link reads and writes. Every access is
/// under the Engine's lock.
struct VrchatLinkState {
    VrcState vrchat;
    bool vrchat_running { false };
    bool vrchat_checked { false };
    bool world_maybe { false };
    bool in_world_hint { false };
    bool log_errors_only { false };
    /// A known chatbox tool runs (the capture flow then leaves VRChat's chatbox alone).
    bool chatbox_tool { false };
    /// The capture state is Armed.
    bool capture_armed { false };

    std::optional<std::uint16_t> log_port;
    std::optional<std::uint16_t> probe_port;
    std::optional<std::uint16_t> chosen_port;
    bool osc_start_failed { false };
    OscqReadState oscq_read_state { OscqReadState::Undecided };
    std::uint32_t oscq_read_failures { 0 };
    bool osc_off_hint { false };
    /// "{name}（pid {pid}）" of another process holding VRChat's OSC input port.
    std::optional<std::string> osc_port_owner;
    /// The camera watch must decide the camera state afresh (its state undecided, its
    /// camera and OSC timers cleared); set when the chosen port changes.
    bool camera_reset { false };

    VrchatProcessRecord process;
    NudgeWorld nudge_world;

    /// Settings read by the link.
    std::uint16_t osc_port_setting { 9000 };
    std::optional<std::filesystem::path> log_dir_setting;
};

/// The Engine's services that the VRChat link calls: later subsystems fill them in.
/// Methods without "locked" in their description are called without the Engine's lock.
class VrchatLinkServices {
public:
    virtual ~VrchatLinkServices() = default;
    /// Pushes the status to the web views.
    virtual void emit_status() = 0;
    /// Re-derives the capture state from the stored moment (called under the lock).
    virtual void sync_capture_with_moment(VrchatLinkState& state) = 0;
    /// Starts the moment refresh task without waiting for it.
    virtual void start_moment_poll() = 0;
    /// Starts the nearby-presence task without waiting for it.
    virtual void start_nearby_presence() = 0;
    /// Sends the VRChat name when it changed; returns when done.
    virtual void vrc_name_step() = 0;
    virtual void show_cue(std::uint8_t kind, std::uint8_t value) = 0;
    /// Builds the OSC-off hint in the UI language (under the lock) and queues it for VR.
    virtual void push_osc_off_hint(VrchatLinkState const& state) = 0;
    /// Handles one live log event; returns when done.
    virtual void on_shutter_line(VrcLogEvent const& event) = 0;
    /// VRChat's log holds only error lines.
    virtual void note_log_errors_only(std::uint32_t error_lines, std::uint32_t other_lines) = 0;
    virtual void arm_first_capture() = 0;
    virtual void track_first_run_view() = 0;
    /// An analytics event with its parameters as a JSON object text.
    virtual void track_analytics_event(std::string_view name, std::string_view params_json) = 0;
    /// Starts `probe_oscquery` for `pid` as a task of its own.
    virtual void start_probe(std::uint32_t pid) = 0;
};

/// Everything the link's tasks share: the Engine's lock and state, its services and the clock.
struct VrchatLink {
    std::mutex& lock;
    VrchatLinkState& state;
    VrchatLinkServices& services;
    TimeSource& time;

    std::unique_lock<std::mutex> lock_state() const { return std::unique_lock(lock); }
};

/// The log's view of VRChat's OSC: the advertised OSCQuery port and the start failure.
struct LogOscState {
    std::optional<std::uint16_t> port;
    bool start_failed { false };
    bool operator==(LogOscState const&) const = default;
};

/// Folds one event into the log's OSC view: an advertisement sets the port and clears
/// the failure, a withdrawal of the same port forgets it and clears the failure, a start
/// failure sets it; other events change nothing.
void fold_osc_event(LogOscState& state, VrcLogEvent const& event);

/// Applies the OSC part of a log event to the state (locked), then recomputes the choice.
void on_camera_event(VrchatLinkState& state, VrcLogEvent const& event);

/// The chosen port becomes the probe-side port, else the log-side port; a change of the
/// choice asks the camera watch to decide the camera state afresh (locked).
void recompute_camera_state(VrchatLinkState& state);

/// Keeps the OSC events among `event` for a pending middle scan.
void record_osc_event(std::vector<VrcLogEvent>& events, VrcLogEvent const& event);

/// The log's OSC view as last reported; nothing before the first report.
using LogOscReport = std::optional<LogOscState>;

/// Logs "[oscq] {change}（{source}）" when the view differs from the last report (always
/// the first time) and remembers it.
void report_log_osc_state(LogOscReport& last, LogOscState now, std::string_view source);

/// Forgets the world of the new-world nudge.
void clear_current_world(NudgeWorld& world);

}
