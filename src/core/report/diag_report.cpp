// SPDX-License-Identifier: MIT
#include "core/report/diag_report.h"

#include "base/gcc_warnings.h"
#include "core/diag.h"
#include "core/log_parser.h"
#include "core/report/report_text.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

constexpr std::string_view vrchat_block_header = "[vrchat_log]   VRChat の出力ログのうち OSC の行だけ（いちばん新しいログの先頭と末尾）\n";
constexpr std::string_view diag_block_header = "[diag]   診断ログ（dual-recording.log）の末尾\n";
constexpr std::string_view none_line = "（なし）\n";
constexpr std::size_t osc_lines_each = 40;
constexpr std::size_t spout_names_shown = 10;

char const* yes_no(bool value) { return value ? "yes" : "no"; }

char const* tristate_word(Tristate value)
{
    switch (value) {
    case Tristate::No:
        return "no";
    case Tristate::Yes:
        return "yes";
    case Tristate::Unknown:
        return "unknown";
    }
    return "unknown";
}

std::string or_none(std::optional<std::string> const& value) { return value ? *value : std::string("none"); }

std::string seconds_or_none(std::optional<std::uint64_t> value)
{
    return value ? fmt::format("{}s", *value) : std::string("none");
}

std::string or_unknown(std::optional<std::string> const& value) { return value ? *value : std::string("?"); }

std::string join(std::vector<std::string> const& items, std::string_view separator, std::size_t limit)
{
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
        if (i > 0)
            out += separator;
        out += items[i];
    }
    return out;
}

std::string probe_line(DiagFacts const& facts)
{
    if (std::holds_alternative<ProbeSkipped>(facts.osc_port_probe))
        return "oscquery: skipped(port none)";
    std::string port;
    if (auto const* value = std::get_if<std::uint16_t>(&facts.osc_port_probe))
        port = fmt::format("{}", *value);
    else
        port = "error:" + std::get<std::string>(facts.osc_port_probe);
    std::string mode = "none";
    if (auto const* value = std::get_if<std::int32_t>(&facts.camera_mode_probe))
        mode = fmt::format("{}（{}）", *value, *value >= 1 ? "open" : "closed");
    else if (auto const* error = std::get_if<std::string>(&facts.camera_mode_probe))
        mode = "error:" + *error;
    return fmt::format("oscquery: host_info_osc_port={} mode={}", port, mode);
}

std::string udp_line(DiagFacts const& facts)
{
    if (auto const* error = std::get_if<std::string>(&facts.udp_owners))
        return "udp_owner: error:" + *error;
    std::vector<std::string> items;
    for (auto const& entry : std::get<std::vector<UdpPortOwners>>(facts.udp_owners)) {
        std::string owners = entry.owners.empty() ? std::string("none") : join(entry.owners, "+", entry.owners.size());
        items.push_back(fmt::format("{}={}", entry.port, owners));
    }
    return "udp_owner: " + join(items, " ", items.size());
}

std::string main_block(DiagSnapshot const& s, DiagFacts const& f, std::uint64_t unix_secs, std::string_view local_time,
    ReportEnvironment const& env)
{
    std::vector<std::string> lines;
    lines.emplace_back("# Velmarin diag report v1");
    lines.push_back(fmt::format("time: {} (unix {})", local_time, unix_secs));
    lines.push_back(fmt::format("tool: {} {} lang={} server={}", VELMARIN_VERSION, or_unknown(env.exe_name), s.lang,
        s.server_default ? "default" : "custom"));
    std::string const os = fmt::format("{}（{} ({})）", or_unknown(env.os_product), or_unknown(env.os_major), or_unknown(env.os_build));
    lines.push_back(fmt::format("os: {}  webview2: {}", os, or_unknown(env.webview_version)));
    lines.push_back(fmt::format("account: paired={} guest={}", yes_no(s.paired), yes_no(s.guest)));
    lines.emplace_back("[state]");
    lines.push_back(fmt::format(
        "vrchat: running={} signed_in={} in_world={} log_dir={} exists={} newest={} size={} modified_ago={} read_error={}",
        yes_no(s.vrchat_running), yes_no(s.signed_in), yes_no(s.in_world), s.log_dir_custom ? "custom" : "default",
        yes_no(f.log_exists), or_none(f.newest_log), f.log_size ? byte_size_text(*f.log_size) : std::string("none"),
        seconds_or_none(f.log_modified_ago), or_none(f.read_error)));
    lines.push_back(fmt::format(
        "osc: state={} oscquery_port={} setting_port={} osc_ok={} camera_open={} start_failed={} mode_residue={} lens_blocked_for={}",
        s.osc_state, s.oscquery_port ? fmt::format("found({})", *s.oscquery_port) : std::string("none"), s.setting_port,
        tristate_word(s.osc_ok), tristate_word(s.camera_open), yes_no(s.osc_start_failed),
        s.mode_residue ? fmt::format("{}", *s.mode_residue) : std::string("none"), seconds_or_none(s.lens_blocked_secs)));
    lines.push_back(fmt::format("oscq: source={} probe_tries={} off_suspected={} vrc_log_error_only={} port_taken={}",
        s.oscq_source.empty() ? std::string("none") : s.oscq_source, s.probe_tries, yes_no(s.off_suspected),
        yes_no(s.vrc_log_error_only), yes_no(s.port_taken)));
    if (s.vrc_log_error_only)
        lines.emplace_back("vrc_log: VRChat のログがエラーの行だけです（ログを絞る設定の可能性）");
    std::vector<std::string> settings;
    for (auto const& [key, value] : s.settings)
        settings.push_back(fmt::format("{}={}", key, yes_no(value)));
    lines.push_back(fmt::format("capture: state={} lens_fail={} last_trigger={} {}", s.capture_state, or_none(s.lens_fail),
        s.last_trigger, join(settings, " ", settings.size())));
    lines.push_back(fmt::format("update: state={} version={}   clock: offset_ms={}   onboarding: first_run={}   unsent: {}",
        s.update_state, or_none(s.update_version), s.clock_offset_ms, s.first_run, s.unsent));
    // GCC 12's false -Wrestrict (its bug 105651): it takes libstdc++'s insert at the front
    // of the moved string for a copy of 2^63 bytes onto itself.
    VELMARIN_GCC_WARNING_OFF("-Wrestrict")
    lines.push_back(
        "screen_error: " + (s.screen_error ? "\"" + fold_log_text(*s.screen_error) + "\"" : std::string("none")));
    VELMARIN_GCC_WARNING_ON
    lines.emplace_back("[probe]   送る瞬間に確かめた（127.0.0.1 だけ・1 秒で打ち切る）");
    lines.push_back(probe_line(f));
    lines.push_back(fmt::format("spout_senders: {} [{}]", f.spout_senders.size(), join(f.spout_senders, ", ", spout_names_shown)));
    lines.push_back(udp_line(f));

    std::string out;
    for (auto const& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::string osc_lines_text(DiagFacts const& facts)
{
    auto head = keep_osc_lines(facts.head_lines);
    if (head.size() > osc_lines_each)
        head.resize(osc_lines_each);
    auto tail = keep_osc_lines(facts.tail_lines);
    if (tail.size() > osc_lines_each)
        tail.erase(tail.begin(), tail.end() - osc_lines_each);
    std::string out;
    for (auto const& line : head)
        out += line + "\n";
    if (!head.empty() && !tail.empty())
        out += "…\n";
    for (auto const& line : tail)
        out += line + "\n";
    return out;
}

std::string_view without_trailing_lfs(std::string_view text)
{
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

std::string block(std::string_view header, std::string_view body)
{
    std::string out(header);
    if (is_blank(body))
        out += none_line;
    else
        out += end_with_newline(body);
    return out;
}

}

RedactionTerms report_redaction_terms(DiagSnapshot const& snapshot, ReportEnvironment const& environment)
{
    RedactionTerms terms;
    for (auto const& [folder, placeholder] : environment.folders) {
        if (!is_blank(folder))
            terms = add_redaction_path(std::move(terms), folder, placeholder);
    }
    if (environment.user_name && !is_blank(*environment.user_name))
        terms = add_redaction_name(std::move(terms), *environment.user_name, "<user>");
    for (auto const& name : snapshot.own_names)
        terms = add_redaction_name(std::move(terms), name, "<自分>");
    if (snapshot.log_dir_custom && snapshot.vrchat_log_dir)
        terms = add_redaction_path(std::move(terms), *snapshot.vrchat_log_dir, "<ログの場所>");
    return terms;
}

RedactedText build_diag_report_text(DiagSnapshot const& snapshot, DiagFacts const& facts, std::string_view diag_tail,
    std::uint64_t unix_secs, std::string_view local_time, ReportEnvironment const& environment)
{
    auto const terms = report_redaction_terms(snapshot, environment);
    auto main = redact_report_text(main_block(snapshot, facts, unix_secs, local_time, environment), terms);
    auto osc = redact_report_text(osc_lines_text(facts), terms);
    auto diag = redact_report_text(diag_tail, terms);
    RedactionCounts counts = main.counts;
    counts += osc.counts;
    counts += diag.counts;

    std::string const main_text = end_with_newline(keep_head(cut_long_lines(without_trailing_lfs(main.text)), report_main_max_bytes));
    std::string const osc_block = block(vrchat_block_header,
        keep_head(cut_long_lines(without_trailing_lfs(osc.text)), report_osc_max_bytes));
    std::string const redaction_line
        = fmt::format("[redaction] path={} passphrase={} url={} token={} id={} name={} mail={} ip={}\n", counts.path,
            counts.passphrase, counts.url, counts.token, counts.id, counts.name, counts.mail, counts.ip);
    // One byte stays free for the line feed the diagnostic block may still need, so the
    // assembled report never has to lose its first lines.
    std::size_t const fixed = main_text.size() + osc_block.size() + redaction_line.size() + diag_block_header.size() + 1;
    std::size_t const budget = fixed < report_max_bytes ? report_max_bytes - fixed : 0;
    std::string const diag_block = block(diag_block_header, keep_tail(cut_long_lines(diag.text), budget));

    std::string text = main_text + osc_block + diag_block + redaction_line;
    if (text.size() > report_max_bytes)
        text = keep_tail(text, report_max_bytes);
    return { std::move(text), counts };
}

}
