// SPDX-License-Identifier: MIT
#include "app/engine/oscq_probe.h"

#include "app/engine/status.h"
#include "core/diag.h"
#include "core/json_strict.h"

#include <fmt/format.h>

#include <algorithm>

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
    ProbeFinding finding;
    finding.pid = pid;
    finding.osc_port_held = verdict == Verdict::Vrchat;
    finding.finished_ms = engine.time->monotonic_ms();
    finding.summary = summary;
    finding.table_read = table.has_value();
    if (found)
        finding.port = found->port;
    finding.port_owner = owner;
    auto const effect = lock_state(engine)->session.finish_probe(finding);
    if (effect.stale)
        return;

    // Step 9: tell.
    using OwnerChange = ProbeEffect::OwnerChange;
    if (effect.summary_changed)
        diag_log(summary);
    if (effect.mismatch_log_port)
        diag_log(fmt::format("[oscq] ログのポート {} と、探索で見つけたポート {} が違います（探索のほうを使います）", *effect.mismatch_log_port, found->port));
    if (effect.hint_lowered)
        diag_log("[oscq] OSC がオフの可能性を下ろしました（探索）");
    if (effect.owner_change == OwnerChange::Set)
        diag_log(fmt::format("[oscq] VRChat が OSC を受けるポート {} を、ほかのプロセス {} が使っています → VRChat は OSC を始められません（そのアプリを閉じて VRChat を起動し直す案内）",
            port_to_check, **owner));
    else if (effect.owner_change == OwnerChange::Cleared)
        diag_log(fmt::format("[oscq] OSC のポート {} を、ほかのプロセスが使っている印を下ろしました", port_to_check));
    if (effect.hint_lowered || effect.owner_change != OwnerChange::None || effect.chosen_changed)
        emit_status(engine);
}

}
