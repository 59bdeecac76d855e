// SPDX-License-Identifier: MIT
#include "app/engine/report_facts.h"

#include "app/engine/port_owners.h"
#include "core/capture/spout_senders.h"
#include "core/diag.h"
#include "core/log_tailer.h"
#include "core/report/diag_tail.h"
#include "core/report/log_times.h"
#include "platform/net_owners.h"
#include "platform/processes.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace velmarin {

namespace {

// Gathers the slow facts of a report, with collect_diag_facts running the steps in turn to fill
// one CollectedFacts. Failures of the UDP table and of the VRChat log become text, folded by
// error_text, so the caller still gets a result. The log reader searches two separate byte ranges
// of the newest file for this needle and stores its findings only once the reads have succeeded.
// The port step resolves process names first and leaves the wording to udp_owners_of_port.
constexpr std::string_view osc_needle = "OSC";

std::string error_text(Error const& error) { return fold_log_text(error.full_text()); }

std::string error_text(std::error_code const& error) { return fold_log_text(error.message()); }

}

std::variant<std::vector<UdpPortOwners>, std::string> udp_owners_of(std::span<std::uint16_t const> ports)
{
    auto rows = platform::udp_port_owners();
    if (!rows)
        return error_text(rows.error());
    std::vector<platform::ProcessInfo> processes;
    for (auto const& row : *rows) {
        // Names are looked up only for pids that hold a candidate port, and once per pid even when
        // it has several rows.
        bool const candidate = std::ranges::find(ports, row.local_port) != ports.end();
        bool const known = std::ranges::any_of(processes, [&](auto const& p) { return p.pid == row.owning_pid; });
        if (candidate && !known)
            processes.push_back({ row.owning_pid, platform::process_names(row.owning_pid), std::nullopt });
    }
    std::vector<UdpPortOwners> owners;
    // A port nobody holds still gets an entry, with an empty list.
    for (auto port : ports)
        owners.push_back({ port, udp_owners_of_port(*rows, port, processes) });
    return owners;
}

void read_vrchat_log_facts(DiagFacts& facts, std::optional<std::filesystem::path> const& folder)
{
    auto failed = [&](std::string text, bool exists) {
        facts.read_error = std::move(text);
        facts.log_exists = exists;
    };
    if (!folder)
        return failed("場所が分かりません", false);
    std::error_code error;
    if (!std::filesystem::is_directory(*folder, error))
        return failed("フォルダーがありません", false);
    auto newest = newest_vrchat_log(*folder);
    if (!newest)
        return failed(error_text(newest.error()), true);
    // The lookup worked but found no log, which is kept apart from a failed lookup: log_exists is
    // false here and true there.
    if (!*newest)
        return failed("ログがありません", false);
    auto const& file = **newest;

    auto const size = std::filesystem::file_size(file, error);
    if (error)
        return failed(error_text(error), true);
    auto const written = std::filesystem::last_write_time(file, error);
    if (error)
        return failed(error_text(error), true);

    std::string_view const needles[] = { osc_needle };
    std::uint64_t const head_end = std::min<std::uint64_t>(size, vrchat_log_head_bytes);
    std::vector<std::string> head;
    // An empty file skips both searches and counts as a log without OSC lines, not as an error.
    if (size > 0) {
        auto lines = grep_log_lines(file, 0, head_end, needles, vrchat_log_osc_lines, GrepKeep::First);
        if (!lines)
            return failed(error_text(lines.error()), true);
        head = std::move(*lines);
    }
    // Starting no earlier than head_end keeps lines from being reported twice. At 10 MiB the tail
    // covers 4 to 10 MiB; at 50 MiB it starts at 18 MiB and the stretch from 4 to 18 is not
    // searched; at 3 MiB the head covers all and the tail is skipped.
    std::uint64_t const tail_start = std::max(size > vrchat_log_tail_bytes ? size - vrchat_log_tail_bytes : 0, head_end);
    std::vector<std::string> tail;
    if (tail_start < size) {
        auto lines = grep_log_lines(file, tail_start, size, needles, vrchat_log_osc_lines, GrepKeep::Last);
        if (!lines)
            return failed(error_text(lines.error()), true);
        tail = std::move(*lines);
    }

    facts.log_size = size;
    auto const now = std::filesystem::file_time_type::clock::now();
    // A write time in the future leaves the age unset, as a negative age would wrap in the
    // unsigned field.
    if (now >= written)
        facts.log_modified_ago = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - written).count());
    facts.head_lines = std::move(head);
    facts.tail_lines = std::move(tail);
    if (file.has_filename())
        facts.newest_log = file.filename().string();
    facts.log_exists = true;
    facts.read_error.reset();
}

CollectedFacts collect_diag_facts(std::span<std::uint16_t const> ports, std::optional<std::filesystem::path> const& log_folder)
{
    CollectedFacts out;
    out.facts.spout_senders = list_spout_senders();
    out.facts.udp_owners = udp_owners_of(ports);
    read_vrchat_log_facts(out.facts, log_folder);
    out.diag_tail = add_local_times(read_diag_log_tail(), local_offset_minutes());
    return out;
}

}
