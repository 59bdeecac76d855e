// SPDX-License-Identifier: MIT
// The diagnostic report's text: what the program's state, the PC's facts and the tail of
// the diagnostic log say, in a fixed line format of at most 300 KiB, redacted before it
// leaves and ending with the counts of what was hidden.
#pragma once

#include "core/report/redaction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmarin {

/// The largest report in bytes.
inline constexpr std::size_t report_max_bytes = 307'200;
/// The largest main block and VRChat-log block in bytes.
inline constexpr std::size_t report_main_max_bytes = 16'384;
inline constexpr std::size_t report_osc_max_bytes = 24'576;

/// A value that may be unknown.
enum class Tristate : std::uint8_t {
    No,
    Yes,
    Unknown,
};

/// The part of the program's state the report shows, copied in one short section under
/// the engine lock.
struct DiagSnapshot {
    std::optional<std::uint64_t> lens_blocked_secs;
    /// The 15 settings shown, in their fixed order.
    std::vector<std::pair<std::string, bool>> settings;
    std::string first_run;
    /// The account's names, then VRChat's display name and user id from its log.
    std::vector<std::string> own_names;
    std::optional<std::string> vrchat_log_dir;
    std::optional<std::string> update_version;
    std::optional<std::string> screen_error;
    std::optional<std::int32_t> mode_residue;
    std::string lang;
    std::string osc_state;
    std::string oscq_source;
    std::string capture_state;
    std::string last_trigger;
    std::string update_state;
    std::optional<std::string> lens_fail;
    std::int64_t clock_offset_ms { 0 };
    std::uint64_t unsent { 0 };
    std::optional<std::uint16_t> oscquery_port;
    std::uint32_t probe_tries { 0 };
    std::uint16_t setting_port { 0 };
    bool paired { false };
    bool guest { false };
    bool server_default { false };
    bool log_dir_custom { false };
    bool vrchat_running { false };
    bool signed_in { false };
    bool in_world { false };
    bool osc_start_failed { false };
    bool off_suspected { false };
    bool vrc_log_error_only { false };
    bool port_taken { false };
    Tristate osc_ok { Tristate::Unknown };
    Tristate camera_open { Tristate::Unknown };
};

/// A probe that was not made (no OSCQuery port).
struct ProbeSkipped {
    bool operator==(ProbeSkipped const&) const = default;
};
/// An OSCQuery probe: skipped, its value, or its error text ("timeout" after the limit).
using OscPortProbe = std::variant<ProbeSkipped, std::uint16_t, std::string>;
using CameraModeProbe = std::variant<ProbeSkipped, std::int32_t, std::string>;

/// The owners of one candidate UDP port.
struct UdpPortOwners {
    std::uint16_t port { 0 };
    std::vector<std::string> owners;
    bool operator==(UdpPortOwners const&) const = default;
};

/// The facts gathered from the PC at send time.
struct DiagFacts {
    /// One entry per candidate port, or the error text of the UDP table.
    std::variant<std::vector<UdpPortOwners>, std::string> udp_owners;
    std::optional<std::uint64_t> log_size;
    std::optional<std::uint64_t> log_modified_ago;
    std::vector<std::string> head_lines;
    std::vector<std::string> tail_lines;
    std::optional<std::string> newest_log;
    std::optional<std::string> read_error;
    bool log_exists { false };
    std::vector<std::string> spout_senders;
    OscPortProbe osc_port_probe;
    CameraModeProbe camera_mode_probe;
};

/// What the report needs of the machine it runs on; "?" stands for an absent text.
struct ReportEnvironment {
    std::optional<std::string> exe_name;
    std::optional<std::string> os_product;
    std::optional<std::string> os_major;
    std::optional<std::string> os_build;
    std::optional<std::string> webview_version;
    /// The user's folders with their placeholders, in the order they become terms.
    std::vector<std::pair<std::string, std::string>> folders;
    /// The user's log-in name.
    std::optional<std::string> user_name;
};

/// The redaction terms of one report: the folders, the log-in name ("<user>"), the own
/// names ("<自分>") and a custom VRChat log folder ("<ログの場所>").
RedactionTerms report_redaction_terms(DiagSnapshot const& snapshot, ReportEnvironment const& environment);

/// The report text and the summed counts of its three redactions. Never fails; the text
/// holds at most `report_max_bytes` and always starts with its format line.
RedactedText build_diag_report_text(DiagSnapshot const& snapshot, DiagFacts const& facts, std::string_view diag_tail,
    std::uint64_t unix_secs, std::string_view local_time, ReportEnvironment const& environment);

}
