// SPDX-License-Identifier: MIT
// The block of "[boot]" lines written at every start: which version started and why, on
// which system and adapters, in which languages, with which settings, and how the device
// token stands. It consumes the update marker and finds the previous version in the log.
#pragma once

#include "app/settings.h"
#include "app/settings_file.h"
#include "app/update/update_marker.h"
#include "base/result.h"
#include "core/messages.h"
#include "platform/gpu.h"
#include "platform/system_info.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// What the report reads from the system; gathered by `gather_boot_facts`, filled by hand
/// in tests.
struct BootFacts {
    std::string running_version;
    std::uint64_t now_secs { 0 };
    /// The update marker read (and deleted) at this start.
    std::optional<UpdateMarker> marker;
    /// The version of the last start line found in the log.
    std::optional<std::string> previous_version;
    platform::OsVersion os;
    /// The desktop's first preferred UI language.
    std::optional<std::string> desktop_language;
    Lang tool_language { Lang::En };
    std::optional<std::filesystem::path> log_path;
    std::optional<std::filesystem::path> vrchat_log_dir;
    std::optional<std::filesystem::path> executable;
    Result<std::vector<platform::GraphicsAdapter>> adapters { std::vector<platform::GraphicsAdapter> {} };
};

/// The start line's detail (the text in the brackets of "[boot] ヴェルマ {version} を起動しました（…）").
std::string boot_start_detail(BootFacts const& facts, bool launched_minimized);

/// The 25 "key=value" pairs of the settings line, joined by single spaces.
std::string settings_summary(Settings const& settings);

/// Every line of the report up to the device-token line, in order.
std::vector<std::string> boot_report_lines(BootFacts const& facts, Settings const& settings, TokenLoad token,
    bool launched_minimized);

/// The version of the most recent start line in `text`, walking its lines from the last:
/// the first "[boot] ヴェルマ " of a line followed by 1 to 32 bytes of digits and "." and
/// then " を起動しました".
std::optional<std::string> previous_version_in(std::string_view text);

/// `previous_version_in` of the log file, then of its ".1" generation; ".2" is never read.
std::optional<std::string> find_previous_version(std::optional<std::filesystem::path> const& log_path);

/// Reads the marker at `path` and, when its whole text could be read, deletes it and
/// parses what was read.
std::optional<UpdateMarker> consume_update_marker(std::optional<std::filesystem::path> const& path);

/// The system's facts for this start; consumes the update marker beside the log.
BootFacts gather_boot_facts(Settings const& settings);

/// Gathers the facts and writes the lines to the diagnostic log.
void write_boot_report(Settings const& settings, TokenLoad token, bool launched_minimized);

}
