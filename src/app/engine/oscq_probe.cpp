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

constexpr std::size_t max_candidates = 16;
constexpr std::chrono::milliseconds host_info_limit { 400 };

struct Found {
    std::uint16_t port { 0 };
    std::string name;
    std::optional<std::uint16_t> osc_port;
};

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
    std::uint16_t osc_port = 0;
    if (auto const* port = json->find_last("OSC_PORT"); port != nullptr && read_json(*port, osc_port) && osc_port != 0)
        info.osc_port = osc_port;
    return info;
}

bool is_vrchat_name(std::string_view name)
{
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
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    if (ports.size() > max_candidates)
        ports.resize(max_candidates);
    return ports;
}

void probe_oscquery(Engine& engine, std::uint32_t pid, ProbeSystem const& system)
{
    // Steps 1–4: the listening table and the candidates.
    auto table = system.tcp_listen_owners();
    std::size_t candidates = 0;
    std::size_t tried = 0;
    std::size_t replies = 0;
    std::optional<Found> found;
    std::string summary;
    if (!table) {
        summary = fmt::format("[oscq] 探索: VRChat（pid {}）の待ち受けのポートを読めません: {}", pid, table.error().text());
    } else {
        auto ports = oscquery_candidates(*table, pid);
        candidates = ports.size();
        for (auto port : ports) {
            ++tried;
            auto body = system.oscquery_get(port, "/?HOST_INFO", host_info_limit);
            if (!body)
                continue;
            auto info = read_host_info(*body);
            if (!info)
                continue;
            ++replies;
            if (is_vrchat_name(info->name)) {
                found = Found { port, std::move(info->name), info->osc_port };
                break;
            }
        }
        if (found) {
            summary = fmt::format("[oscq] 探索: ポート {} が VRChat の OSCQuery でした（{}・OSC_PORT {}。候補 {} 個のうち {} 個を試した）",
                found->port, found->name, found->osc_port ? std::to_string(*found->osc_port) : std::string("なし"), candidates, tried);
        } else {
            summary = fmt::format("[oscq] 探索: VRChat の OSCQuery は見つかりません（候補 {} 個を試した・HOST_INFO を返したもの {} 個）", candidates, replies);
        }
    }

    // Step 5: the port VRChat should receive OSC on.
    std::uint16_t port_to_check = 0;
    if (found && found->osc_port) {
        port_to_check = *found->osc_port;
    } else {
        port_to_check = lock_state(engine)->settings.osc_port;
    }

    // Step 6: who holds it.
    Verdict verdict = Verdict::Unknown;
    std::uint32_t other_pid = 0;
    if (auto udp = system.udp_port_owners()) {
        verdict = Verdict::Nobody;
        for (auto const& row : *udp) {
            if (row.local_port != port_to_check)
                continue;
            if (row.owning_pid == pid) {
                verdict = Verdict::Vrchat;
                break;
            }
            if (verdict == Verdict::Nobody) {
                verdict = Verdict::Other;
                other_pid = row.owning_pid;
            }
        }
    }

    // Step 7: the owner text (nothing = leave it as it is).
    std::optional<std::optional<std::string>> owner;
    if (verdict == Verdict::Other && found)
        owner = fmt::format("{}（pid {}）", system.process_names(other_pid), other_pid);
    else if (verdict != Verdict::Unknown)
        owner = std::optional<std::string> {};

    // Step 8: store, only for the process this probe was started for.
    bool summary_changed = false;
    std::optional<std::uint16_t> mismatch_log_port;
    bool hint_lowered = false;
    bool chosen_changed = false;
    enum class OwnerChange {
        None,
        Set,
        Cleared,
    };
    OwnerChange owner_change = OwnerChange::None;
    {
        auto guard = lock_state(engine);
        auto& state = *guard;
        auto& record = state.vrchat_process;
        auto& oscquery = state.oscquery;
        if (!record.known || record.pid != pid)
            return;
        record.probe_in_flight = false;
        if (verdict == Verdict::Vrchat)
            record.osc_port_held = true;
        record.last_probe_ms = engine.time->monotonic_ms();
        if (record.probe_count < std::numeric_limits<std::uint32_t>::max())
            ++record.probe_count;
        if (state.oscq_search.searches < std::numeric_limits<std::uint32_t>::max())
            ++state.oscq_search.searches;
        // VRChat holding its own OSC port means OSC is on: the guide does not call it off.
        state.oscq_search.hold = record.osc_port_held;
        record.probed = true;
        if (record.probe_summary != summary) {
            record.probe_summary = summary;
            summary_changed = true;
        }
        if (found && oscquery.log_endpoint && *oscquery.log_endpoint != found->port)
            mismatch_log_port = oscquery.log_endpoint;
        if (table)
            oscquery.probe_endpoint = found ? std::optional<std::uint16_t>(found->port) : std::nullopt;
        auto const chosen_before = oscquery.effective;
        recompute_oscquery_endpoint(state);
        chosen_changed = chosen_before != oscquery.effective;
        if (state.osc.likely_off && (oscquery.effective || record.osc_port_held)) {
            state.osc.likely_off = false;
            hint_lowered = true;
        }
        if (owner && *owner != state.osc.port_owner) {
            state.osc.port_owner = *owner;
            owner_change = state.osc.port_owner ? OwnerChange::Set : OwnerChange::Cleared;
        }
    }

    // Step 9: tell.
    if (summary_changed)
        diag_log(summary);
    if (mismatch_log_port)
        diag_log(fmt::format("[oscq] ログのポート {} と、探索で見つけたポート {} が違います（探索のほうを使います）", *mismatch_log_port, found->port));
    if (hint_lowered)
        diag_log("[oscq] OSC がオフの可能性を下ろしました（探索）");
    if (owner_change == OwnerChange::Set)
        diag_log(fmt::format("[oscq] VRChat が OSC を受けるポート {} を、ほかのプロセス {} が使っています → VRChat は OSC を始められません（そのアプリを閉じて VRChat を起動し直す案内）",
            port_to_check, **owner));
    else if (owner_change == OwnerChange::Cleared)
        diag_log(fmt::format("[oscq] OSC のポート {} を、ほかのプロセスが使っている印を下ろしました", port_to_check));
    if (hint_lowered || owner_change != OwnerChange::None || chosen_changed)
        emit_status(engine);
}

}
