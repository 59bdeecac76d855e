// SPDX-License-Identifier: MIT
// Sending a diagnostic report and taking it back: the guards (signed in, one send at a
// time, 60 s between successful sends), the snapshot of the program's state, the OSCQuery
// probes, the facts, the redacted text and the upload, each outcome logged under
// "[report]". The page receives the sent report or a short error word.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/report_facts.h"
#include "core/report/diag_report.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmarin {

/// How long after a successful send the next one is refused.
inline constexpr std::int64_t report_spacing_ms = 60'000;
/// The limit of each OSCQuery probe.
inline constexpr std::chrono::milliseconds report_probe_limit { 1000 };

/// What the page receives after a successful send.
struct SentDiagReport {
    std::string id;
    std::uint64_t expires_at { 0 };
    /// The text exactly as uploaded.
    std::string text;
    std::uint64_t bytes { 0 };
    RedactionCounts redacted;
};

/// {"id", "expires_at", "text", "bytes", "redacted": {"path", "passphrase", "url", "token",
/// "id", "name", "mail", "ip"}} in this order, compact; a text that is not valid UTF-8 has
/// its bad sequences replaced by U+FFFD.
std::string sent_diag_report_json(SentDiagReport const& report);

/// The report's view of the state: copied under the state lock by the caller.
/// `now_mono` is the engine's monotonic now (for the lens block).
DiagSnapshot diag_snapshot(EngineState const& state, std::uint64_t now_mono);

/// The machine's texts for the report: executable, system, web view, the user's folders
/// and log-in name (the Windows variables first, their Linux counterparts when unset).
ReportEnvironment current_report_environment(Engine& engine);

/// What a send uses to reach the world; tests replace parts.
struct DiagReportDeps {
    std::function<Result<std::uint16_t>(std::uint16_t port)> read_osc_port;
    std::function<Result<std::int32_t>(std::uint16_t port)> read_camera_mode;
    std::function<CollectedFacts(std::span<std::uint16_t const> ports, std::optional<std::filesystem::path> const& folder)> collect_facts;
    std::function<ReportEnvironment(Engine&)> environment;

    /// VRChat's OSCQuery service (each read within 1 s), the real facts and machine.
    static DiagReportDeps system();
};

/// The UDP ports whose owners the report lists: 9000, 9001, then the OSC setting and the
/// port VRChat's OSCQuery reported, each once.
std::vector<std::uint16_t> report_candidate_ports(std::uint16_t setting_port, std::optional<std::uint16_t> probed_port);

/// Sends one report (blocks; run it as a job). Fails with the word the page gets:
/// "need_login", "busy", "too_soon:<seconds>", "collect_failed", or the upload's
/// `error_kind_code` ("http:404", "network:timeout", "other", ...).
Result<SentDiagReport> send_diag_report(Engine& engine, DiagReportDeps const& deps = DiagReportDeps::system());

/// Takes a sent report back (blocks; run it as a job). Fails with "other" (nothing sent)
/// for an id that is no short code, else with the request's `error_kind_code`.
Result<void> withdraw_debug_report(Engine& engine, std::string_view id);

namespace testing_hooks {
/// Forgets the last successful send and frees the busy flag.
void reset_report_gate();
}

}
