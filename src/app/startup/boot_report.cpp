// SPDX-License-Identifier: MIT
#include "app/startup/boot_report.h"

#include "app/context/app_context.h"
#include "base/utf8.h"
#include "core/api/web_url.h"
#include "core/clock.h"
#include "core/diag.h"
#include "core/log_tailer.h"
#include "platform/fs.h"
#include "platform/languages.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin {

namespace {

// Writes the boot section of the diagnostic log: gather_boot_facts collects the facts,
// boot_report_lines formats them, and write_boot_report logs the lines. The first line doubles as
// a record for later starts, since version_of_line searches old logs for it to learn which version
// ran before. That search has to finish before the new line is logged, or it would find the
// running version. Gathering also has a side effect, as it deletes the update marker it reads.
constexpr std::string_view start_anchor = "[boot] ヴェルマ ";
constexpr std::string_view start_tail = " を起動しました";
constexpr std::size_t max_version_bytes = 32;
constexpr std::uint64_t bytes_per_megabyte = 1'048'576;

char const* flag(bool value) { return value ? "true" : "false"; }

// The origin of the server URL as the summary shows it; "?" when it is no URL.
std::string server_origin(std::string_view server_url)
{
    auto url = parse_url(server_url);
    return url ? url_origin(*url) : std::string("?");
}

// Takes the run of digits and dots between the two fixed texts, so "[boot] ヴェルマ 1.4.2 を起動しました（…"
// gives "1.4.2". The anchor may stand anywhere in the line, which leaves room for a prefix before
// it.
std::optional<std::string> version_of_line(std::string_view line)
{
    auto at = line.find(start_anchor);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = line.substr(at + start_anchor.size());
    std::size_t run = 0;
    while (run < rest.size() && ((rest[run] >= '0' && rest[run] <= '9') || rest[run] == '.'))
        ++run;
    // Requiring the tail right after the run refuses a partly matched version: "1.4.2-b" stops at
    // the hyphen and gives nothing.
    if (run == 0 || run > max_version_bytes || !rest.substr(run).starts_with(start_tail))
        return std::nullopt;
    return std::string(rest.substr(0, run));
}

std::string adapter_line(std::size_t index, platform::GraphicsAdapter const& adapter)
{
    // Whole megabytes, rounded down: 8,589,934,592 bytes show as 8192, and an unknown size as "?".
    std::string memory = adapter.memory_bytes ? std::to_string(*adapter.memory_bytes / bytes_per_megabyte) : "?";
    return fmt::format("[boot] GPU {}: {}（VRAM {} MB{}）", index, adapter.description, memory, adapter.software ? "・ソフトウェア" : "");
}

}

std::string boot_start_detail(BootFacts const& facts, bool launched_minimized)
{
    // A recent marker outranks the version found in the log, because it also tells when an update
    // was meant to happen and did not. With a marker for 2.0 while 1.9 runs, the first message is
    // chosen. An old marker is ignored and the log's version decides.
    if (facts.marker && update_marker_is_recent(facts.marker->written_at, facts.now_secs)) {
        if (facts.marker->new_version != facts.running_version)
            return fmt::format("自動更新のあとのはずが、入れ替わっていません。{} に入れ替えるはずでした（いまは {}）", facts.marker->new_version,
                facts.running_version);
        return fmt::format("自動更新のあと。{} から", facts.marker->old_version);
    }
    // An unknown previous version is treated like an unchanged one, so a first run is not reported
    // as an update.
    if (!facts.previous_version || *facts.previous_version == facts.running_version)
        return launched_minimized ? "PC の起動時" : "手で";
    return fmt::format("バージョンが替わってから初めての起動。前は {}。自動更新か入れ直しのあと{}", *facts.previous_version,
        launched_minimized ? "・PC の起動時の引数つき" : "");
}

std::string settings_summary(Settings const& s)
{
    // The token appears only as the paired flag, the server only as its origin, and the log folder
    // passes through redacted_display. record_on_open shows the effective value, which
    // record_on_open_effective works out from the whole record.
    std::vector<std::string> pairs {
        "server=" + server_origin(s.server_url),
        fmt::format("paired={}", flag(s.token.has_value())),
        fmt::format("first_run={}", s.first_run == FirstRun::Done ? "Done" : "Pending"),
        fmt::format("auto_post={}", flag(s.auto_post)),
        fmt::format("selfie={}", flag(s.selfie)),
        fmt::format("sound={}", flag(s.sound)),
        fmt::format("hourly={}", flag(s.hourly)),
        fmt::format("now={}", flag(s.now)),
        "after_first=" + s.after_first_clip,
        fmt::format("world_join={}", flag(s.world_join_notify)),
        fmt::format("chatbox_rec={}", flag(s.chatbox_recording)),
        fmt::format("shutter_outside={}", flag(s.shutter_outside_window)),
        fmt::format("record_on_open={}", flag(record_on_open_effective(s))),
        fmt::format("allow_window={}", flag(s.allow_window_capture)),
        fmt::format("osc_port={}", s.osc_port),
        fmt::format("xsoverlay={}", flag(s.xsoverlay)),
        fmt::format("vr_overlay={}", flag(s.vr_overlay)),
        fmt::format("vr_shortcut={}", flag(s.vr_capture_shortcut)),
        "vr_panel_toggle=" + s.vr_panel_toggle,
        "vr_palm_button=" + s.vr_palm_button,
        "vr_hand_notify_button=" + s.vr_hand_notify_button,
        fmt::format("vr_phone={}", flag(s.vr_phone)),
        fmt::format("include_world={}", flag(s.include_world)),
        "lang=" + s.lang.value_or("-"),
        "log_dir=" + (s.log_dir ? redacted_display(std::string_view(*s.log_dir)) : std::string("既定")),
    };
    std::string summary;
    for (auto const& pair : pairs) {
        if (!summary.empty())
            summary += ' ';
        summary += pair;
    }
    return summary;
}

std::vector<std::string> boot_report_lines(BootFacts const& facts, Settings const& settings, TokenLoad token,
    bool launched_minimized)
{
    std::vector<std::string> lines;
    // The wording up to the bracket must stay in step with start_anchor and start_tail; if they
    // differ, the next start cannot find this version.
    lines.push_back(fmt::format("[boot] ヴェルマ {} を起動しました（{}）", facts.running_version, boot_start_detail(facts, launched_minimized)));
    lines.push_back(fmt::format("[boot] OS: {}（{}）", facts.os.name.value_or("?"), facts.os.version.value_or("?")));
    lines.push_back(fmt::format("[boot] 言語: デスクトップ={} ツール={}", facts.desktop_language.value_or("?"), lang_tag(facts.tool_language)));
    lines.push_back("[boot] 設定: " + settings_summary(settings));
    lines.push_back("[boot] 診断ログ: " + (facts.log_path ? redacted_display(*facts.log_path) : std::string("なし")));
    lines.push_back("[boot] VRChat のログ: " + (facts.vrchat_log_dir ? redacted_display(*facts.vrchat_log_dir) : std::string("場所が分かりません")));
    if (facts.executable)
        lines.push_back("[boot] 実行ファイル: " + redacted_display(*facts.executable));
    // A failed query gives one line with its error, whereas an empty list gives no GPU line at
    // all.
    if (!facts.adapters) {
        lines.push_back("[boot] GPU の一覧を読めません: " + facts.adapters.error().full_text());
    } else {
        for (std::size_t i = 0; i < facts.adapters->size(); ++i)
            lines.push_back(adapter_line(i, (*facts.adapters)[i]));
    }
    lines.push_back(fmt::format("[boot] 端末のトークン: {}", token_load_label(token)));
    return lines;
}

std::optional<std::string> previous_version_in(std::string_view text)
{
    // Walks the lines from the end, so the latest start wins. The text shrinks on every round, and
    // the loop condition keeps size() - 1 from wrapping.
    while (!text.empty()) {
        // A final newline yields an empty line first: "a\nb\n" is visited as "", "b", "a".
        auto start = text.rfind('\n', text.size() - 1);
        std::string_view line;
        if (start == std::string_view::npos) {
            line = text;
            text = {};
        } else {
            line = text.substr(start + 1);
            text = text.substr(0, start);
        }
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (auto version = version_of_line(line))
            return version;
    }
    return std::nullopt;
}

std::optional<std::string> find_previous_version(std::optional<std::filesystem::path> const& log_path)
{
    if (!log_path)
        return std::nullopt;
    // Generation 1 is tried only when generation 0 cannot be read or holds no start line, as can
    // happen after the log was rotated.
    for (unsigned generation = 0; generation <= 1; ++generation) {
        auto bytes = platform::read_file(numbered_log_path(*log_path, generation));
        if (!bytes)
            continue;
        // Lossy decoding keeps the search going past damaged bytes, which could otherwise cost the
        // whole log.
        if (auto version = previous_version_in(utf8::decode_lossy(*bytes)))
            return version;
    }
    return std::nullopt;
}

std::optional<UpdateMarker> consume_update_marker(std::optional<std::filesystem::path> const& path)
{
    if (!path)
        return std::nullopt;
    auto text = platform::read_file(*path);
    if (!text || !utf8::is_valid(*text))
        return std::nullopt;
    // A failed delete is passed over: the marker is read once per start anyway.
    platform::remove_file_quiet(*path);
    // The text is already in memory, so deleting first does no harm, and a marker that does not
    // parse is gone as well. One that is unreadable or not UTF-8 returned earlier and stays on
    // disk.
    return parse_update_marker(*text);
}

BootFacts gather_boot_facts(Settings const& settings)
{
    BootFacts facts;
    facts.running_version = std::string(app_version_text());
    facts.vrchat_log_dir = vrchat_log_folder(settings.log_dir ? std::optional<std::filesystem::path>(*settings.log_dir) : std::nullopt);
    // Consumes the marker, so a second gathering in the same run would normally find none.
    facts.marker = consume_update_marker(update_marker_path());
    facts.log_path = diag_log_path();
    // Must run before this start's own line reaches the log.
    facts.previous_version = find_previous_version(facts.log_path);
    facts.now_secs = unix_now_secs();
    facts.os = platform::os_version();
    auto languages = platform::preferred_ui_languages();
    // An empty list leaves the language unset, and the report then shows "?".
    if (!languages.empty())
        facts.desktop_language = languages.front();
    facts.tool_language = current_lang();
    if (auto exe = platform::executable_path())
        facts.executable = *exe;
    facts.adapters = platform::graphics_adapters();
    return facts;
}

void write_boot_report(Settings const& settings, TokenLoad token, bool launched_minimized)
{
    // The loop's range is evaluated in full before its first pass, so all facts are gathered
    // before diag_log receives a line.
    for (auto const& line : boot_report_lines(gather_boot_facts(settings), settings, token, launched_minimized))
        diag_log(line);
}

}
