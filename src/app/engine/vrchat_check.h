// SPDX-License-Identifier: MIT
// The five-second look at VRChat's process: whether it runs, when it started, when to
// probe for its OSCQuery service, which OSCQuery port is used, and the OSC-off hint.
// One step of the log watch.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/log_errors.h"
#include "app/engine/oscq_probe.h"
#include "app/engine/vrchat_link.h"
#include "app/engine/vrchat_process_state.h"
#include "base/result.h"
#include "platform/processes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmarin {

/// VRChat's process in a list: named "VRChat.exe" (ASCII case ignored), lowest pid.
std::optional<platform::ProcessInfo> find_vrchat_process(std::vector<platform::ProcessInfo> const& processes);

/// The processes the check needs to see: VRChat's, and any chatbox tool's (a name that
/// begins with "cantalkvox"); the rest of the system's are not read.
Result<std::vector<platform::ProcessInfo>> list_vrchat_check_processes();

/// The name of the job that runs one OSCQuery probe.
inline constexpr char const* oscq_probe_job = "oscq-probe";

class VrchatProcessCheck {
public:
    explicit VrchatProcessCheck(ProcessLister lister = list_vrchat_check_processes, ProbeSystem probe = system_probe())
        : m_lister(std::move(lister))
        , m_probe(std::move(probe))
    {
    }

    /// What a check tells the log watch.
    struct Outcome {
        bool ran { false };
        /// VRChat stopped: a pending middle scan is to be dropped.
        bool vrchat_stopped { false };
    };

    /// Runs the check when none ran yet or the last began 5 s ago or more. `errors` is the
    /// watch's restricted-log detector, `note` its OSCQuery note. Starts nearby presence,
    /// a probe and the moment poll as jobs of the engine.
    Outcome step(Engine& engine, ErrorOnlyDetector& errors, OscqNote& note);

private:
    enum class Chosen : std::uint8_t {
        Initial = 1,
        No,
        Yes,
    };

    // Logs the OSCQuery port in use and where it came from whenever that changed.
    void log_port_choice(Engine& engine);

    ProcessLister m_lister;
    ProbeSystem m_probe;
    std::optional<std::int64_t> m_last_check_ms;
    Chosen m_logged_choice { Chosen::Initial };
    std::uint16_t m_logged_port { 0 };
    std::string m_logged_source;
};

}
