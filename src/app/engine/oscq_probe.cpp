// SPDX-License-Identifier: MIT
#include "app/engine/oscq_probe.h"

#include "app/engine/status.h"
#include "core/diag.h"
#include "core/json_strict.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace velmarin {

namespace {

// Looks for VRChat's OSCQuery service by asking that process's listening TCP ports for HOST_INFO,
// then finds out who holds the UDP port VRChat should receive OSC on. The slow system queries run
// without the state lock and pass their results on as values. store_probe takes the lock, drops
// the result if the known process has changed, and records what differs. tell_probe then logs
// those differences and pushes the status after the lock is released.
constexpr std::size_t max_candidates = 16;
constexpr std::chrono::milliseconds host_info_limit { 400 };

// `port` is the TCP port that answered, while `osc_port` is the port its reply names for OSC and
// may be absent.
struct Found {
    std::uint16_t port { 0 };
    std::string name;
    std::optional<std::uint16_t> osc_port;
};

// Unknown means the UDP table could not be read; Nobody means it was read and no row had the port.
// Only the second is grounds for clearing a stored owner.
enum class Verdict {
    Unknown,
    Nobody,
    Vrchat,
    Other,
};

struct HostInfo {
    std::string name;
    std::optional<std::uint16_t> osc_port;
};

// A JSON object with a text NAME; OSC_PORT only when it is an integer 1–65535 written
// without fraction or exponent.
std::optional<HostInfo> read_host_info(std::string const& body)
{
    auto json = parse_json_strict(body);
    if (!json)
        return std::nullopt;
    auto const* name = json->find_last("NAME");
    HostInfo info;
    if (name == nullptr || !read_json(*name, info.name))
        return std::nullopt;
    // A missing or unusable OSC_PORT costs only the port: the host info is still returned with its
    // name.
    std::uint16_t osc_port = 0;
    if (auto const* port = json->find_last("OSC_PORT"); port != nullptr && read_json(*port, osc_port) && osc_port != 0)
        info.osc_port = osc_port;
    return info;
}

bool is_vrchat_name(std::string_view name)
{
    // The prefix is itself 13 characters long, so the bare name matches, as does any longer name
    // that begins with it. The comparison is case-sensitive.
    return name.size() >= 13 && name.starts_with("VRChat-Client");
}

}

std::vector<std::uint16_t> oscquery_candidates(std::span<platform::PortOwnerRow const> rows, std::uint32_t pid)
{
    static constexpr std::array<std::uint8_t, 4> any { 0, 0, 0, 0 };
    static constexpr std::array<std::uint8_t, 4> loopback { 127, 0, 0, 1 };
    std::vector<std::uint16_t> ports;
    for (auto const& row : rows) {
        if (row.owning_pid == pid && row.local_port != 0 && (row.local_address == any || row.local_address == loopback))
            ports.push_back(row.local_port);
    }
    std::sort(ports.begin(), ports.end());
    // unique removes only neighbouring duplicates, hence the sort before it. A port listed under
    // both accepted addresses is then asked once.
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    // Cutting after the sort keeps the lowest ports: of 20 candidates, the four highest are not
    // tried.
    if (ports.size() > max_candidates)
        ports.resize(max_candidates);
    return ports;
}

namespace {

// The OSCQuery services among VRChat's listening ports, with the summary line of the search.
struct CandidateSearch {
    bool table_read { false };
    std::optional<Found> found;
    std::string summary;
};

CandidateSearch search_candidates(ProbeSystem const& system, std::uint32_t pid)
{
    CandidateSearch search;
    auto table = system.tcp_listen_owners();
    if (!table) {
        // table_read stays false on this path, which later tells store_probe to keep the endpoint
        // from an earlier probe.
        search.summary = fmt::format("[oscq] 探索: VRChat（pid {}）の待ち受けのポートを読めません: {}", pid, table.error().text());
        return search;
    }
    search.table_read = true;
    auto ports = oscquery_candidates(*table, pid);
    std::size_t const candidates = ports.size();
    std::size_t tried = 0;
    std::size_t replies = 0;
    for (auto port : ports) {
        ++tried;
        auto body = system.oscquery_get(port, "/?HOST_INFO", host_info_limit);
        // A port that gives no body counts as tried but not as a reply, and the search goes on.
        if (!body)
            continue;
        auto info = read_host_info(*body);
        if (!info)
            continue;
        ++replies;
        if (is_vrchat_name(info->name)) {
            // The first match ends the search, so the lowest matching port wins. With five
            // candidates and a match on the third, the summary reports 5 candidates and 3 tried.
            search.found = Found { port, std::move(info->name), info->osc_port };
            break;
        }
    }
    auto const& found = search.found;
    if (found) {
        search.summary = fmt::format("[oscq] 探索: ポート {} が VRChat の OSCQuery でした（{}・OSC_PORT {}。候補 {} 個のうち {} 個を試した）",
            found->port, found->name, found->osc_port ? std::to_string(*found->osc_port) : std::string("なし"), candidates, tried);
    } else {
        search.summary = fmt::format("[oscq] 探索: VRChat の OSCQuery は見つかりません（候補 {} 個を試した・HOST_INFO を返したもの {} 個）", candidates, replies);
    }
    return search;
}

// Who holds a UDP port: VRChat itself wins over any other process.
struct PortHolder {
    Verdict verdict { Verdict::Unknown };
    std::uint32_t other_pid { 0 };
};

// Matches rows by port number alone, whatever their address. The result does not depend on where
// VRChat's row stands in the table.
PortHolder udp_port_holder(ProbeSystem const& system, std::uint16_t port, std::uint32_t vrchat_pid)
{
    PortHolder holder;
    auto udp = system.udp_port_owners();
    if (!udp)
        return holder;
    holder.verdict = Verdict::Nobody;
    for (auto const& row : *udp) {
        if (row.local_port != port)
            continue;
        if (row.owning_pid == vrchat_pid) {
            holder.verdict = Verdict::Vrchat;
            break;
        }
        // Remembers the first foreign process but keeps looking, since a later row may belong to
        // VRChat and override it.
        if (holder.verdict == Verdict::Nobody) {
            holder.verdict = Verdict::Other;
            holder.other_pid = row.owning_pid;
        }
    }
    return holder;
}

// The text of the other process on VRChat's OSC port: none to clear it, nothing to leave it
// as it is.
std::optional<std::optional<std::string>> owner_text(ProbeSystem const& system, PortHolder const& holder, bool found)
{
    // Another holder is named only when the OSCQuery service was found as well; without it, this
    // verdict falls through to the clearing case.
    if (holder.verdict == Verdict::Other && found)
        return fmt::format("{}（pid {}）", system.process_names(holder.other_pid), holder.other_pid);
    // The inner optional is spelled out because a plain nullopt would empty the outer one, which
    // means "leave as it is".
    if (holder.verdict != Verdict::Unknown)
        return std::optional<std::string> {};
    return std::nullopt;
}

enum class OwnerChange {
    None,
    Set,
    Cleared,
};

// What storing a probe's result changed, to be told after the lock.
struct ProbeChanges {
    bool summary_changed { false };
    std::optional<std::uint16_t> mismatch_log_port;
    bool hint_lowered { false };
    bool chosen_changed { false };
    OwnerChange owner_change { OwnerChange::None };
};

// Stores the result, only for the process this probe was started for (nothing otherwise).
std::optional<ProbeChanges> store_probe(Engine& engine, std::uint32_t pid, CandidateSearch const& search, PortHolder const& holder,
    std::optional<std::optional<std::string>> const& owner)
{
    ProbeChanges changes;
    auto const& found = search.found;
    auto guard = lock_state(engine);
    auto& state = *guard;
    auto& record = state.vrchat_process;
    auto& oscquery = state.oscquery;
    // The process may have changed while the probe ran unlocked. Nothing is touched then, not even
    // probe_in_flight, because the record now describes another process.
    if (!record.known || record.pid != pid)
        return std::nullopt;
    record.probe_in_flight = false;
    // Only raised here: a later probe that finds the port free does not lower it.
    if (holder.verdict == Verdict::Vrchat)
        record.osc_port_held = true;
    record.last_probe_ms = engine.time->monotonic_ms();
    // The counter stops at its maximum instead of wrapping to zero.
    if (record.probe_count < std::numeric_limits<std::uint32_t>::max())
        ++record.probe_count;
    if (state.oscq_search.searches < std::numeric_limits<std::uint32_t>::max())
        ++state.oscq_search.searches;
    // VRChat holding its own OSC port means OSC is on: the guide does not call it off.
    state.oscq_search.hold = record.osc_port_held;
    record.probed = true;
    // An unchanged summary is not reported, so repeated probes with the same outcome add no log
    // line.
    if (record.probe_summary != search.summary) {
        record.probe_summary = search.summary;
        changes.summary_changed = true;
    }
    if (found && oscquery.log_endpoint && *oscquery.log_endpoint != found->port)
        changes.mismatch_log_port = oscquery.log_endpoint;
    // A table that was read without a match clears the probe's endpoint; an unreadable table
    // proves nothing, so the earlier value stays.
    if (search.table_read)
        oscquery.probe_endpoint = found ? std::optional<std::uint16_t>(found->port) : std::nullopt;
    // Copied before the recomputation so that the two values can be compared after it.
    auto const chosen_before = oscquery.effective;
    recompute_oscquery_endpoint(state);
    changes.chosen_changed = chosen_before != oscquery.effective;
    // Must follow the recomputation, because an endpoint chosen just now is enough to lower the
    // hint.
    if (state.osc.likely_off && (oscquery.effective || record.osc_port_held)) {
        state.osc.likely_off = false;
        changes.hint_lowered = true;
    }
    if (owner && *owner != state.osc.port_owner) {
        state.osc.port_owner = *owner;
        changes.owner_change = state.osc.port_owner ? OwnerChange::Set : OwnerChange::Cleared;
    }
    return changes;
}

void tell_probe(Engine& engine, ProbeChanges const& changes, CandidateSearch const& search, std::uint16_t port_to_check,
    std::optional<std::optional<std::string>> const& owner)
{
    if (changes.summary_changed)
        diag_log(search.summary);
    // search.found needs no check here: store_probe sets the mismatch port only when a service was
    // found.
    if (changes.mismatch_log_port)
        diag_log(fmt::format("[oscq] ログのポート {} と、探索で見つけたポート {} が違います（探索のほうを使います）", *changes.mismatch_log_port, search.found->port));
    if (changes.hint_lowered)
        diag_log("[oscq] OSC がオフの可能性を下ろしました（探索）");
    // Both dereferences of `owner` hold because Set is recorded only after a present text was
    // stored.
    if (changes.owner_change == OwnerChange::Set)
        diag_log(fmt::format("[oscq] VRChat が OSC を受けるポート {} を、ほかのプロセス {} が使っています → VRChat は OSC を始められません（そのアプリを閉じて VRChat を起動し直す案内）",
            port_to_check, **owner));
    else if (changes.owner_change == OwnerChange::Cleared)
        diag_log(fmt::format("[oscq] OSC のポート {} を、ほかのプロセスが使っている印を下ろしました", port_to_check));
    // A new summary alone goes to the log and does not push the status.
    if (changes.hint_lowered || changes.owner_change != OwnerChange::None || changes.chosen_changed)
        emit_status(engine);
}

}

void probe_oscquery(Engine& engine, std::uint32_t pid, ProbeSystem const& system)
{
    // The search comes first because its answer decides which UDP port is checked: an advertised
    // 9010 is used even when the setting says 9000.
    CandidateSearch const search = search_candidates(system, pid);
    // The port VRChat should receive OSC on.
    std::uint16_t const port_to_check = search.found && search.found->osc_port ? *search.found->osc_port : lock_state(engine)->settings.osc_port;
    PortHolder const holder = udp_port_holder(system, port_to_check, pid);
    auto const owner = owner_text(system, holder, search.found.has_value());
    auto const changes = store_probe(engine, pid, search, holder, owner);
    if (changes)
        tell_probe(engine, *changes, search, port_to_check, owner);
}

}
