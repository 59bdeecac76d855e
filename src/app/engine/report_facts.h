// SPDX-License-Identifier: MIT
// The slow facts of a diagnostic report, gathered on a blocking thread at send time: the
// Spout senders, who holds the candidate UDP ports, VRChat's newest output log and its OSC
// lines, and the tail of the program's own diagnostic log with local times.
#pragma once

#include "core/report/diag_report.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace velmarin {

/// The head of VRChat's log that is searched, and how much of its end.
inline constexpr std::uint64_t vrchat_log_head_bytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t vrchat_log_tail_bytes = 32 * 1024 * 1024;
/// The most OSC lines kept from each of the two ranges.
inline constexpr std::size_t vrchat_log_osc_lines = 400;

/// The facts (without the two probes) and the diagnostic-log tail with local times.
struct CollectedFacts {
    DiagFacts facts;
    std::string diag_tail;
};

/// Gathers everything in order; never fails: a failure becomes a text in the facts. Holds
/// the diagnostic log's lock while it reads that log.
CollectedFacts collect_diag_facts(std::span<std::uint16_t const> ports, std::optional<std::filesystem::path> const& log_folder);

/// The VRChat-log part of the facts: the newest output log of `folder`, its size and age,
/// and the OSC lines of its head and tail, or why they are missing.
void read_vrchat_log_facts(DiagFacts& facts, std::optional<std::filesystem::path> const& folder);

/// The owners of each candidate UDP port, or the error text of the system's table.
std::variant<std::vector<UdpPortOwners>, std::string> udp_owners_of(std::span<std::uint16_t const> ports);

}
